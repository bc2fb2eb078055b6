import { TextLayer, type PageViewport, type PDFPageProxy } from 'pdfjs-dist';
import { failureText } from '../failures';
import { isDecodeLimit } from './decodeLimit';
import { backingSize, canvasScale, pixelRatio } from '../frame';
import type { DrawQueue } from './drawQueue';
import { WordPlacement, type OperatorList, type PageBox, type TextRun } from '../text/wordPlacement';
import { plainRun } from '../text/runStyle';

// One page's drawing, kept for the page's life, the way PDF.js's own page views are built:
// the page goes through explicit states, and each of its layers (the canvas, the text
// layer, the placement of the text layer's words) renders and can be cancelled on its own.
//
//   blank ──draw──▶ drawing ──canvas done──▶ drawn ──text layer built──▶ ready
//     ▲                                                                    │
//     └───────────────── update (another page, size or zoom; leaving) ◀────┘
//
// `update` ends in a reset: the running layers stop and the page's text runs and word data
// go. A page that stays in view keeps its picture and text layer until the next drawing
// replaces them; a page that leaves the view's neighbourhood gives them back at once.
// A page of more than `denseRuns` runs keeps its text layer only while it is in the visible
// part of the view (`show`): out of it, the page goes back to `drawn` and gives its text
// layer and word data back, and builds them again when it comes into view.
// `draw` does nothing unless the page is blank. Word placement is not on the way to
// `ready`: it runs in idle slices once the page has stayed near the view for a while, or
// at once when a highlight press needs it.

/** What the frame shows, kept on its `data-state` attribute: blank, drawing, drawn, ready (text layer built). */
export type PageState = 'blank' | 'drawing' | 'drawn' | 'ready';

export const PAGE_LIMITS = {
  /**
   * Text runs and characters of one page beyond which its text layer and word placement
   * are left out. The densest pages of real documents measured, the index pages of long
   * manuals (R's 2,415-page reference manual, refman.pdf in Debian's r-doc-pdf, among
   * them), hold under 1,000 runs and 9,000 characters.
   */
  textRuns: 25_000,
  textChars: 200_000,
  /**
   * Text runs beyond which a page builds and keeps its text layer only while it is in the
   * visible part of the view. Each run of the layer costs the engine about 10 KB: a layer of
   * 25,000 runs holds hundreds of megabytes, and the pages a screen above and below the
   * visible part are drawn too.
   */
  denseRuns: 5_000,
  /** A drawing still going after this long is stopped; the page keeps what it has drawn. */
  drawMs: 5_000,
  /** The longest stretch that text layer work and word placement keep the main thread. */
  sliceMs: 8,
  /**
   * What one run of a text layer costs the engine outside its script heap, which its
   * collector does not see (see PageTextLayer.weight).
   */
  runBytes: 4096,
  /** Runs handed to the text layer builder at a time. */
  textChunk: 400,
  /** Runs (and line breaks) the engine lays out at a time in a large text layer. */
  layerPart: 500,
  /**
   * Spans that placing words adds or changes between two frames, at first. The engine styles
   * and lays out each new span, at about a tenth of a millisecond a span on a quiet machine
   * and several times that on a busy one, so the count then follows what the steps cost
   * (see nextPlaceStep): each step aims at `placeStepMs`, within `placeStepMin` and
   * `placeStepMax` spans.
   */
  placeStep: 250,
  placeStepMs: 20,
  placeStepMin: 20,
  placeStepMax: 1000,
  /** How long a page stays near the view before its words are placed in idle slices. */
  placeAfterMs: 400,
};

/**
 * The spans the next step of word placement may change, after one that changed `changed`
 * spans in `tookMs` (laying them out included): as many as fit in `placeStepMs` at the rate
 * just seen, growing at most twofold a step, within `placeStepMin` and `placeStepMax`.
 */
