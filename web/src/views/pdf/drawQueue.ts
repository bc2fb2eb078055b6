/**
 * Pages draw one at a time, the one nearest the middle of the view first: the page the
 * reader looks at then has the main thread and PDF.js's worker to itself instead of
 * sharing them with its neighbours. The view's column owns one queue for its pages.
 */
export interface DrawJob {
  /** The page's index in the document. */
  index: number;
  /** Draws the page; the next job starts when it settles. */
  run: () => Promise<unknown>;
}

export class DrawQueue {
  private readonly waiting = new Set<DrawJob>();
  private running = false;

  /** `distance` tells how far a page lies from the middle of the view; the nearest waiting page draws next. */
  constructor(private readonly distance: (index: number) => number) {}

  /** Queues a page's drawing; the returned function takes it out again if it has not started. */
  add(job: DrawJob): () => void {
    this.waiting.add(job);
    queueMicrotask(() => this.pump());
    return () => {
      this.waiting.delete(job);
    };
  }

  private pump() {
    if (this.running) return;
    let next: DrawJob | null = null;
    let nearest = Infinity;
    for (const job of this.waiting) {
      const distance = this.distance(job.index);
      if (next === null || distance < nearest) {
        next = job;
        nearest = distance;
      }
    }
    if (next === null) return;
    this.waiting.delete(next);
    this.running = true;
    next
      .run()
      .catch(() => undefined)
      .finally(() => {
        this.running = false;
        this.pump();
      });
  }
}
