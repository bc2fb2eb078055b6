import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// PDF.js's main module needs DOMMatrix as it loads, which jsdom lacks; only its operator
// codes are used here (the text layer builder is a fake one).
vi.hoisted(() => {
  (globalThis as { DOMMatrix?: unknown }).DOMMatrix ??= class {};
});

import { OPS } from 'pdfjs-dist';
import { DrawQueue } from './drawQueue';
import { PageDrawing, nextPlaceStep, type Clock, type MakeTextLayer, type PageSource, type PageState } from './pageDrawing';
import { DECODE_LIMIT_MESSAGE } from './decodeLimit';

const FONT = { fontMatrix: [0.001, 0, 0, 0.001, 0, 0] };

/** Glyphs of 500 units each (a space is a glyph too). */
const glyphs = (text: string) => [...text].map((c) => ({ unicode: c, width: 500, isSpace: c === ' ' }));

/**
 * A page of one run of text per line, each drawn in 10 pt at x = 10, 12 pt apart; its
 * drawing waits until the test finishes or fails it.
 */
function fakePage(lines: string[]) {
  const fnArray: number[] = [OPS.beginText, OPS.setFont];
  const argsArray: unknown[] = [[], ['F1', 10]];
  const items = lines.map((str, i) => {
    fnArray.push(OPS.setTextMatrix, OPS.showText);
    argsArray.push([[1, 0, 0, 1, 10, 40 - 12 * i]], [glyphs(str)]);
    return { str, dir: 'ltr', transform: [10, 0, 0, 10, 10, 40 - 12 * i], width: str.length * 5, fontName: 'F1' };
  });
  const drawings: { scale: number; finish: () => void; fail: (error: Error) => void; cancel: ReturnType<typeof vi.fn> }[] = [];
  let textReads = 0;
  const cleanup = vi.fn(() => true);
  const fake = {
    getViewport: ({ scale }: { scale: number }) =>
      ({ width: 100 * scale, height: 50 * scale, scale, rotation: 0, rawDims: { pageWidth: 100, pageHeight: 50, pageX: 0, pageY: 0 } }) as never,
    render: ({ viewport }: { viewport: { scale: number } }) => {
      let finish!: () => void;
      let fail!: (error: Error) => void;
      const promise = new Promise<void>((resolve, reject) => {
        finish = resolve;
        fail = reject;
      });
      const cancel = vi.fn(() => fail(new Error('Rendering cancelled')));
      drawings.push({ scale: viewport.scale, finish, fail, cancel });
      return { promise, cancel };
    },
    getOperatorList: async () => ({ fnArray, argsArray }),
    cleanup,
    streamTextContent: () => {
      textReads += 1;
      return new ReadableStream({
        start(controller) {
          controller.enqueue({ items, styles: {} });
          controller.close();
        },
      });
    },
    commonObjs: { has: (name: string) => name === 'F1', get: () => FONT },
  };
  const page = fake as unknown as PageSource;
  return { page, drawings, cleanup, textReads: () => textReads };
}

/** PDF.js's text layer builder as far as the page uses it: one span per run, the chunks it was fed. */
function fakeTextLayer() {
  const chunks: number[] = [];
  const make: MakeTextLayer = ({ textContentSource, container }) => {
    const textDivs: HTMLElement[] = [];
    const reader = textContentSource.getReader();
    return {
      textDivs,
      async render() {
        container.style.setProperty('--min-font-size', '1');
        for (let next = await reader.read(); !next.done; next = await reader.read()) {
          chunks.push(next.value.items.length);
          for (const item of next.value.items as { str: string; transform: number[] }[]) {
            const span = document.createElement('span');
            span.textContent = item.str;
            span.style.left = `${item.transform[4]}%`;
            span.style.top = `${100 - (item.transform[5] * 100) / 50}%`;
            span.style.fontFamily = 'sans-serif';
            span.style.fontSize = '10px';
            span.style.setProperty('--font-height', '10px');
            textDivs.push(span);
            container.append(span);
          }
        }
      },
      cancel() {
        void reader.cancel();
      },
    };
  };
  return { make, chunks };
}

