import { TextLayer, type PageViewport } from 'pdfjs-dist';
import { failureText } from '../failures';
import { backingSize, canvasScale, pixelRatio } from '../frame';
import type { DrawQueue } from './drawQueue';
import { WordPlacement, type OperatorList, type PageBox, type TextRun } from '../text/wordPlacement';

// One page's drawing, the way PDF.js's own page views are built: the page goes through
// explicit states, and each of its layers (the canvas, the text layer, the placement of
// the text layer's words) renders and can be cancelled on its own.
//
//   blank ──draw──▶ drawing ──canvas done──▶ drawn ──text layer built──▶ ready
//     ▲                                                                    │
//     └──────────────────────────── reset ◀───────────────────────────────┘
//
// Word placement is not on the way to `ready`: it runs in idle slices once the page has
// stayed near the view for a while, or at once when a highlight press needs it.

/** What the frame shows, kept on its `data-state` attribute: blank, drawing, drawn, ready (text layer built). */
export type PageState = 'blank' | 'drawing' | 'drawn' | 'ready';

export const PAGE_LIMITS = {
  /**
   * Text runs and characters of one page beyond which its text layer and word placement
   * are left out. The densest pages of real documents measured (the index pages of a
   * 2,415-page reference manual and of a 236-page one) hold under 1,000 runs and
   * 9,000 characters.
   */
  textRuns: 25_000,
  textChars: 200_000,
  /** A drawing still going after this long is stopped; the page keeps what it has drawn. */
  drawMs: 5_000,
  /** The longest stretch that text layer work and word placement keep the main thread. */
  sliceMs: 8,
  /** Runs handed to the text layer builder at a time. */
  textChunk: 400,
  /** Runs (and line breaks) the engine lays out at a time in a large text layer. */
  layerPart: 500,
  /**
   * Spans that placing words adds or changes between two frames. The engine styles and lays
   * out each new span in the next frame, at about a tenth of a millisecond a span.
   */
  placeStep: 250,
  /** How long a page stays near the view before its words are placed in idle slices. */
  placeAfterMs: 400,
};

/** What a page drawing asks of PDF.js's page (tests give a fake one). */
export interface PageSource {
  getViewport(options: { scale: number }): PageViewport;
  render(options: { canvas: HTMLCanvasElement; canvasContext: CanvasRenderingContext2D; viewport: PageViewport }): {
    promise: Promise<void>;
    cancel(): void;
  };
  streamTextContent(): ReadableStream<TextChunk>;
  commonObjs: { has(name: string): boolean; get(name: string): unknown };
}

interface TextChunk {
  items: unknown[];
  styles?: unknown;
  lang?: string | null;
}

/** A text layer builder: PDF.js's TextLayer, as much of it as is used here. */
export interface TextLayerBuilder {
  render(): Promise<unknown>;
  cancel(): void;
  readonly textDivs: HTMLElement[];
}

export type MakeTextLayer = (options: { textContentSource: ReadableStream<TextChunk>; container: HTMLElement; viewport: PageViewport }) => TextLayerBuilder;

/** Time and turns, which tests replace. */
export interface Clock {
  now(): number;
  /** Resolves once input and frames waiting meanwhile have had their turn. */
  pause(): Promise<void>;
  /** Resolves after the next frame has been shown. */
  frame(): Promise<void>;
  /** Calls `callback` after `ms`; the answer stops it. */
  later(ms: number, callback: () => void): () => void;
}

const channel = typeof MessageChannel === 'function' ? new MessageChannel() : null;
const resumes: (() => void)[] = [];
if (channel) channel.port1.onmessage = () => resumes.shift()?.();

export const realClock: Clock = {
  now: () => performance.now(),
  pause: () =>
    new Promise<void>((resume) => {
      // A message lets the other waiting tasks go first, without timers' minimum delay.
      if (channel) {
        resumes.push(resume);
        channel.port2.postMessage(null);
      } else {
        setTimeout(resume, 0);
      }
    }),
  frame: () => new Promise<void>((resume) => requestAnimationFrame(() => setTimeout(resume, 0))),
  later: (ms, callback) => {
    const timer = setTimeout(callback, ms);
    return () => clearTimeout(timer);
  },
};

const makePdfTextLayer: MakeTextLayer = (options) => new TextLayer(options);

export interface PageDrawingOptions {
  page: PageSource;
  pageNumber: number;
  /** The page's size in points, unturned as the view lays it out, and the zoom. */
  width: number;
  height: number;
  zoom: number;
  canvas: HTMLCanvasElement;
  /** The text layer's element. */
  layer: HTMLElement;
  queue: DrawQueue;
  /** How far the page lies from the middle of the view (the queue draws the nearest first). */
  distance: () => number;
  /** Told each state the page enters. */
  onState: (state: PageState) => void;
  /** Told when the drawing was stopped for taking too long. */
  onCut?: () => void;
  /** Told when every word of the page is placed. */
  onPlaced?: () => void;
  clock?: Clock;
  makeTextLayer?: MakeTextLayer;
  limits?: Partial<typeof PAGE_LIMITS>;
}

