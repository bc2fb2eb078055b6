import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NormRect } from '../../store';
import {
  caretRangeAt,
  isWhiteSpace,
  joinLines,
  mergeLineRects,
  selectedText,
  selectionBoxes,
  selectRange,
  spanRanges,
  textPieces,
  wordBounds,
  wordRangeAt,
  type LineRect,
} from './words';

// jsdom has no caret facility: each test installs the one it needs on the document.
interface CaretDoc {
  caretRangeFromPoint?: (x: number, y: number) => Range | null;
  caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
}
const doc = document as unknown as CaretDoc;

afterEach(() => {
  delete doc.caretRangeFromPoint;
  delete doc.caretPositionFromPoint;
  document.body.replaceChildren();
});

function collapsedAt(node: Node, offset: number): Range {
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  return range;
}

/** A text layer of spans, one text node each, as PDF.js builds it. */
function textLayer(...runs: string[]) {
  const layer = document.createElement('div');
  layer.className = 'pdf-text-layer';
  const nodes = runs.map((run) => {
    const span = document.createElement('span');
    span.textContent = run;
    layer.append(span, document.createElement('br'));
    return span.firstChild as Text;
  });
  document.body.append(layer);
  return { layer, nodes };
}

/** Makes the caret facility answer (node, offset) for every point. */
function caretAt(node: Node, offset: number) {
  doc.caretRangeFromPoint = () => collapsedAt(node, offset);
}

describe('caretRangeAt', () => {
  it('asks caretRangeFromPoint first', () => {
    const { nodes } = textLayer('alpha');
    const fromPoint = vi.fn(() => collapsedAt(nodes[0], 2));
    doc.caretRangeFromPoint = fromPoint;
    doc.caretPositionFromPoint = vi.fn(() => null);
    expect(caretRangeAt(10, 20)?.startOffset).toBe(2);
    expect(fromPoint).toHaveBeenCalledWith(10, 20);
    expect(doc.caretPositionFromPoint).not.toHaveBeenCalled();
  });

  it('makes a collapsed range from caretPositionFromPoint', () => {
    const { nodes } = textLayer('alpha');
    doc.caretPositionFromPoint = () => ({ offsetNode: nodes[0], offset: 3 });
    const range = caretRangeAt(1, 1)!;
    expect([range.startContainer, range.startOffset, range.collapsed]).toEqual([nodes[0], 3, true]);
  });

  it.each([
    ['caretRangeFromPoint', () => (doc.caretRangeFromPoint = () => null)],
    ['caretPositionFromPoint', () => (doc.caretPositionFromPoint = () => null)],
    ['no caret facility', () => {}],
  ])('gives null where %s finds nothing', (_name, install) => {
    install();
    expect(caretRangeAt(1, 1)).toBeNull();
  });
});

describe('wordBounds and white space', () => {
  it.each([
    ['alpha beta', 0, 'alpha'],
    ['alpha beta', 3, 'alpha'],
    ['alpha beta', 5, 'alpha'],
    ['alpha beta', 6, 'beta'],
    ['alpha beta', 10, 'beta'],
    ['alpha  beta', 6, ''],
    ['   ', 1, ''],
    ['(see p.12, above)', 6, 'p.12,'],
    ['(see p.12, above)', 0, '(see'],
    ['(see p.12, above)', 17, 'above)'],
    ['one\u00a0two', 1, 'one'],
    ['one\u200btwo', 1, 'one\u200btwo'],
    ['tab\tsep', 4, 'sep'],
    ['ideo\u3000graphic', 2, 'ideo'],
    ['\ud83d\ude00smile', 1, '\ud83d\ude00smile'],
  ])('%j at %i gives %j', (text, offset, word) => {
    const [start, end] = wordBounds(text, offset);
    expect(text.slice(start, end)).toBe(word);
  });

  it('counts exactly the separating code units as white space', () => {
    const spaces = [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff];
    const words = [0x85, 0x200b, 0x41, 0x2e, 0x1fff, 0x200c, 0xd83d];
    expect(spaces.filter((c) => !isWhiteSpace(c))).toEqual([]);
    expect(words.filter((c) => isWhiteSpace(c))).toEqual([]);
  });
});