/** Time that moves only when the test says; pauses and frames are counted. */
function fakeClock() {
  let now = 0;
  const timers: { at: number; callback: () => void }[] = [];
  const counts = { pauses: 0, frames: 0 };
  const clock: Clock = {
    now: () => now,
    pause: async () => {
      counts.pauses += 1;
    },
    frame: async () => {
      counts.frames += 1;
    },
    later: (ms, callback) => {
      const timer = { at: now + ms, callback };
      timers.push(timer);
      return () => timers.splice(timers.indexOf(timer), 1);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const timer of timers.filter((t) => t.at <= now)) {
      timers.splice(timers.indexOf(timer), 1);
      timer.callback();
    }
  };
  return { clock, counts, advance };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let debug: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  // jsdom has no canvas: words are placed without a measured width (and so unstretched).
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => document.body.replaceChildren());

function setUp(lines: string[], limits = {}, queue = new DrawQueue(() => 0)) {
  const fake = fakePage(lines);
  const text = fakeTextLayer();
  const time = fakeClock();
  const layer = document.createElement('div');
  document.body.append(layer);
  const canvas = { width: 0, height: 0, getContext: () => ({}) } as unknown as HTMLCanvasElement;
  const states: PageState[] = [];
  const cut = vi.fn();
  const tooLarge = vi.fn();
  const placed = vi.fn();
  const drawing = new PageDrawing({
    index: 6,
    queue,
    onState: (state) => states.push(state),
    onCut: cut,
    onTooLarge: tooLarge,
    onPlaced: placed,
    clock: time.clock,
    makeTextLayer: text.make,
    limits,
  });
  const at = (zoom: number) => ({ page: fake.page, width: 100, height: 50, zoom, canvas, layer });
  drawing.update(at(1));
  const spans = () => [...layer.querySelectorAll('span')].map((s) => s.textContent);
  return { ...fake, ...time, text, layer, canvas, states, cut, tooLarge, placed, drawing, spans, at };
}