export function nextPlaceStep(
  step: number,
  changed: number,
  tookMs: number,
  limits: Pick<typeof PAGE_LIMITS, 'placeStepMs' | 'placeStepMin' | 'placeStepMax'>,
): number {
  if (changed <= 0) return step;
  const fit = tookMs > 0 ? Math.floor((changed * limits.placeStepMs) / tookMs) : Infinity;
  return Math.max(limits.placeStepMin, Math.min(fit, 2 * step, limits.placeStepMax));
}

/** What a page drawing asks of PDF.js's page. */
export type PageSource = Pick<PDFPageProxy, 'getViewport' | 'render' | 'streamTextContent' | 'getOperatorList' | 'commonObjs' | 'cleanup'>;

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

/** What stays the same for the page's life. */
export interface PageDrawingSetup {
  /** The page's index in the document (its number is one more); the queue draws the page nearest the view first. */
  index: number;
  queue: DrawQueue;
  /** Told each state the page enters. */
  onState: (state: PageState) => void;
  /** Told when the drawing was stopped for taking too long. */
  onCut?: () => void;
  /** Told when the page cannot be drawn: its content unpacks to more than the bound (decodeLimit.ts). */
  onTooLarge?: () => void;
  /** Told when every word of the page is placed. */
  onPlaced?: () => void;
  clock?: Clock;
  makeTextLayer?: MakeTextLayer;
  limits?: Partial<typeof PAGE_LIMITS>;
}

/** The page at one size, and the elements it is drawn into. */
export interface PageTarget {
  page: PageSource;
  /** The page's size in points, unturned as the view lays it out, and the zoom. */
  width: number;
  height: number;
  zoom: number;
  canvas: HTMLCanvasElement;
  /** The text layer's element. */
  layer: HTMLElement;
}

/** The setup with its defaults filled in. */
interface Settings {
  pageNumber: number;
  index: number;
  queue: DrawQueue;
  clock: Clock;
  limits: typeof PAGE_LIMITS;
  makeTextLayer: MakeTextLayer;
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

  constructor(
    private readonly target: PageTarget,
    private readonly settings: Settings,
  ) {}

  /** Draws the page; resolves when it is drawn, or stopped for taking too long. */
  render(onStart: () => void): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      this.drop = reject;
      this.dequeue = this.settings.queue.add({
        index: this.settings.index,
        run: () => {
          const drawn = this.draw(onStart);
          drawn.then(resolve, reject);
          return drawn;
        },
      });
    });
  }

  private async draw(onStart: () => void): Promise<void> {
    const { page, canvas, width, height, zoom } = this.target;
    const { pageNumber, clock, limits } = this.settings;
    this.dequeue = null;
    this.drop = null;
    if (this.cancelled) throw new Cancelled(`Rendering cancelled, page ${pageNumber}`);
    const viewport = page.getViewport({ scale: canvasScale(width, height, zoom, pixelRatio()) });
    const store = backingSize(viewport.width, viewport.height, 1);
    canvas.width = store.width;
    canvas.height = store.height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error(`page ${pageNumber}: no canvas context`);
    onStart();
    const task = page.render({ canvas, canvasContext: context, viewport });
    this.task = task;
    this.stopTimer = clock.later(limits.drawMs, () => {
      this.cut = true;
      console.warn(`[tazu] page ${pageNumber} took over ${limits.drawMs / 1000} s to draw: stopped, the page shows what was drawn`);
      task.cancel();
    });
    try {
      await task.promise;
    } catch (error) {
      if (!this.cut) throw error;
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
    this.drop?.(new Cancelled(`Rendering cancelled, page ${this.settings.pageNumber}`));
    this.drop = null;
    this.stopTimer?.();
    this.stopTimer = null;
    this.task?.cancel();
    this.task = null;
  }
}

/**
 * Why the page's text stopped before its end: over the limits (the text layer is left out),
 * or dense on a page out of view (the text layer waits until the page is in view).
 */
type TextStop = 'too-large' | 'out-of-view';

class TextStopped extends Error {}

