import type { NormRect } from '../../store';
import { fromUpright, normaliseClientRects, toUpright, type FrameBox } from '../frame';

// Word operations over the web view's document: the caret under a point, the
// whole word there, the span between two words, the selection, and the boxes
// of a selection merged one per text line. None of them keeps state.

/** Code units that separate words; every other code unit belongs to a word. */
export function isWhiteSpace(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

interface CaretDocument {
  caretRangeFromPoint?: (x: number, y: number) => Range | null;
  caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
  createRange(): Range;
}

/** A collapsed range at the caret position under a client point, or null. */
export function caretRangeAt(x: number, y: number, doc: Document = document): Range | null {
  const d = doc as unknown as CaretDocument;
  if (typeof d.caretRangeFromPoint === 'function') return d.caretRangeFromPoint(x, y) ?? null;
  if (typeof d.caretPositionFromPoint === 'function') {
    const position = d.caretPositionFromPoint(x, y);
    if (!position) return null;
    const range = d.createRange();
    range.setStart(position.offsetNode, position.offset);
    range.collapse(true);
    return range;
  }
  return null;
}

/** The word of one text node around an offset, as [start, end); start === end when there is none. */
export function wordBounds(text: string, offset: number): [number, number] {
  let start = offset;
  let end = offset;
  while (start > 0 && !isWhiteSpace(text.charCodeAt(start - 1))) start--;
  while (end < text.length && !isWhiteSpace(text.charCodeAt(end))) end++;
  return [start, end];
}

/** A new range over the whole word under a client point inside `container`, or null. */
export function wordRangeAt(x: number, y: number, container: Node): Range | null {
  const doc = container.ownerDocument ?? document;
  const caret = caretRangeAt(x, y, doc);
  if (!caret) return null;
  const node = caret.startContainer;
  if (!container.contains(node)) return null;
  if (node.nodeType !== Node.TEXT_NODE) return null;
  const text = node.nodeValue ?? '';
  if (text.length === 0) return null;
  const [start, end] = wordBounds(text, caret.startOffset);
  if (start === end) return null;
  const range = doc.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  return range;
}

/** A new range from the earlier word's start to the later word's end, in document order. */
export function spanRanges(anchor: Range, current: Range): Range {
  const range = anchor.cloneRange();
  if (anchor.compareBoundaryPoints(Range.START_TO_START, current) <= 0) {
    range.setEnd(current.endContainer, current.endOffset);
  } else {
    range.setStart(current.startContainer, current.startOffset);
    range.setEnd(anchor.endContainer, anchor.endOffset);
  }
  return range;
}

/** Makes the range the document selection's only range. */
export function selectRange(range: Range, win: Window = window): void {
  const selection = win.getSelection();
  if (!selection) return;
  selection.removeAllRanges();
  selection.addRange(range);
}

const centre = (r: NormRect) => r.y + r.height / 2;

/**
 * The widest gap, as a share of the line's height, over which two boxes of one line
 * still merge: about a word space. A column's gutter is wider, so a selection that runs
 * from one column into the next keeps a box in each.
 */
export const WORD_GAP = 0.5;

interface Edges {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The widest white space, as a share of its own height, that a line's box still covers.
 * A justified line stretches its word spaces to half an em or so, seldom to a whole one;
 * a column's gutter is wider. Where a page's lines run on from one column into the next,
 * the text layer holds the gutter as one wide space, which this keeps out of the boxes.
 */
export const WIDEST_SPACE = 1;

/** A rectangle of a selection; `space` marks one that covers white space only. */
export interface LineRect extends NormRect {
  space?: boolean;
}

const edges = (r: NormRect): Edges => ({ left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height });
const box = (e: Edges): NormRect => ({ x: e.left, y: e.top, width: e.right - e.left, height: e.bottom - e.top });

/** The boxes of one line, left to right, joined where they touch or lie at most a word space apart. */
function joinAlong(members: readonly NormRect[], aspect: number): Edges[] {
  const sorted = [...members].sort((a, b) => a.x - b.x);
  const joined: Edges[] = [];
  let open = edges(sorted[0]);
  let lastHeight = sorted[0].height;
  for (const r of sorted.slice(1)) {
    const gap = (r.x - open.right) * aspect;
    if (gap <= WORD_GAP * Math.min(lastHeight, r.height)) {
      open = { left: open.left, top: Math.min(open.top, r.y), right: Math.max(open.right, r.x + r.width), bottom: Math.max(open.bottom, r.y + r.height) };
    } else {
      joined.push(open);
      open = edges(r);
    }
    lastHeight = r.height;
  }
  joined.push(open);
  return joined;
}

/** Two boxes share some area (a box of no height or width shares none). */
const overlaps = (a: Edges, b: Edges) =>
  Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);

/**
 * Takes the overlaps out of boxes of different lines, so that no part of the page is
 * painted twice: two lines that overlap in height meet half way through the overlap;
 * a box that lies within another's height keeps only what sticks out at its sides.
 */
function separate(boxes: Edges[]): Edges[] {
  const result = boxes.map((b) => ({ ...b }));
  for (let i = 0; i < result.length; i++) {
    for (let j = i + 1; j < result.length; j++) {
      const a = result[i];
      const b = result[j];
      if (!overlaps(a, b)) continue;
      const [upper, lower] = a.top <= b.top ? [a, b] : [b, a];
      if (lower.bottom > upper.bottom) {
        const middle = (lower.top + upper.bottom) / 2;
        upper.bottom = middle;
        lower.top = middle;
        continue;
      }
      // `lower` lies within `upper`'s height: what of it sticks out on either side stays.
      const pieces: Edges[] = [];
      if (lower.left < upper.left) pieces.push({ ...lower, right: upper.left });
      if (lower.right > upper.right) pieces.push({ ...lower, left: upper.right });
      const at = result.indexOf(lower);
      result.splice(at, 1, ...pieces);
      // Start over from the changed list: a piece may still overlap a later box.
      return separate(result);
    }
  }
  return result;
}

/**
 * One box per run of text on a line: boxes whose vertical centres are close form a
 * line, and on a line they merge where they touch or lie at most about a word space
 * apart. White space wider than `WIDEST_SPACE` times its height is left out first, so
 * no box covers it. The boxes that come out never overlap. Lines come in order of their
 * first box's top, a line's boxes left to right. `aspect` is the width of the frame the
 * boxes are fractions of, divided by its height, so that gaps compare with heights.
 */
export function mergeLineRects(rects: readonly LineRect[], aspect = 1): NormRect[] {
  const kept = rects
    .filter((r) => !r.space || r.width * aspect <= WIDEST_SPACE * r.height)
    .map(({ x, y, width, height }) => ({ x, y, width, height }));
  if (kept.length <= 1) return kept;
  const sorted = kept.sort((a, b) => a.y - b.y || a.x - b.x);
  const lines: NormRect[][] = [];
  let line: NormRect[] = [sorted[0]];
  for (const r of sorted.slice(1)) {
    const p = line[line.length - 1];
    if (Math.abs(centre(p) - centre(r)) < 0.5 * Math.min(p.height, r.height)) {
      line.push(r);
    } else {
      lines.push(line);
      line = [r];
    }
  }
  lines.push(line);
  return separate(lines.flatMap((members) => joinAlong(members, aspect))).map(box);
}

/** A piece of a selection as the web view lays it out; `space` marks white space. */
export interface TextPiece {
  rect: DOMRectReadOnly;
  space: boolean;
}

/**
 * The client rectangles of the text a range covers, one piece per word and per run of
 * white space of each text node, so that white space can be told from words whatever
 * the runs of the text layer hold. Elements count for nothing: their boxes are not the
 * text's (a part of a large text layer covers the whole page).
 */
export function textPieces(range: Range): TextPiece[] {
  const root = range.commonAncestorContainer;
  const doc = root.ownerDocument ?? document;
  const nodes: Node[] = [];
  if (root.nodeType === Node.TEXT_NODE) {
    nodes.push(root);
  } else {
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (range.intersectsNode(node)) nodes.push(node);
    }
  }
  const pieces: TextPiece[] = [];
  const part = doc.createRange();
  for (const node of nodes) {
    const text = node.nodeValue ?? '';
    const start = node === range.startContainer ? range.startOffset : 0;
    const end = node === range.endContainer ? range.endOffset : text.length;
    for (let from = start; from < end; ) {
      const space = isWhiteSpace(text.charCodeAt(from));
      let to = from + 1;
      while (to < end && isWhiteSpace(text.charCodeAt(to)) === space) to++;
      part.setStart(node, from);
      part.setEnd(node, to);
      for (const rect of part.getClientRects()) pieces.push({ rect, space });
      from = to;
    }
  }
  return pieces;
}

