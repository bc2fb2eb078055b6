/**
 * Pages draw one at a time, the one nearest the middle of the view first: the page the
 * reader looks at then has the main thread and PDF.js's worker to itself instead of
 * sharing them with its neighbours.
 */
export interface DrawJob {
  /** How far the page lies from the middle of the view; the nearest waiting job runs next. */
  distance: () => number;
  /** Draws the page; the next job starts when it settles. */
  run: () => Promise<unknown>;
}

const waiting = new Set<DrawJob>();
let running = false;

function pump() {
  if (running) return;
  let next: DrawJob | null = null;
  let nearest = Infinity;
  for (const job of waiting) {
    const distance = job.distance();
    if (next === null || distance < nearest) {
      next = job;
      nearest = distance;
    }
  }
  if (next === null) return;
  waiting.delete(next);
  running = true;
  next
    .run()
    .catch(() => undefined)
    .finally(() => {
      running = false;
      pump();
    });
}

/** Queues a page's drawing; the returned function takes it out again if it has not started. */
export function queueDraw(job: DrawJob): () => void {
  waiting.add(job);
  queueMicrotask(pump);
  return () => {
    waiting.delete(job);
  };
}