/**
 * The page's text from PDF.js's stream, in parts of at most `textChunk` runs with a pause
 * between, its runs added to `runs` as they come; it errors, and stops reading, as soon as
 * the count passes the limits, or passes `denseRuns` while the page is out of view; `stopped`
 * then says which. Once it has ended (read to the end,
 * errored or cancelled) it holds nothing of the page: WebKit may keep the controller of
 * an ended stream, with its pull callback, reachable, and a callback made
 * inside `PageTextLayer.render` would hold that method's whole scope (JavaScriptCore
 * keeps every variable of an async function in one scope its closures share): the text
 * layer builder with its spans, the runs and the page's elements, for every page visited.
 */
function pagedText(
  reader: ReadableStreamDefaultReader<TextChunk>,
  runs: TextRun[],
  limits: typeof PAGE_LIMITS,
  clock: Clock,
  inView: () => boolean,
) {
  let open: { reader: ReadableStreamDefaultReader<TextChunk>; runs: TextRun[]; pending: TextChunk[] } | null = { reader, runs, pending: [] };
  let chars = 0;
  let first = true;
  let stopped: TextStop | null = null;
  const stream = new ReadableStream<TextChunk>({
    pull: async (controller) => {
      while (open !== null && open.pending.length === 0) {
        const { value, done } = await open.reader.read();
        if (open === null) return;
        if (done) {
          open = null;
          controller.close();
          return;
        }
        for (const item of value.items) {
          const str = (item as TextRun).str;
          if (str === undefined) continue;
          open.runs.push(item as TextRun);
          chars += str.length;
        }
        if (open.runs.length > limits.textRuns || chars > limits.textChars) stopped = 'too-large';
        else if (open.runs.length > limits.denseRuns && !inView()) stopped = 'out-of-view';
        if (stopped !== null) {
          void open.reader.cancel().catch(() => undefined);
          open = null;
          controller.error(new TextStopped(stopped));
          return;
        }
        for (let at = 0; at < value.items.length; at += limits.textChunk) {
          open.pending.push({ ...value, items: value.items.slice(at, at + limits.textChunk) });
        }
      }
      if (!first) await clock.pause();
      first = false;
      // The builder may cancel the stream while a part waits for its turn.
      if (open !== null) controller.enqueue(open.pending.shift()!);
    },
    cancel: (reason) => {
      const ending = open;
      open = null;
      return ending?.reader.cancel(reason);
    },
  });
  return { stream, stopped: () => stopped };
}

/**
 * The text layer: PDF.js's builder fed the page's text a few hundred runs at a time,
 * with a pause between, and building into an element outside the document, so that
 * the fonts it measures with never wait for the engine to restyle a growing layer.
 * The built runs then move into the layer (see `move`). A page over the limits stops
 * its text stream as soon as the count passes them.
 */
class PageTextLayer {
  private builder: TextLayerBuilder | null = null;
  private reader: ReadableStreamDefaultReader<TextChunk> | null = null;
  readonly runs: TextRun[] = [];
  tooLarge = false;
  /** The text is dense and the page was out of view: the layer was not built. */
  outOfView = false;
  /**
   * A buffer never written, sized as what the layer's runs cost the engine outside the script
   * heap: their elements, kept after the layer is emptied until the collector has gone over
   * the script objects that refer to them. WebKit's collector counts only script objects, and
   * a buffer's size, not the elements' own memory; without this weight it lets the emptied
   * layers of page after page pile up by hundreds of megabytes. Unwritten, the buffer takes
   * no memory.
   */
  weight: ArrayBuffer | null = null;
  private stopped = false;

  constructor(
    private readonly target: PageTarget,
    private readonly settings: Settings,
    private readonly inView: () => boolean,
  ) {}

  /** The page holds more runs than a page out of view keeps. */
  get dense(): boolean {
    return this.runs.length > this.settings.limits.denseRuns;
  }

