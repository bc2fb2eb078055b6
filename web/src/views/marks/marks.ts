import {
  clippedText,
  hasGeometry,
  TITLE_CHARS,
  type Annotation,
  type DrawAnnotation,
  type DrawMark,
  type HighlightMark,
  type NormRect,
  type RegionMark,
  type Stroke,
} from '../../store';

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

export function highlightMark(base: MarkBase, opacity: number, rects: NormRect[], selectedText: string): HighlightMark & { selectedText: string } {
  return { ...newMark(base), type: 'highlight', opacity, rects, selectedText };
}

export function regionMark(base: MarkBase, region: NormRect): RegionMark {
  return { ...newMark(base), type: 'region', opacity: 1, region };
}

export function inkMark(base: MarkBase, opacity: number, stroke: Stroke): DrawMark {
  return { ...newMark(base), type: 'draw', opacity, stroke };
}

/** A region drag big enough to make a mark. */
export function isRegionLargeEnough(box: NormRect): boolean {
  return box.width >= MIN_REGION && box.height >= MIN_REGION;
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

export interface PageMarks {
  highlights: HighlightMark[];
  regions: RegionMark[];
  /** Every ink mark, also one without its line: the ink layer decides what it can draw. */
  ink: DrawAnnotation[];
}

/** One page's marks by layer, in list order; marks without their geometry are left out of the boxes. */
export function marksOfPage(annotations: readonly Annotation[], page: number): PageMarks {
  const marks: PageMarks = { highlights: [], regions: [], ink: [] };
  for (const mark of annotations) {
    if (mark.page !== page) continue;
    if (mark.type === 'highlight') {
      if (hasGeometry(mark)) marks.highlights.push(mark);
    } else if (mark.type === 'region') {
      if (hasGeometry(mark)) marks.regions.push(mark);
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
