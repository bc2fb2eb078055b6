import { clippedText, TITLE_CHARS, type Annotation, type NormRect, type Stroke } from '../store';

// Marks made on a PDF page and how its stored marks are shown. Geometry is
// always in fractions of the page frame, so nothing here depends on the zoom.

/** The smallest region, as a fraction of the frame, in either direction. */
export const MIN_REGION = 0.005;

interface MarkBase {
  filePath: string;
  page: number;
  color: string;
}

function newMark(base: MarkBase): Pick<Annotation, 'id' | 'filePath' | 'page' | 'color' | 'note' | 'createdAt' | 'updatedAt'> {
  const now = new Date().toISOString();
  return {
    id: crypto.randomUUID(),
    filePath: base.filePath,
    page: base.page,
    color: base.color,
    note: '',
    createdAt: now,
    updatedAt: now,
  };
}

export function highlightMark(base: MarkBase, opacity: number, rects: NormRect[], selectedText: string): Annotation {
  return { ...newMark(base), type: 'highlight', opacity, rects, selectedText };
}

export function regionMark(base: MarkBase, region: NormRect): Annotation {
  return { ...newMark(base), type: 'region', opacity: 1, region };
}

export function inkMark(base: MarkBase, opacity: number, stroke: Stroke): Annotation {
  return { ...newMark(base), type: 'draw', opacity, stroke };
}

export interface Point {
  x: number;
  y: number;
}

/** The box spanned by two frame points: the smaller corner and absolute sizes. */
export function spanBox(start: Point, current: Point): NormRect {
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    width: Math.abs(current.x - start.x),
    height: Math.abs(current.y - start.y),
  };
}

/** A region drag big enough to make a mark. */
export function isRegionLargeEnough(box: NormRect): boolean {
  return box.width >= MIN_REGION && box.height >= MIN_REGION;
}

export interface FrameBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A client point as a fraction of the frame; not clamped. */
export function framePoint(clientX: number, clientY: number, frame: FrameBox): Point {
  return { x: (clientX - frame.left) / frame.width, y: (clientY - frame.top) / frame.height };
}

/**
 * A selection's client rectangles as fractions of the frame. Rectangles of one
 * CSS pixel or less in either direction (line ends, empty elements) are left out.
 */
export function normaliseClientRects(rects: Iterable<FrameBox>, frame: FrameBox): NormRect[] {
  const out: NormRect[] = [];
  for (const r of rects) {
    if (!(r.width > 1 && r.height > 1)) continue;
    out.push({
      x: (r.left - frame.left) / frame.width,
      y: (r.top - frame.top) / frame.height,
      width: r.width / frame.width,
      height: r.height / frame.height,
    });
  }
  return out;
}

export function highlightTitle(mark: Annotation): string {
  return clippedText(mark.note || mark.selectedText || 'Highlight', TITLE_CHARS);
}

export function regionTitle(mark: Annotation): string {
  return clippedText(mark.note || 'Region', TITLE_CHARS);
}

export function inkTitle(mark: Annotation): string {
  return clippedText(mark.note || 'Paint mark', TITLE_CHARS);
}

/** A fraction of the frame as a CSS percentage, not rounded. */
export const percent = (value: number) => `${value * 100}%`;

export interface PageMarks {
  highlights: Annotation[];
  regions: Annotation[];
  ink: Annotation[];
}

/** One page's marks by layer, in list order; marks without their geometry are left out of the boxes. */
export function marksOfPage(annotations: readonly Annotation[], page: number): PageMarks {
  const marks: PageMarks = { highlights: [], regions: [], ink: [] };
  for (const mark of annotations) {
    if (mark.page !== page) continue;
    if (mark.type === 'highlight') {
      if (mark.rects) marks.highlights.push(mark);
    } else if (mark.type === 'region') {
      if (mark.region) marks.regions.push(mark);
    } else if (mark.type === 'draw') {
      marks.ink.push(mark);
    }
  }
  return marks;
}

/** A file's marks sorted to their pages, each page's in list order. */
export interface PageGroups {
  readonly pages: ReadonlyMap<number, Annotation[]>;
  /** The page of each mark, by id. */
  readonly pageOf: ReadonlyMap<string, number>;
}

const sameMark = (a: Annotation, b: Annotation) => a === b || JSON.stringify(a) === JSON.stringify(b);

/**
 * Sorts the marks to their pages in one pass. A page whose marks are the same as in
 * `previous` (the same records, or records read again with the same contents) keeps
 * the previous list itself, so that a page can tell from the list alone that nothing
 * it shows changed.
 */
export function groupByPage(annotations: readonly Annotation[], previous: PageGroups | null): PageGroups {
  const pages = new Map<number, Annotation[]>();
  const pageOf = new Map<string, number>();
  for (const mark of annotations) {
    let list = pages.get(mark.page);
    if (!list) {
      list = [];
      pages.set(mark.page, list);
    }
    list.push(mark);
    pageOf.set(mark.id, mark.page);
  }
  if (previous) {
    for (const [page, list] of pages) {
      const old = previous.pages.get(page);
      if (old && old.length === list.length && old.every((mark, i) => sameMark(mark, list[i]))) pages.set(page, old);
    }
  }
  return { pages, pageOf };
}

/**
 * A frame box in the page's own upright text space, for a page shown turned
 * clockwise by `rotation` degrees (0, 90, 180 or 270). Text lines run across
 * that space whatever the turn, so lines are merged there.
 */
export function toUpright(r: NormRect, rotation: number): NormRect {
  switch (((rotation % 360) + 360) % 360) {
    case 90:
      return { x: r.y, y: 1 - r.x - r.width, width: r.height, height: r.width };
    case 180:
      return { x: 1 - r.x - r.width, y: 1 - r.y - r.height, width: r.width, height: r.height };
    case 270:
      return { x: 1 - r.y - r.height, y: r.x, width: r.height, height: r.width };
    default:
      return r;
  }
}

/** The inverse of `toUpright`: a box of the upright text space back in the frame. */
export function fromUpright(r: NormRect, rotation: number): NormRect {
  switch (((rotation % 360) + 360) % 360) {
    case 90:
      return { x: 1 - r.y - r.height, y: r.x, width: r.height, height: r.width };
    case 180:
      return { x: 1 - r.x - r.width, y: 1 - r.y - r.height, width: r.width, height: r.height };
    case 270:
      return { x: r.y, y: 1 - r.x - r.width, width: r.height, height: r.width };
    default:
      return r;
  }
}