  /**
   * Builds the layer; answers its spans (one per run), or null when the text is over the
   * limits or is dense on a page out of view.
   */
  async render(viewport: PageViewport): Promise<HTMLElement[] | null> {
    const { limits, clock, makeTextLayer } = this.settings;
    const reader = (this.target.page.streamTextContent() as ReadableStream<TextChunk>).getReader();
    this.reader = reader;
    const text = pagedText(reader, this.runs, limits, clock, this.inView);
    const source = text.stream;
    const scratch = document.createElement('div');
    const builder = makeTextLayer({ textContentSource: source, container: scratch, viewport });
    this.builder = builder;
    try {
      await builder.render();
    } catch (error) {
      this.tooLarge = text.stopped() === 'too-large';
      this.outOfView = text.stopped() === 'out-of-view';
      if (this.tooLarge || this.outOfView) return null;
      throw error;
    } finally {
      this.builder = null;
      this.reader = null;
    }
    const { layer } = this.target;
    for (const name of ['width', 'height', '--min-font-size']) {
      const value = scratch.style.getPropertyValue(name);
      if (value) layer.style.setProperty(name, value);
    }
    const rotation = scratch.getAttribute('data-main-rotation');
    if (rotation !== null) layer.setAttribute('data-main-rotation', rotation);
    await this.move(scratch);
    try {
      this.weight = new ArrayBuffer(builder.textDivs.length * limits.runBytes);
    } catch {
      // no room for even an unwritten buffer: the layer goes without
    }
    return builder.textDivs;
  }