/** The drawing was cancelled: the page changed, or left the view. */
class Cancelled extends Error {}

/** The canvas layer: waits for the page's turn in the queue, then draws. */
class CanvasLayer {
  private task: { promise: Promise<void>; cancel(): void } | null = null;
  private dequeue: (() => void) | null = null;
  private stopTimer: (() => void) | null = null;
  private drop: ((error: Error) => void) | null = null;
  private cancelled = false;
  /** The drawing was stopped for taking too long. */
  cut = false;

  constructor(private readonly o: PageDrawingOptions & { clock: Clock; limits: typeof PAGE_LIMITS }) {}

  /** Draws the page; answers the operator list the drawing went through (null when it was cut short or PDF.js kept none). */
  render(onStart: () => void): Promise<OperatorList | null> {
    const { o } = this;
    return new Promise<OperatorList | null>((resolve, reject) => {
      this.drop = reject;
      this.dequeue = o.queue.add({
        distance: o.distance,
        run: () => {
          const drawn = this.draw(onStart);
          drawn.then(resolve, reject);
          return drawn;
        },
      });
    });
  }

  private async draw(onStart: () => void): Promise<OperatorList | null> {
    const { o } = this;
    this.dequeue = null;
    this.drop = null;
    if (this.cancelled) throw new Cancelled(`Rendering cancelled, page ${o.pageNumber}`);
    const viewport = o.page.getViewport({ scale: canvasScale(o.width, o.height, o.zoom, pixelRatio()) });
    const store = backingSize(viewport.width, viewport.height, 1);
    o.canvas.width = store.width;
    o.canvas.height = store.height;
    const context = o.canvas.getContext('2d');
    if (!context) throw new Error(`page ${o.pageNumber}: no canvas context`);
    onStart();
    const task = o.page.render({ canvas: o.canvas, canvasContext: context, viewport });
    this.task = task;
    this.stopTimer = o.clock.later(o.limits.drawMs, () => {
      this.cut = true;
      console.warn(`[tazu] page ${o.pageNumber} took over ${o.limits.drawMs / 1000} s to draw: stopped, the page shows what was drawn`);
      task.cancel();
    });
    try {
      await task.promise;
      return operatorListOf(task);
    } catch (error) {
      if (this.cut) return null;
      throw error;
    } finally {
      this.stopTimer?.();
      this.stopTimer = null;
      this.task = null;
    }
  }

  cancel() {
    this.cancelled = true;
    this.dequeue?.();
    this.dequeue = null;
    // A drawing dropped before its turn counts as cancelled, like one stopped while drawing.
    this.drop?.(new Cancelled(`Rendering cancelled, page ${this.o.pageNumber}`));
    this.drop = null;
    this.stopTimer?.();
    this.stopTimer = null;
    this.task?.cancel();
    this.task = null;
  }
}

/** The operator list a finished drawing went through, where PDF.js keeps it; null when it does not. */
function operatorListOf(task: object): OperatorList | null {
  const list = (task as { _internalRenderTask?: { operatorList?: Partial<OperatorList> & { lastChunk?: boolean } } })._internalRenderTask
    ?.operatorList;
  return list?.lastChunk && Array.isArray(list.fnArray) && Array.isArray(list.argsArray) ? (list as OperatorList) : null;
}

/** The page's text is over the limits: the text layer is left out. */
class TextTooLarge extends Error {}

/**
 * The text layer: PDF.js's builder fed the page's text a few hundred runs at a time,
 * with a pause between, and building into an element outside the document, so that
 * the fonts it measures with never wait for the engine to restyle a growing layer.
 * The built runs then move into the layer (see `move`). A page over the limits stops
 * its text stream as soon as the count passes them.
 */
class TextLayerPart {
  private builder: TextLayerBuilder | null = null;
  private reader: ReadableStreamDefaultReader<TextChunk> | null = null;
  readonly runs: TextRun[] = [];
  tooLarge = false;
  private stopped = false;

  constructor(private readonly o: PageDrawingOptions & { clock: Clock; limits: typeof PAGE_LIMITS; makeTextLayer: MakeTextLayer }) {}