describe('wordRangeAt', () => {
  it('takes the whole word around the caret inside the container', () => {
    const { layer, nodes } = textLayer('alpha beta', 'gamma');
    caretAt(nodes[0], 7);
    const range = wordRangeAt(0, 0, layer)!;
    expect(range.toString()).toBe('beta');
    expect([range.startContainer, range.startOffset, range.endOffset]).toEqual([nodes[0], 6, 10]);
  });

  it('stops at the text node: a word split over two runs gives the part under the point', () => {
    const { layer, nodes } = textLayer('hyphen', 'ated');
    caretAt(nodes[1], 1);
    expect(wordRangeAt(0, 0, layer)?.toString()).toBe('ated');
  });

  it.each([
    ['a caret between two spaces', (t: Text[]) => collapsedAt(t[0], 6), 'alpha  beta'],
    ['an empty text node', () => collapsedAt(emptyText(), 0), 'alpha'],
    ['a caret in an element', (_t: Text[], layer: HTMLElement) => collapsedAt(layer, 1), 'alpha'],
    ['a caret in another page', () => collapsedAt(otherPage(), 1), 'alpha'],
    ['no caret at all', () => null, 'alpha'],
  ])('gives null for %s', (_name, caret, text) => {
    const { layer, nodes } = textLayer(text);
    const range = caret(nodes, layer);
    doc.caretRangeFromPoint = () => range;
    expect(wordRangeAt(0, 0, layer)).toBeNull();
  });

  it('gives null without any caret facility', () => {
    const { layer } = textLayer('alpha');
    expect(wordRangeAt(0, 0, layer)).toBeNull();
  });
});

function emptyText(): Text {
  const span = document.createElement('span');
  const node = document.createTextNode('');
  span.append(node);
  document.querySelector('.pdf-text-layer')!.append(span);
  return node;
}

function otherPage(): Text {
  const other = document.createElement('div');
  other.textContent = 'elsewhere words';
  document.body.append(other);
  return other.firstChild as Text;
}

describe('spanRanges', () => {
  function word(node: Text, start: number, end: number) {
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    return range;
  }

  it.each([
    ['forwards over two runs', [0, 0, 5], [1, 6, 11], 'alpha betagamma delta'],
    ['backwards: from the earlier word to the anchor', [1, 0, 5], [0, 6, 10], 'betagamma'],
    ['the same word', [0, 6, 10], [0, 6, 10], 'beta'],
  ])('%s', (_name, [an, as, ae], [cn, cs, ce], text) => {
    const { nodes } = textLayer('alpha beta', 'gamma delta');
    const anchor = word(nodes[an], as, ae);
    const current = word(nodes[cn], cs, ce);
    const anchorBefore = anchor.cloneRange();
    expect(spanRanges(anchor, current).toString()).toBe(text);
    // The arguments are left as they were.
    expect(anchor.compareBoundaryPoints(Range.START_TO_START, anchorBefore)).toBe(0);
    expect(anchor.compareBoundaryPoints(Range.END_TO_END, anchorBefore)).toBe(0);
  });
});

describe('selectRange', () => {
  it('replaces the selection with the range', () => {
    const { nodes } = textLayer('alpha beta');
    const first = document.createRange();
    first.selectNodeContents(nodes[0]);
    window.getSelection()!.addRange(first);
    const range = document.createRange();
    range.setStart(nodes[0], 6);
    range.setEnd(nodes[0], 10);
    selectRange(range);
    const selection = window.getSelection()!;
    expect(selection.rangeCount).toBe(1);
    expect(selection.toString()).toBe('beta');
  });

  it('does nothing where the window has no selection', () => {
    const range = document.createRange();
    expect(() => selectRange(range, { getSelection: () => null } as unknown as Window)).not.toThrow();
  });
});