/**
 * The boxes a selection leaves on a page, one per run of text on a line (see
 * mergeLineRects), as fractions of the page's frame. Lines are found along the text as
 * it runs, which on a page turned by `rotation` is down or up the frame.
 */
export function selectionBoxes(range: Range, frame: FrameBox, rotation: number): NormRect[] {
  // The upright page's width over its height, so that gaps along a line compare with its height.
  const aspect = rotation % 180 === 0 ? frame.width / frame.height : frame.height / frame.width;
  const upright: LineRect[] = [];
  for (const { rect, space } of textPieces(range)) {
    for (const r of normaliseClientRects([rect], frame)) upright.push({ ...toUpright(r, rotation), space });
  }
  return mergeLineRects(upright, aspect).map((r) => fromUpright(r, rotation));
}

/** Hyphens that end a line inside a hyphenated word. */
const LINE_END_HYPHENS = /[-\u00ad\u2010]$/u;

/**
 * The text of consecutive lines as one quote: each line end counts as one space,
 * except where a side already has white space there or the line ends in a hyphen
 * (the hyphen stays as printed and the word runs on).
 */
export function joinLines(lines: readonly string[]): string {
  let text = '';
  lines.forEach((line, i) => {
    if (i > 0 && text !== '' && line !== '') {
      const last = text.charCodeAt(text.length - 1);
      if (!isWhiteSpace(last) && !isWhiteSpace(line.charCodeAt(0)) && !LINE_END_HYPHENS.test(text)) text += ' ';
    }
    text += line;
  });
  return text;
}

/**
 * The text a range covers, a line-break element between two pieces of text counting
 * as a line end (see joinLines).
 */
export function selectedText(range: Range): string {
  const root = range.commonAncestorContainer;
  const doc = root.ownerDocument ?? document;
  if (root.nodeType === Node.TEXT_NODE) return range.toString();
  const lines: string[] = [''];
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let node: Node | null = walker.nextNode(); node; node = walker.nextNode()) {
    if (!range.intersectsNode(node)) continue;
    if (node.nodeType === Node.TEXT_NODE) {
      const value = node.nodeValue ?? '';
      const start = node === range.startContainer ? range.startOffset : 0;
      const end = node === range.endContainer ? range.endOffset : value.length;
      lines[lines.length - 1] += value.slice(start, end);
    } else if ((node as Element).tagName === 'BR') {
      lines.push('');
    }
  }
  return joinLines(lines);
}