  /** Builds the layer; answers its spans (one per run), or null when the text is over the limits. */
  async render(viewport: PageViewport): Promise<HTMLElement[] | null> {
    const { o } = this;
    const { limits, clock } = o;
    const reader = o.page.streamTextContent().getReader();
    this.reader = reader;
    const runs = this.runs;
    let chars = 0;
    const pending: TextChunk[] = [];
    let first = true;
    // The builder may cancel the stream while a part waits for its turn.
    let ended = false;
    const source = new ReadableStream<TextChunk>({
      pull: async (controller) => {
        while (pending.length === 0) {
          const { value, done } = await reader.read();
          if (done) {
            if (!ended) controller.close();
            ended = true;
            return;
          }
          for (const item of value.items) {
            const str = (item as TextRun).str;
            if (str === undefined) continue;
            runs.push(item as TextRun);
            chars += str.length;
          }
          if (runs.length > limits.textRuns || chars > limits.textChars) {
            this.tooLarge = true;
            ended = true;
            void reader.cancel().catch(() => undefined);
            controller.error(new TextTooLarge());
            return;
          }
          for (let at = 0; at < value.items.length; at += limits.textChunk) {
            pending.push({ ...value, items: value.items.slice(at, at + limits.textChunk) });
          }
        }
        if (!first) await clock.pause();
        first = false;
        if (!ended) controller.enqueue(pending.shift()!);
      },
      cancel: (reason) => {
        ended = true;
        return reader.cancel(reason);
      },
    });
    const scratch = document.createElement('div');
    const builder = o.makeTextLayer({ textContentSource: source, container: scratch, viewport });
    this.builder = builder;
    try {
      await builder.render();
    } catch (error) {
      if (this.tooLarge) return null;
      throw error;
    } finally {
      this.builder = null;
      this.reader = null;
    }
    const { layer } = o;
    for (const name of ['width', 'height', '--min-font-size']) {
      const value = scratch.style.getPropertyValue(name);
      if (value) layer.style.setProperty(name, value);
    }
    const rotation = scratch.getAttribute('data-main-rotation');
    if (rotation !== null) layer.setAttribute('data-main-rotation', rotation);
    await this.move(scratch);
    return builder.textDivs;
  }

  /**
   * Moves the built runs into the layer. A page of up to `layerPart` runs moves in one
   * step. A larger one moves a part at a time, a frame between parts, each part in an
   * element of its own that the engine lays out apart from the others (`.text-part`):
   * laying out a run costs the engine tens of microseconds, and a change anywhere in one
   * layer of tens of thousands of runs would lay out all of them again, for seconds.
   */
  private async move(scratch: HTMLElement) {
    const { layer, clock, limits } = this.o;
    if (this.stopped) return;
    const nodes = Array.from(scratch.childNodes);
    if (nodes.length <= limits.layerPart) {
      layer.append(...nodes);
      return;
    }
    for (let at = 0; at < nodes.length && !this.stopped; at += limits.layerPart) {
      const part = document.createElement('div');
      part.className = 'text-part';
      part.append(...nodes.slice(at, at + limits.layerPart));
      layer.append(part);
      // Laid out now, so that the frame that follows has only this part to do.
      (part.lastElementChild as HTMLElement | null)?.getBoundingClientRect();
      if (at + limits.layerPart < nodes.length) await clock.frame();
    }
  }

  cancel() {
    this.stopped = true;
    try {
      this.builder?.cancel();
    } catch {
      // a builder that already finished has nothing to cancel
    }
    this.builder = null;
    void this.reader?.cancel().catch(() => undefined);
    this.reader = null;
  }
}

/**
 * The words layer: replaces the text layer's runs by spans placed word by word (see
 * wordPlacement), in idle slices or at once.
 */
class WordsLayer {
  private stopWait: (() => void) | null = null;
  private cancelled = false;

  constructor(
    private readonly placement: WordPlacement,
    private readonly clock: Clock,
    private readonly sliceMs: number,
    private readonly stepSpans: number,
    private readonly onPlaced: () => void,
    private readonly pageNumber: number,
  ) {}

  get done(): boolean {
    return this.placement.done;
  }

  /** Places the words in slices after `afterMs`, each giving the main thread back. */
  render(afterMs: number): Promise<void> {
    return new Promise<void>((resolve) => {
      this.stopWait = this.clock.later(afterMs, () => {
        this.stopWait = null;
        void this.slices().then(resolve);
      });
    });
  }

  private async slices() {
    const { clock } = this;
    const started = clock.now();
    let busy = 0;
    let slices = 0;
    while (!this.cancelled && !this.placement.done) {
      const from = clock.now();
      const until = from + this.sliceMs;
      const done = this.placement.run(() => clock.now() < until, this.stepSpans);
      busy += clock.now() - from;
      slices += 1;
      if (done) {
        console.debug(
          `[tazu] page ${this.pageNumber} words placed in ${slices} slices: ${Math.round(busy)} ms of work over ${Math.round(clock.now() - started)} ms`,
        );
        this.onPlaced();
        return;
      }
      // While spans are replaced, each step waits for a frame, which lays out what it changed.
      if (this.placement.applying) await clock.frame();
      else await clock.pause();
    }
  }

