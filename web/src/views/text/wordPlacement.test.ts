import { describe, expect, it, vi } from 'vitest';

// PDF.js's main module needs DOMMatrix as it loads, which jsdom lacks; only its
// operator codes are used here.
vi.hoisted(() => {
  (globalThis as { DOMMatrix?: unknown }).DOMMatrix ??= class {};
});

import { OPS } from 'pdfjs-dist';
import { placedGlyphs, placeWords, splitRuns, WordPlacement, type OperatorList, type PlacedGlyph, type TextRun } from './wordPlacement';
import { plainRun } from './runStyle';

const FONT = { fontMatrix: [0.001, 0, 0, 0.001, 0, 0] };
const fonts = (name: string) => (name === 'F1' ? FONT : null);

/** Glyphs of 500 units each (a space is a glyph too). */
const glyphs = (text: string) => [...text].map((c) => ({ unicode: c, width: 500, isSpace: c === ' ' }));

function list(...ops: [number, unknown[]][]): OperatorList {
  return { fnArray: ops.map((o) => o[0]), argsArray: ops.map((o) => o[1]) };
}

const starts = (placed: PlacedGlyph[]) => placed.map((g) => [g.text, ...g.start.map((v) => +v.toFixed(3))]);

describe('placedGlyphs', () => {
  it('follows the text matrix, line moves, TJ numbers and spacing', () => {
    const placed = placedGlyphs(
      list(
        [OPS.beginText, []],
        [OPS.setFont, ['F1', 10]],
        [OPS.setTextMatrix, [[1, 0, 0, 1, 100, 700]]],
        [OPS.showText, [[...glyphs('ab'), -1000, ...glyphs('c')]]],
        [OPS.moveText, [0, -12]],
        [OPS.setCharSpacing, [1]],
        [OPS.setWordSpacing, [3]],
        [OPS.showText, [glyphs('d e')]],
        [OPS.setHScale, [50]],
        [OPS.nextLine, []],
        [OPS.setLeading, [10]],
        [OPS.nextLine, []],
        [OPS.showText, [glyphs('fg')]],
        [OPS.endText, []],
      ),
      fonts,
    );
    expect(starts(placed)).toEqual([
      ['a', 100, 700],
      ['b', 105, 700],
      // -1000 thousandths of 10 pt move 10 pt on.
      ['c', 120, 700],
      ['d', 100, 688],
      // Character spacing after every glyph, word spacing after the space as well.
      [' ', 106, 688],
      ['e', 106 + 6 + 3, 688],
      // T* with no leading set stays on the line; then 10 pt down, half width.
      ['f', 100, 678],
      ['g', 100 + 3, 678],
    ]);
    expect(placed[0].end).toEqual([105, 700]);
  });

  it('applies the transformation matrix, form matrices, and restores them', () => {
    const placed = placedGlyphs(
      list(
        [OPS.setFont, ['F1', 10]],
        [OPS.save, []],
        [OPS.transform, [2, 0, 0, 2, 10, 20]],
        [OPS.paintFormXObjectBegin, [[1, 0, 0, 1, 5, 5], null]],
        [OPS.beginText, []],
        [OPS.showText, [glyphs('a')]],
        [OPS.endText, []],
        [OPS.paintFormXObjectEnd, []],
        [OPS.restore, []],
        [OPS.beginText, []],
        [OPS.showText, [glyphs('b')]],
        [OPS.beginAnnotation, []],
        [OPS.showText, [glyphs('c')]],
      ),
      fonts,
    );
    expect(starts(placed)).toEqual([
      ['a', 20, 30],
      ['b', 0, 0],
    ]);
    expect(placed[0].end).toEqual([30, 30]);
  });

  it('draws nothing in an unknown font, and leaves out vertical fonts', () => {
    const placed = placedGlyphs(
      list([OPS.beginText, []], [OPS.setFont, ['F9', 10]], [OPS.showText, [glyphs('a')]], [OPS.setFont, ['V', 10]], [OPS.showText, [glyphs('b')]]),
      (name) => (name === 'V' ? { ...FONT, vertical: true } : null),
    );
    expect(placed).toEqual([]);
  });
});

const BOX = { pageWidth: 600, pageHeight: 800, pageX: 0, pageY: 0 };

/** Glyphs at explicit x positions on the baseline y = 700 (page space), `width` each. */
function at(y: number, ...words: [string, number, number][]): PlacedGlyph[] {
  return words.flatMap(([text, x, width]) =>
    [...text].map((c, i) => ({ text: c, start: [x + i * width, y] as [number, number], end: [x + (i + 1) * width, y] as [number, number] })),
  );
}

const run = (str: string, x: number, y: number, width = 100): TextRun => ({ str, transform: [10, 0, 0, 10, x, y], width });