describe('a page drawing', () => {
  it('draws the canvas, then builds the text layer in parts with pauses between, and keeps its console line', async () => {
    const p = setUp(['ab cd', 'ef', 'gh ij'], { textChunk: 2 });
    const done = p.drawing.draw();
    await settle();
    expect(p.states).toEqual(['blank', 'drawing']);
    expect(p.canvas.width).toBeGreaterThan(0);
    expect(p.textReads()).toBe(0);
    p.drawings[0].finish();
    await done;
    expect(p.states).toEqual(['blank', 'drawing', 'drawn', 'ready']);
    expect(p.text.chunks).toEqual([2, 1]);
    expect(p.counts.pauses).toBe(1);
    expect(p.spans()).toEqual(['ab cd', 'ef', 'gh ij']);
    expect(p.layer.style.getPropertyValue('--min-font-size')).toBe('1');
    expect(debug).toHaveBeenCalledWith('[tazu] page 7 text layer rendered: 3 spans');
  });

  it('places words only once the page has stayed a while, or at once when a press needs them', async () => {
    const idle = setUp(['ab cd']);
    const drawn = idle.drawing.draw();
    await settle();
    idle.drawings[0].finish();
    await drawn;
    expect(idle.spans()).toEqual(['ab cd']);
    idle.advance(399);
    expect(idle.spans()).toEqual(['ab cd']);
    expect(idle.placed).not.toHaveBeenCalled();
    idle.advance(1);
    await settle();
    expect(idle.spans()).toEqual(['ab', ' ', 'cd']);
    expect(idle.placed).toHaveBeenCalledOnce();

    const pressed = setUp(['ab cd', 'ef gh']);
    const shown = pressed.drawing.draw();
    expect(pressed.drawing.placeWords()).toBe('not-ready');
    await settle();
    pressed.drawings[0].finish();
    await shown;
    expect(pressed.drawing.placeWords()).toBe('placed');
    expect(pressed.spans()).toEqual(['ab', ' ', 'cd', 'ef', ' ', 'gh']);
    expect(debug).toHaveBeenCalledWith('[tazu] page 7 words placed for a press');
    // The idle slices find nothing left to do.
    pressed.advance(400);
    await settle();
    expect(pressed.placed).toHaveBeenCalledOnce();
    // The first word starts at the run's start, the second where its glyphs are drawn (15 pt of 100).
    const left = [...pressed.layer.querySelectorAll('span')].map((s) => s.style.left);
    expect(left.slice(0, 3)).toEqual(['10%', '20%', '25%']);
  });

  it.each([
    ['its content over the unpacking bound: says so on the page', `${DECODE_LIMIT_MESSAGE}: a stream unpacks to more than 268435456 bytes`, 1, ['blank', 'drawing', 'drawn']],
    ['any other failure: only a console line', 'Invalid stream', 0, ['blank', 'drawing']],
  ])('a page whose drawing fails with %s', async (_name, message, told, states) => {
    const p = setUp(['ab']);
    const done = p.drawing.draw();
    await settle();
    p.drawings[0].fail(Object.assign(new Error(message), { name: 'UnknownErrorException' }));
    await done;
    expect([p.tooLarge.mock.calls.length, p.states, p.textReads()]).toEqual([told, states, 0]);
  });

  it('replaces the spans of a dense page a few at a time, a frame between, and all that are left for a press', async () => {
    // Each two-word run becomes three spans; at most four spans change between two frames.
    const p = setUp(['ab cd', 'ef gh', 'ij', 'kl mn'], { placeStep: 4, placeStepMin: 4, placeStepMax: 4 });
    const seen: string[][] = [];
    let frameShown = () => {};
    p.clock.frame = () => {
      seen.push(p.spans() as string[]);
      return new Promise<void>((resolve) => (frameShown = resolve));
    };
    const done = p.drawing.draw();
    await settle();
    p.drawings[0].finish();
    await done;
    p.advance(400);
    await settle();
    expect(seen).toEqual([['ab', ' ', 'cd', 'ef gh', 'ij', 'kl mn']]);
    frameShown();
    await settle();
    // The single word 'ij' keeps its span but is moved, which counts as a change.
    expect(seen.at(-1)).toEqual(['ab', ' ', 'cd', 'ef', ' ', 'gh', 'ij', 'kl mn']);
    expect(p.placed).not.toHaveBeenCalled();
    // A press does not wait for the frames: the rest is placed at once.
    expect(p.drawing.placeWords()).toBe('placed');
    expect(p.spans()).toEqual(['ab', ' ', 'cd', 'ef', ' ', 'gh', 'ij', 'kl', ' ', 'mn']);
    expect(p.placed).toHaveBeenCalledOnce();
    frameShown();
    await settle();
    expect(p.placed).toHaveBeenCalledOnce();
  });

  it('changes fewer spans a step after steps that took longer than aimed at, each laid out before the frame', async () => {
    const p = setUp(['ab cd', 'ef gh', 'ij kl', 'mn op'], { placeStep: 6, placeStepMs: 20, placeStepMin: 1 });
    // Laying out what a step changed takes the engine 40 ms: twice the aim.
    const layout = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => {
      p.advance(40);
      return new DOMRect();
    });
    const seen: string[][] = [];
    p.clock.frame = async () => {
      seen.push(p.spans() as string[]);
    };
    const done = p.drawing.draw();
    await settle();
    p.drawings[0].finish();
    await done;
    p.advance(400);
    for (let i = 0; i < 5; i++) await settle();
    // 6 spans in 40 ms: 3 fit in 20; 3 in 40: 1 (but a run's spans change together).
    expect(seen).toEqual([
      ['ab', ' ', 'cd', 'ef', ' ', 'gh', 'ij kl', 'mn op'],
      ['ab', ' ', 'cd', 'ef', ' ', 'gh', 'ij', ' ', 'kl', 'mn op'],
    ]);
    expect(p.spans()).toEqual(['ab', ' ', 'cd', 'ef', ' ', 'gh', 'ij', ' ', 'kl', 'mn', ' ', 'op']);
    expect(p.placed).toHaveBeenCalledOnce();
    expect(layout).toHaveBeenCalledTimes(3);
  });

  it('never draws a page cancelled before its turn, and lets the next page of the queue draw', async () => {
    const queue = new DrawQueue(() => 0);
    const first = setUp(['one'], {}, queue);
    const gone = setUp(['two'], {}, queue);
    const last = setUp(['three'], {}, queue);
    void first.drawing.draw();
    const dropped = gone.drawing.draw();
    void last.drawing.draw();
    await settle();
    gone.drawing.update(null);
    await dropped;
    first.drawings[0].finish();
    await settle();
    expect([first.drawings.length, gone.drawings.length, last.drawings.length]).toEqual([1, 0, 1]);
    expect(gone.states).toEqual(['blank']);
    expect(debug).toHaveBeenCalledWith('[tazu] page render cancelled or errored:', expect.stringContaining('Rendering cancelled, page 7'));
  });

  it('leaving the view while drawing, it stops the drawing, builds no text layer and empties its canvas', async () => {
    const p = setUp(['ab']);
    const done = p.drawing.draw();
    await settle();
    p.drawing.update(null);
    await done;
    expect(p.drawings[0].cancel).toHaveBeenCalled();
    expect(p.states).toEqual(['blank', 'drawing', 'blank']);
    expect(p.textReads()).toBe(0);
    expect([p.canvas.width, p.canvas.height]).toEqual([0, 0]);
    expect(p.cleanup).toHaveBeenCalledOnce();
  });

  it('stops a drawing that takes too long and shows the page as drawn so far, with its text but its runs unplaced', async () => {
    const p = setUp(['ab cd'], { drawMs: 5000 });
    const done = p.drawing.draw();
    await settle();
    p.advance(5000);
    await done;
    expect(p.drawings[0].cancel).toHaveBeenCalled();
    expect(p.cut).toHaveBeenCalledOnce();
    expect(p.states).toEqual(['blank', 'drawing', 'drawn', 'ready']);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('[tazu] page 7 took over 5 s to draw'));
    expect(p.drawing.placeWords()).toBe('placed');
    expect(p.spans()).toEqual(['ab cd']);
  });

  it.each([
    ['runs', { textRuns: 2 }],
    ['characters', { textChars: 6 }],
  ])('leaves out the text layer of a page over its limit of %s, and says so', async (_name, limits) => {
    const p = setUp(['ab cd', 'ef', 'gh'], limits);
    const done = p.drawing.draw();
    await settle();
    p.drawings[0].finish();
    await done;
    expect(p.states).toEqual(['blank', 'drawing', 'drawn', 'ready']);
    expect(p.spans()).toEqual([]);
    expect(p.drawing.placeWords()).toBe('too-large');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('[tazu] page 7 holds over'));
  });

  it('moves a large text layer in parts laid out apart, a frame between them, and places words across them', async () => {
    const p = setUp(['ab cd', 'ef', 'gh ij', 'kl', 'mn'], { layerPart: 2 });
    const done = p.drawing.draw();
    await settle();
    p.drawings[0].finish();
    await done;
    expect([...p.layer.children].map((part) => [part.className, part.childElementCount])).toEqual([
      ['text-part', 2],
      ['text-part', 2],
      ['text-part', 1],
    ]);
    expect(p.counts.frames).toBe(2);
    p.drawing.placeWords();
    expect(p.spans()).toEqual(['ab', ' ', 'cd', 'ef', 'gh', ' ', 'ij', 'kl', 'mn']);
  });

  describe('a page of dense text', () => {
    const LINES = ['ab cd', 'ef', 'gh'];
    const settled = async () => {
      for (let i = 0; i < 10; i++) await settle();
    };
    const drawnOutOfView = async (limits: object) => {
      const p = setUp(LINES, limits);
      p.drawing.show(false);
      const done = p.drawing.draw();
      await settle();
      p.drawings[0].finish();
      await done;
      return p;
    };

    it('builds its text layer only in view, and gives it back with its words on leaving it, keeping its picture', async () => {
      const p = await drawnOutOfView({ denseRuns: 2 });
      expect(p.states).toEqual(['blank', 'drawing', 'drawn']);
      expect([p.spans(), p.drawing.placeWords()]).toEqual([[], 'not-ready']);

      p.drawing.show(true);
      await settled();
      expect(p.states.slice(3)).toEqual(['ready']);
      expect(p.spans()).toEqual(LINES);
      p.advance(400);
      await settled();
      expect(p.placed).toHaveBeenCalledOnce();
      expect(p.spans()).toEqual(['ab', ' ', 'cd', 'ef', 'gh']);

      p.drawing.show(false);
      expect(p.states.slice(4)).toEqual(['drawn']);
      expect([p.spans(), p.drawing.placeWords()]).toEqual([[], 'not-ready']);
      expect(p.canvas.width).toBeGreaterThan(0);

      p.drawing.show(true);
      await settled();
      expect(p.states.slice(5)).toEqual(['ready']);
      expect(p.spans()).toEqual(LINES);
      expect([p.drawings.length, p.textReads(), p.cleanup.mock.calls.length]).toEqual([1, 3, 0]);
    });

    it('that leaves the view while its layer is built waits, and builds it again in view', async () => {
      const p = await drawnOutOfView({ denseRuns: 2 });
      p.drawing.show(true);
      p.drawing.show(false);
      await settled();
      expect(p.states).toEqual(['blank', 'drawing', 'drawn']);
      expect(p.spans()).toEqual([]);
      p.drawing.show(true);
      await settled();
      expect(p.states.slice(3)).toEqual(['ready']);
      expect(p.spans()).toEqual(LINES);
    });

    it('is one of more runs than the bound: a page at the bound keeps its layer out of view', async () => {
      const p = await drawnOutOfView({ denseRuns: 3 });
      expect(p.states).toEqual(['blank', 'drawing', 'drawn', 'ready']);
      p.drawing.show(false);
      expect(p.spans()).toEqual(LINES);
      expect(p.states).toHaveLength(4);
    });
  });

  it('keeps one drawing through zoom changes: the picture and text stay until the new drawing replaces them', async () => {
    const p = setUp(['ab cd']);
    const first = p.drawing.draw();
    await settle();
    p.drawings[0].finish();
    await first;
    p.advance(400);
    await settle();
    expect(p.spans()).toEqual(['ab', ' ', 'cd']);

    // The same page at the same size draws nothing again.
    p.drawing.update(p.at(1));
    await p.drawing.draw();
    expect(p.drawings).toHaveLength(1);

    // A zoom step: blank again, the old picture and words on screen until the new drawing is done.
    p.drawing.update(p.at(2));
    expect(p.drawing.placeWords()).toBe('not-ready');
    const second = p.drawing.draw();
    void p.drawing.draw();
    await settle();
    expect(p.drawings.map((d) => d.scale)).toEqual([1, 2]);
    expect(p.spans()).toEqual(['ab', ' ', 'cd']);
    p.drawings[1].finish();
    await second;
    expect(p.spans()).toEqual(['ab cd']);
    expect(p.states).toEqual(['blank', 'drawing', 'drawn', 'ready', 'blank', 'drawing', 'drawn', 'ready']);
    expect(p.textReads()).toBe(2);
    expect(p.cleanup).not.toHaveBeenCalled();

    // Leaving the view gives back the canvas and the text layer, and PDF.js's data for the page.
    p.drawing.update(null);
    expect([p.canvas.width, p.spans(), p.drawing.placeWords()]).toEqual([0, [], 'not-ready']);
    expect(p.cleanup).toHaveBeenCalledOnce();
  });
});

describe('nextPlaceStep', () => {
  const limits = { placeStepMs: 20, placeStepMin: 20, placeStepMax: 1000 };
  it.each([
    ['fits as many as the rate seen allows in the aim', 250, 250, 50, 100],
    ['keeps a step that took its aim', 250, 250, 20, 250],
    ['grows at most twofold after a quick step', 250, 250, 5, 500],
    ['grows after a step that took no measurable time', 250, 250, 0, 500],
    ['never passes the largest step', 800, 800, 1, 1000],
    ['never goes under the smallest step', 250, 250, 400, 20],
    ['judges by the spans changed, not the cap', 250, 40, 20, 40],
    ['keeps the step when nothing changed', 250, 0, 30, 250],
  ])('%s', (_, step, changed, took, next) => {
    expect(nextPlaceStep(step, changed, took, limits)).toBe(next);
  });
});