  /**
   * Moves the built runs into the layer, each with its figures written out (plainRun). A
   * page of up to `layerPart` runs moves in one step. A larger one moves a part at a time,
   * a frame between parts, each part in an element of its own that the engine lays out
   * apart from the others (`.text-part`):
   * laying out a run costs the engine tens of microseconds, and a change anywhere in one
   * layer of tens of thousands of runs would lay out all of them again, for seconds.
   */
  private async move(scratch: HTMLElement) {
    const { layer } = this.target;
    const { clock, limits } = this.settings;
    if (this.stopped) return;
    const nodes = Array.from(scratch.childNodes);
    const scale = { zoom: this.target.zoom, minFontSize: parseFloat(layer.style.getPropertyValue('--min-font-size')) || 1 };
    const plain = (from: number, to: number) => {
      const some = nodes.slice(from, to);
      for (const node of some) if (node instanceof Element) plainRun(node, scale);
      return some;
    };
    if (nodes.length <= limits.layerPart) {
      layer.append(...plain(0, nodes.length));
      return;
    }
    for (let at = 0; at < nodes.length && !this.stopped; at += limits.layerPart) {
      const part = document.createElement('div');
      part.className = 'text-part';
      part.append(...plain(at, at + limits.layerPart));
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
    private readonly limits: typeof PAGE_LIMITS,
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
    const { limits } = this;
    let busy = 0;
    let slices = 0;
    let step = limits.placeStep;
    while (!this.cancelled && !this.placement.done) {
      const from = clock.now();
      const until = from + limits.sliceMs;
      const done = this.placement.run(() => clock.now() < until, step);
      const took = clock.now() - from;
      step = nextPlaceStep(step, this.placement.changed, took, limits);
      busy += took;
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

/** One drawing of the page at one size: its layers, and what they hold of the page's text. */
class Run {
  readonly canvas: CanvasLayer;
  /** The text layer being built or built; another one each time the layer is built again. */
  text: PageTextLayer;
  words: WordsLayer | null = null;
  /** The canvas is drawn; the text layer is being built. */
  buildingText = false;
  cancelled = false;

  constructor(
    readonly target: PageTarget,
    private readonly settings: Settings,
    private readonly inView: () => boolean,
  ) {
    this.canvas = new CanvasLayer(target, settings);
    this.text = this.newText();
  }

  newText(): PageTextLayer {
    return new PageTextLayer(this.target, this.settings, this.inView);
  }

  /** Stops the text layer and word placement, and lets go of their runs and words. */
  dropText() {
    this.text.cancel();
    this.words?.cancel();
    this.words = null;
    this.text = this.newText();
  }

  cancel() {
    this.cancelled = true;
    this.canvas.cancel();
    this.text.cancel();
    this.words?.cancel();
  }
}

const sameTarget = (a: PageTarget | null, b: PageTarget | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.page === b.page &&
    a.width === b.width &&
    a.height === b.height &&
    a.zoom === b.zoom &&
    a.canvas === b.canvas &&
    a.layer === b.layer);

/**
 * One page's drawing for the page's life: `update` with the page at its size (or with
 * nothing when it leaves the view's neighbourhood), then `draw`.
 */
export class PageDrawing {
  /** Null until the first update tells the frame its state. */
  private stateNow: PageState | null = null;
  private readonly settings: Settings;
  /** Undefined until the first update. */
  private target: PageTarget | null | undefined = undefined;
  /** The drawing under way or done at the present target; null while the page is blank. */
  private run: Run | null = null;
  /** The page has a part in the visible part of the view (see `show`). */
  private inView = true;
  private readonly isInView = () => this.inView;

  constructor(private readonly setup: PageDrawingSetup) {
    this.settings = {
      pageNumber: setup.index + 1,
      index: setup.index,
      queue: setup.queue,
      clock: setup.clock ?? realClock,
      limits: { ...PAGE_LIMITS, ...setup.limits },
      makeTextLayer: setup.makeTextLayer ?? makePdfTextLayer,
    };
  }

  private enter(run: Run, state: PageState) {
    if (run !== this.run || state === this.stateNow) return;
    this.stateNow = state;
    this.setup.onState(state);
  }

  /**
   * The page to draw, at its size, into its elements; null when the page leaves the
   * view's neighbourhood. A change stops the drawing and lets the page's text runs and
   * word data go (see reset); a page that leaves also empties its canvas and text layer
   * and lets PDF.js drop what it keeps for the page.
   */
  update(target: PageTarget | null) {
    if (this.target !== undefined && sameTarget(target, this.target)) return;
    const before = this.target ?? null;
    this.target = target;
    this.reset();
    if (before !== null && (target === null || target.canvas !== before.canvas)) {
      before.canvas.width = 0;
      before.canvas.height = 0;
    }
    if (before !== null && (target === null || target.layer !== before.layer)) before.layer.replaceChildren();
    if (before !== null && (target === null || target.page !== before.page)) before.page.cleanup();
  }

  /**
   * Whether the page has a part in the visible part of the view. A dense page's text layer
   * (see PAGE_LIMITS.denseRuns) is built when the page comes into view and given back when
   * it leaves; the page keeps its picture.
   */
  show(inView: boolean) {
    if (inView === this.inView) return;
    this.inView = inView;
    const run = this.run;
    if (run === null || run.cancelled) return;
    if (inView) {
      if (run.text.outOfView && !run.buildingText) {
        run.dropText();
        void this.buildText(run);
      }
    } else if (run.text.dense) {
      run.dropText();
      run.text.outOfView = true;
      run.target.layer.replaceChildren();
      if (run.buildingText) return;
      this.enter(run, 'drawn');
    }
  }

  /**
   * Stops whatever layer is at work and lets go of the page's text runs and word data; the
   * page is blank again and keeps what it shows until the next drawing replaces it.
   */
  private reset() {
    this.run?.cancel();
    this.run = null;
    if (this.stateNow !== 'blank') {
      this.stateNow = 'blank';
      this.setup.onState('blank');
    }
  }

  /** Draws the canvas, then the text layer, when the page is blank; resolves when both are done or the drawing is reset. */
  async draw(): Promise<void> {
    const { target, settings } = this;
    if (!target || this.run !== null || this.stateNow !== 'blank') return;
    const run = new Run(target, settings, this.isInView);
    this.run = run;
    try {
      await run.canvas.render(() => this.enter(run, 'drawing'));
      if (run.cancelled) return;
      if (run.canvas.cut) this.setup.onCut?.();
      this.enter(run, 'drawn');
    } catch (error) {
      this.failed(run, error);
      return;
    }
    await this.buildText(run);
  }

  /** A layer failed: a page over the unpacking bound says so; anything else (a cancel among it) is only a console line. */
  private failed(run: Run, error: unknown) {
    if (!run.cancelled && isDecodeLimit(error)) {
      console.warn(`[tazu] page ${this.settings.pageNumber} cannot be drawn:`, failureText(error));
      this.enter(run, 'drawn');
      this.setup.onTooLarge?.();
      return;
    }
    console.debug('[tazu] page render cancelled or errored:', failureText(error));
  }

  /**
   * Builds the text layer over the drawn canvas, then has the words placed; the page is
   * `ready` once the layer is built, or left out for its size. A dense page out of view
   * stays `drawn` until it comes into view.
   */
  private async buildText(run: Run): Promise<void> {
    const { pageNumber, limits, clock } = this.settings;
    const { page, layer, zoom } = run.target;
    // Words are placed along the drawing's own operators, which a drawing cut short does not have whole.
    const cut = run.canvas.cut;
    run.buildingText = true;
    try {
      for (;;) {
        const text = run.text;
        layer.replaceChildren();
        layer.style.setProperty('--total-scale-factor', String(zoom));
        const textViewport = page.getViewport({ scale: zoom });
        let spans: HTMLElement[] | null;
        try {
          spans = await text.render(textViewport);
        } catch (error) {
          // A layer given back while it was being built ends as it can; the check below takes it.
          if (text === run.text || run.cancelled) throw error;
          spans = null;
        }
        if (run.cancelled) return;
        const count = spans === null ? 0 : layer.querySelectorAll('span').length;
        const ops = spans !== null && !cut && count > 0 && text === run.text ? await operatorList(page) : null;
        if (run.cancelled) return;
        // The page left the view while its dense layer was being built: it waits until it is
        // back in view, or, back already, builds the layer again.
        if (text !== run.text || text.outOfView) {
          if (this.inView) {
            run.dropText();
            continue;
          }
          run.text.outOfView = true;
          layer.replaceChildren();
          this.enter(run, 'drawn');
          return;
        }
        if (spans === null) {
          console.warn(
            `[tazu] page ${pageNumber} holds over ${limits.textRuns} text runs or ${limits.textChars} characters: its text layer is left out, the page's text cannot be selected`,
          );
          this.enter(run, 'ready');
          return;
        }
        console.debug(`[tazu] page ${pageNumber} text layer rendered: ${count} spans`);
        if (count === 0) {
          console.warn(
            `[tazu] page ${pageNumber} has 0 text spans — this PDF probably has no text layer (scanned image, etc.). Highlight tool can't work on this page.`,
          );
        }
        if (ops !== null) {
          const fontOf = (name: string) => (page.commonObjs.has(name) ? (page.commonObjs.get(name) as object) : null);
          const placement = new WordPlacement({ spans, runs: text.runs, ops, fontOf, box: textViewport.rawDims as PageBox });
          run.words = new WordsLayer(placement, clock, limits, () => this.setup.onPlaced?.(), pageNumber);
          void run.words.render(limits.placeAfterMs);
        }
        this.enter(run, 'ready');
        return;
      }
    } catch (error) {
      this.failed(run, error);
    } finally {
      run.buildingText = false;
    }
  }

  /** Places the page's words now, for a highlight press, if they are not placed yet. */
  placeWords(): WordsAnswer {
    const run = this.run;
    if (run?.text.tooLarge) return 'too-large';
    if (run === null || this.stateNow !== 'ready') return 'not-ready';
    if (run.words?.finish()) console.debug(`[tazu] page ${this.settings.pageNumber} words placed for a press`);
    return 'placed';
  }
}

/**
 * The page's operators as PDF.js draws them, which word placement follows; null when they
 * cannot be had. PDF.js keeps them beside those of the drawing until the page is cleaned up.
 */
async function operatorList(page: PageSource): Promise<OperatorList | null> {
  try {
    const list = await page.getOperatorList();
    return Array.isArray(list.fnArray) && Array.isArray(list.argsArray) ? (list as OperatorList) : null;
  } catch (error) {
    console.debug(`[tazu] the page's operators could not be read:`, failureText(error));
    return null;
  }
}