describe('splitRuns', () => {
  it('places each word where its glyphs are drawn and the gaps between them', () => {
    const pieces = splitRuns([run('the type, and', 100, 700)], at(700, ['the', 100, 5], ['type,', 130, 4], ['and', 170, 6]), BOX);
    expect(pieces).toEqual([
      [
        { text: 'the', from: 0, to: 15 },
        { text: ' ', from: 15, to: 30 },
        { text: 'type,', from: 30, to: 50 },
        { text: ' ', from: 50, to: 70 },
        { text: 'and', from: 70, to: 88 },
      ],
    ]);
  });

  it('matches runs in order, across ligatures and glyphs the text content leaves out', () => {
    const glyphsDrawn = [
      ...at(700, ['x', 50, 5]),
      { text: 'ﬁ', start: [100, 700] as [number, number], end: [110, 700] as [number, number] },
      ...at(700, ['ne', 110, 5]),
      ...at(680, ['ok', 100, 5]),
    ];
    const pieces = splitRuns([run('fine', 100, 700), run('ok', 100, 680)], glyphsDrawn, BOX);
    expect(pieces[0]).toEqual([{ text: 'fine', from: 0, to: 20 }]);
    expect(pieces[1]).toEqual([{ text: 'ok', from: 0, to: 10 }]);
  });

  it('keeps PDF.js layout for runs it cannot follow', () => {
    const pieces = splitRuns(
      [run('gone word', 100, 700), { ...run('abc', 100, 680), dir: 'rtl' }],
      at(700, ['word', 150, 5]),
      BOX,
    );
    expect(pieces).toEqual([null, null]);
  });

  it('measures along a turned run', () => {
    // A run going up the page (turned a quarter anticlockwise): page space y grows downwards.
    const up: TextRun = { str: 'ab cd', transform: [0, 10, -10, 0, 100, 100], width: 50 };
    const drawn = [
      { text: 'a', start: [100, 100] as [number, number], end: [100, 105] as [number, number] },
      { text: 'b', start: [100, 105] as [number, number], end: [100, 110] as [number, number] },
      { text: 'c', start: [100, 130] as [number, number], end: [100, 135] as [number, number] },
      { text: 'd', start: [100, 135] as [number, number], end: [100, 140] as [number, number] },
    ];
    expect(splitRuns([up], drawn, BOX)[0]!.map((p) => [p.from, p.to])).toEqual([
      [0, 10],
      [10, 30],
      [30, 40],
    ]);
  });
});

describe('placeWords', () => {
  it('replaces a run span by one span per piece, after the run start, keeping the line break', () => {
    const layer = document.createElement('div');
    const span = document.createElement('span');
    span.textContent = 'ab cd';
    span.style.left = '10%';
    span.style.top = '20%';
    span.style.fontFamily = 'serif';
    span.style.setProperty('--font-height', '10px');
    span.style.setProperty('--scale-x', '0.5');
    span.setAttribute('role', 'presentation');
    plainRun(span, { zoom: 2, minFontSize: 1 });
    layer.append(span, document.createElement('br'));
    document.body.replaceChildren(layer);
    placeWords(
      [span],
      [run('ab cd', 60, 640)],
      [
        [
          { text: 'ab', from: 0, to: 10 },
          { text: ' ', from: 10, to: 30 },
          { text: 'cd', from: 30, to: 40 },
        ],
      ],
      BOX,
    );
    const made = [...layer.children];
    expect(made.map((e) => e.tagName)).toEqual(['SPAN', 'SPAN', 'SPAN', 'BR']);
    expect(made.map((e) => e.textContent)).toEqual(['ab', ' ', 'cd', '']);
    expect(made.slice(0, 3).map((e) => (e as HTMLElement).style.left)).toEqual(['10%', '11.6667%', '15%']);
    expect((made[2] as HTMLElement).style.top).toBe('20%');
    expect(made[0].getAttribute('role')).toBe('presentation');
    // Each word keeps the run's font size, and its stretch where no width is measured (as here).
    expect(made.slice(0, 3).map((e) => [(e as HTMLElement).style.fontSize, (e as HTMLElement).style.transform])).toEqual(
      Array(3).fill(['20px', 'scaleX(0.5)']),
    );
  });

  it('ends a slice at most one measurement after its time is up, though each run is measured in a new size', () => {
    // Each first width in a new font size costs 5 ms of the slice's 8.
    let now = 0;
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
      () =>
        ({
          font: '',
          measureText: (text: string) => {
            now += 5;
            return { width: text.length * 10 };
          },
        }) as never,
    );
    const texts = ['ab', 'cd', 'ef', 'gh', 'ij'];
    const layer = document.createElement('div');
    const spans = texts.map((text, i) => {
      const span = document.createElement('span');
      span.textContent = text;
      span.style.left = '10%';
      span.style.top = `${10 + i}%`;
      span.style.fontFamily = 'serif';
      span.style.setProperty('--font-height', `${10 + i}px`);
      plainRun(span, { zoom: 1, minFontSize: 1 });
      return span;
    });
    layer.append(...spans);
    document.body.replaceChildren(layer);
    const placement = new WordPlacement({
      spans,
      runs: texts.map((text, i) => run(text, 60, 700 - 10 * i)),
      pieces: texts.map((text) => [{ text, from: 0, to: 10 }]),
      box: BOX,
    });
    const slices: number[] = [];
    while (!placement.done && slices.length < 20) {
      const from = now;
      placement.run(() => now < from + 8);
      slices.push(now - from);
    }
    expect(placement.done).toBe(true);
    expect(Math.max(...slices)).toBeLessThanOrEqual(8 + 5);
    vi.restoreAllMocks();
  });
});