describe('mergeLineRects', () => {
  const r = (x: number, y: number, width: number, height: number): NormRect => ({ x, y, width, height });
  const a = r(0.1, 0.1, 0.2, 0.02);
  const b = r(0.305, 0.101, 0.2, 0.02);
  const c = r(0.1, 0.13, 0.3, 0.02);

  const close = (rects: NormRect[]) => rects.map(({ x, y, width, height }) => [x, y, width, height].map((v) => +v.toFixed(6)));

  it.each([
    ['a, b, c', [a, b, c]],
    ['c, b, a', [c, b, a]],
    ['b, c, a', [b, c, a]],
  ])('merges two lines whatever the input order (%s)', (_name, input) => {
    expect(close(mergeLineRects(input))).toEqual([
      [0.1, 0.1, 0.405, 0.021],
      [0.1, 0.13, 0.3, 0.02],
    ]);
  });

  // A Letter page: gaps across are measured against heights down the page.
  const letter = 612 / 792;
  it.each([
    ['boxes that touch', [r(0.1, 0.1, 0.2, 0.02), r(0.3, 0.1, 0.2, 0.02)], letter, [[0.1, 0.1, 0.4, 0.02]]],
    ['boxes a word space apart', [r(0.1, 0.1, 0.2, 0.02), r(0.31, 0.1, 0.2, 0.02)], letter, [[0.1, 0.1, 0.41, 0.02]]],
    [
      'two columns across their gutter',
      [r(0.1, 0.1, 0.35, 0.02), r(0.5, 0.1, 0.35, 0.02)],
      letter,
      [
        [0.1, 0.1, 0.35, 0.02],
        [0.5, 0.1, 0.35, 0.02],
      ],
    ],
    [
      'a gap that is a word space on a tall page but not on a wide one',
      [r(0.1, 0.1, 0.2, 0.02), r(0.315, 0.1, 0.2, 0.02)],
      2,
      [
        [0.1, 0.1, 0.2, 0.02],
        [0.315, 0.1, 0.2, 0.02],
      ],
    ],
    [
      'overlapping boxes of one line',
      [r(0.1, 0.1, 0.2, 0.02), r(0.25, 0.1, 0.2, 0.02), r(0.2, 0.1, 0.05, 0.02)],
      letter,
      [[0.1, 0.1, 0.35, 0.02]],
    ],
    [
      'lines that overlap in height, meeting half way',
      [r(0.1, 0.1, 0.3, 0.03), r(0.1, 0.125, 0.3, 0.03)],
      letter,
      [
        [0.1, 0.1, 0.3, 0.0275],
        [0.1, 0.1275, 0.3, 0.0275],
      ],
    ],
    [
      'a small box within a line\'s height, sticking out at the right',
      [r(0.1, 0.1, 0.4, 0.04), r(0.45, 0.1, 0.1, 0.01)],
      letter,
      [
        [0.1, 0.1, 0.4, 0.04],
        [0.5, 0.1, 0.05, 0.01],
      ],
    ],
    ['a small box wholly inside a line\'s box', [r(0.1, 0.1, 0.4, 0.04), r(0.2, 0.1, 0.1, 0.01)], letter, [[0.1, 0.1, 0.4, 0.04]]],
  ])('%s', (_name, input, aspect, expected) => {
    expect(close(mergeLineRects(input, aspect))).toEqual(expected);
  });

  it('never gives two boxes that overlap, for a drag over two columns of tight lines', () => {
    const rects: NormRect[] = [];
    for (let line = 0; line < 6; line++) {
      const y = 0.1 + line * 0.018;
      rects.push(r(0.1, y, 0.18, 0.02), r(0.285, y + 0.0005, 0.16, 0.02), r(0.52, y, 0.36, 0.02));
    }
    const merged = mergeLineRects(rects, letter);
    expect(merged).toHaveLength(12);
    for (const [i, p] of merged.entries()) {
      expect(p.x + p.width <= 0.5 || p.x >= 0.5, `box ${i} crosses the gutter`).toBe(true);
      for (const q of merged.slice(i + 1)) {
        const overlap = p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height;
        expect(overlap, `${JSON.stringify(p)} and ${JSON.stringify(q)}`).toBe(false);
      }
    }
  });

  it.each([
    ['centres exactly half the smaller height apart', [r(0, 0, 1, 2), r(0, 1, 1, 2)], 2],
    ['centres just under half apart', [r(0, 0, 1, 2), r(0, 0.999, 1, 2)], 1],
    ['a zero-height rectangle', [r(0, 0.5, 1, 0), r(0, 0, 1, 1)], 2],
    ['a chain, each close to the one before', [r(0, 0, 1, 1), r(0, 0.4, 1, 1), r(0, 0.8, 1, 1)], 1],
    ['the same rectangle twice', [r(0, 0, 1, 1), r(0, 0, 1, 1)], 1],
  ])('%s', (_name, input, lines) => {
    expect(mergeLineRects(input)).toHaveLength(lines);
  });

  // White space, as the text layer lays it out between the words of a line.
  const space = (x: number, y: number, width: number, height: number): LineRect => ({ ...r(x, y, width, height), space: true });
  it.each([
    [
      'a gutter held as one space as wide as itself, between the halves of a line',
      [r(0.1, 0.1, 0.35, 0.02), space(0.45, 0.1, 0.05, 0.02), r(0.5, 0.1, 0.35, 0.02)],
      letter,
      [
        [0.1, 0.1, 0.35, 0.02],
        [0.5, 0.1, 0.35, 0.02],
      ],
    ],
    [
      'a justified line\'s word spaces, stretched to nearly the line\'s height',
      [r(0.1, 0.1, 0.1, 0.02), space(0.2, 0.1, 0.025, 0.02), r(0.225, 0.1, 0.1, 0.02), space(0.325, 0.1, 0.02, 0.02), r(0.345, 0.1, 0.1, 0.02)],
      letter,
      [[0.1, 0.1, 0.345, 0.02]],
    ],
    [
      'a space as wide as its height on a tall page, twice as wide on a wide one',
      [r(0.1, 0.1, 0.1, 0.02), space(0.2, 0.1, 0.025, 0.02), r(0.225, 0.1, 0.1, 0.02)],
      2,
      [
        [0.1, 0.1, 0.1, 0.02],
        [0.225, 0.1, 0.1, 0.02],
      ],
    ],
    ['a word as wide as a gutter is still a word', [r(0.1, 0.1, 0.35, 0.02), r(0.45, 0.1, 0.05, 0.02)], letter, [[0.1, 0.1, 0.4, 0.02]]],
    ['a wide space alone leaves nothing', [space(0.45, 0.1, 0.05, 0.02)], letter, []],
  ])('%s', (_name, input, aspect, expected) => {
    expect(close(mergeLineRects(input, aspect))).toEqual(expected);
  });

  it('gives plain boxes, without the mark of white space', () => {
    expect(mergeLineRects([{ ...r(0.1, 0.1, 0.01, 0.02), space: true }], letter)).toEqual([r(0.1, 0.1, 0.01, 0.02)]);
  });

  it('gives zero-height rectangles lines of their own', () => {
    expect(mergeLineRects([r(0, 0.5, 1, 0), r(0.2, 0.5, 1, 0)])).toEqual([r(0, 0.5, 1, 0), r(0.2, 0.5, 1, 0)]);
  });

  it.each([[[]], [[r(0.3, 0.2, 0.1, 0.05)]]])('returns %j unchanged', (input) => {
    expect(mergeLineRects(input)).toEqual(input);
  });

  it('does not change its argument', () => {
    const input = [c, a, b];
    mergeLineRects(input);
    expect(input).toEqual([c, a, b]);
  });
});