  /** Places what is left at once; answers whether anything was left. */
  finish(): boolean {
    if (this.cancelled || this.placement.done) return false;
    this.placement.run(() => true);
    this.onPlaced();
    return true;
  }

  cancel() {
    this.cancelled = true;
    this.stopWait?.();
    this.stopWait = null;
  }
}

/** What a highlight press finds: the words placed, the page's text left out, or no text layer yet. */
export type WordsAnswer = 'placed' | 'too-large' | 'not-ready';

/** One page's drawing at one size: `draw` once, `cancel` or `reset` when the page changes or leaves. */
export class PageDrawing {
  private stateNow: PageState = 'blank';
  private readonly o: PageDrawingOptions & { clock: Clock; limits: typeof PAGE_LIMITS; makeTextLayer: MakeTextLayer };
  private readonly canvasLayer: CanvasLayer;
  private readonly textLayer: TextLayerPart;
  private words: WordsLayer | null = null;
  private cancelled = false;

  constructor(options: PageDrawingOptions) {
    this.o = {
      ...options,
      clock: options.clock ?? realClock,
      limits: { ...PAGE_LIMITS, ...options.limits },
      makeTextLayer: options.makeTextLayer ?? makePdfTextLayer,
    };
    this.canvasLayer = new CanvasLayer(this.o);
    this.textLayer = new TextLayerPart(this.o);
  }

  get state(): PageState {
    return this.stateNow;
  }

  /** The page's text is over the limits, and has no text layer. */
  get textTooLarge(): boolean {
    return this.textLayer.tooLarge;
  }

  private enter(state: PageState) {
    if (this.cancelled) return;
    this.stateNow = state;
    this.o.onState(state);
  }

  /** Draws the canvas, then the text layer; resolves when both are done or the drawing is cancelled. */
  async draw(): Promise<void> {
    const { o } = this;
    if (this.stateNow !== 'blank' || this.cancelled) return;
    try {
      const ops = await this.canvasLayer.render(() => this.enter('drawing'));
      if (this.cancelled) return;
      if (this.canvasLayer.cut) o.onCut?.();
      this.enter('drawn');
      o.layer.replaceChildren();
      o.layer.style.setProperty('--total-scale-factor', String(o.zoom));
      const textViewport = o.page.getViewport({ scale: o.zoom });
      const spans = await this.textLayer.render(textViewport);
      if (this.cancelled) return;
      if (spans === null) {
        console.warn(
          `[tazu] page ${o.pageNumber} holds over ${o.limits.textRuns} text runs or ${o.limits.textChars} characters: its text layer is left out, the page's text cannot be selected`,
        );
        this.enter('ready');
        return;
      }
      const count = o.layer.querySelectorAll('span').length;
      console.debug(`[tazu] page ${o.pageNumber} text layer rendered: ${count} spans`);
      if (count === 0) {
        console.warn(
          `[tazu] page ${o.pageNumber} has 0 text spans — this PDF probably has no text layer (scanned image, etc.). Highlight tool can't work on this page.`,
        );
      }
      if (ops !== null && count > 0) {
        const { page } = o;
        const fontOf = (name: string) => (page.commonObjs.has(name) ? (page.commonObjs.get(name) as object) : null);
        const placement = new WordPlacement({ spans, runs: this.textLayer.runs, ops, fontOf, box: textViewport.rawDims as PageBox });
        this.words = new WordsLayer(placement, o.clock, o.limits.sliceMs, o.limits.placeStep, () => o.onPlaced?.(), o.pageNumber);
        void this.words.render(o.limits.placeAfterMs);
      }
      this.enter('ready');
    } catch (error) {
      console.debug('[tazu] page render cancelled or errored:', failureText(error));
    }
  }

  /** Places the page's words now, for a highlight press, if they are not placed yet. */
  placeWords(): WordsAnswer {
    if (this.textLayer.tooLarge) return 'too-large';
    if (this.stateNow !== 'ready') return 'not-ready';
    if (this.words?.finish()) console.debug(`[tazu] page ${this.o.pageNumber} words placed for a press`);
    return 'placed';
  }

  /** Stops whatever layer is at work; the page keeps what it shows. */
  cancel() {
    this.cancelled = true;
    this.canvasLayer.cancel();
    this.textLayer.cancel();
    this.words?.cancel();
  }

  /** Cancels, and empties the canvas and the text layer. */
  reset() {
    this.cancel();
    this.stateNow = 'blank';
    this.o.canvas.width = 0;
    this.o.canvas.height = 0;
    this.o.layer.replaceChildren();
  }
}