/**
 * A made-up layout for jsdom, which lays nothing out: each text node is a run on one
 * line, its characters `widths` pixels wide, along x from `x` (or down y from it, on a
 * page turned a quarter to the right, where the line lies at `y` from the frame's right).
 */
interface RunLayout {
  text: string;
  x: number;
  y: number;
  height: number;
  widths: number | number[];
}

function laidOutLayer(turned: boolean, ...runs: RunLayout[]) {
  const { layer, nodes } = textLayer(...runs.map((run) => run.text));
  const layout = new Map(nodes.map((node, i) => [node as Node, runs[i]]));
  const edge = (run: RunLayout, offset: number) => {
    let at = run.x;
    for (let i = 0; i < offset; i++) at += typeof run.widths === 'number' ? run.widths : run.widths[i];
    return at;
  };
  const rects = vi.fn(function (this: Range) {
    const run = layout.get(this.startContainer);
    if (!run || this.startContainer !== this.endContainer) throw new Error('the layout knows pieces of one run only');
    const from = edge(run, this.startOffset);
    const to = edge(run, this.endOffset);
    if (turned) return [{ left: FRAME.width - run.y - run.height, top: from, width: run.height, height: to - from }];
    return [{ left: from, top: run.y, width: to - from, height: run.height }];
  });
  Object.defineProperty(Range.prototype, 'getClientRects', { value: rects, configurable: true });
  return { layer, nodes };
}

const FRAME = { left: 0, top: 0, width: 600, height: 800 };

describe('the boxes of a selection', () => {
  afterEach(() => {
    delete (Range.prototype as Partial<Range>).getClientRects;
  });

  /** Ranges from (node i, offset) to (node j, offset). */
  function range(nodes: Text[], [i, from]: [number, number], [j, to]: [number, number]) {
    const r = document.createRange();
    r.setStart(nodes[i], from);
    r.setEnd(nodes[j], to);
    return r;
  }

  it('tells each word and each run of white space of the text nodes apart, and counts no element', () => {
    const { nodes } = laidOutLayer(false, { text: 'alpha  beta', x: 10, y: 20, height: 12, widths: 5 }, { text: ' gamma', x: 100, y: 20, height: 12, widths: 5 });
    const pieces = textPieces(range(nodes, [0, 2], [1, 3]));
    expect(pieces.map((p) => [p.space, p.rect.left, p.rect.width])).toEqual([
      [false, 20, 15],
      [true, 35, 10],
      [false, 45, 20],
      [true, 100, 5],
      [false, 105, 10],
    ]);
  });

  // Two lines written across both columns, each as PDF.js gives them: the left half, one
  // space reaching over the rest of the left column and the gutter to 330 px, the right half.
  const acrossColumns = (gutterRun: boolean): RunLayout[] =>
    [100, 120].flatMap((y): RunLayout[] =>
      gutterRun
        ? [
            { text: 'alpha beta', x: 50, y, height: 12, widths: 6 },
            { text: ' ', x: 110, y, height: 12, widths: 220 },
            { text: 'gamma delta', x: 330, y, height: 12, widths: 6 },
          ]
        : // A run the word placement could not follow: the gutter is white space inside it.
          [{ text: 'alpha beta gamma delta', x: 50, y, height: 12, widths: [...Array<number>(10).fill(6), 220, ...Array<number>(11).fill(6)] }],
    );
  const px = (b: NormRect) => [b.x * FRAME.width, b.y * FRAME.height, b.width * FRAME.width, b.height * FRAME.height].map((v) => +v.toFixed(3));

  it.each([
    ['the gutter as a run of its own', true, [0, 6] as [number, number], [5, 5] as [number, number]],
    ['the gutter inside one run', false, [0, 6] as [number, number], [1, 16] as [number, number]],
  ])('a drag from the left column of one line to the right column of the next crosses no gutter: %s', (_name, gutterRun, from, to) => {
    const { nodes } = laidOutLayer(false, ...acrossColumns(gutterRun));
    expect(selectionBoxes(range(nodes, from, to), FRAME, 0).map(px)).toEqual([
      [86, 100, 24, 12],
      [330, 100, 66, 12],
      [50, 120, 60, 12],
      [330, 120, 30, 12],
    ]);
  });

  it('measures white space along the line on a turned page', () => {
    // Down the frame: a word space of 10 px on lines 12 px high; the gutter 60 px.
    const { nodes } = laidOutLayer(
      true,
      { text: 'alpha beta', x: 50, y: 100, height: 12, widths: [5, 5, 5, 5, 5, 10, 5, 5, 5, 5] },
      { text: ' ', x: 105, y: 100, height: 12, widths: 60 },
      { text: 'gamma', x: 165, y: 100, height: 12, widths: 5 },
    );
    const boxes = selectionBoxes(range(nodes, [0, 0], [2, 5]), FRAME, 90);
    expect(boxes.map(px)).toEqual([
      [488, 50, 12, 55],
      [488, 165, 12, 25],
    ]);
  });
});

describe('the text of a selection over several lines', () => {
  it.each([
    ['a line end is one space', ['the type, and,', 'for example'], 'the type, and, for example'],
    ['three lines', ['one', 'two', 'three'], 'one two three'],
    ['white space already at the end', ['and, ', 'for'], 'and, for'],
    ['white space already at the start', ['and,', ' for'], 'and, for'],
    ['a hyphenated word stays as printed', ['the exam-', 'ple shows'], 'the exam-ple shows'],
    ['a soft hyphen too', ['exam\u00ad', 'ple'], 'exam\u00adple'],
    ['an empty piece adds nothing', ['', 'word', ''], 'word'],
    ['one line', ['alone'], 'alone'],
  ])('%s', (_, lines, text) => {
    expect(joinLines(lines)).toBe(text);
  });

  it('counts the line breaks between the runs a range covers', () => {
    const { layer, nodes } = textLayer('the type, and,', 'for example', 'of text');
    const range = document.createRange();
    range.setStart(nodes[0], 4);
    range.setEnd(nodes[2], 2);
    expect(selectedText(range)).toBe('type, and, for example of');
    // Within one run, nothing is added.
    range.setStart(nodes[1], 0);
    range.setEnd(nodes[1], 3);
    expect(selectedText(range)).toBe('for');
    // Runs on one line (no break between them) are joined as they stand.
    const span = document.createElement('span');
    span.textContent = ' more';
    nodes[0].parentElement!.after(span);
    range.setStart(nodes[0], 10);
    range.setEnd(span.firstChild!, 5);
    expect(selectedText(range)).toBe('and, more');
    expect(layer.contains(span)).toBe(true);
  });
});
