import { stepZoom, type ZoomRule } from '../frame';

// Rules of the PDF view that need no document: zoom steps, which page is
// current, and which pages are near enough to the view to be drawn.

export const DEFAULT_ZOOM = 1.25;
/** The PDF view zooms in quarter steps from 50 % to 400 %, each step rounded to two decimals so that steps stay exact. */
export const PDF_ZOOM: ZoomRule = { min: 0.5, max: 4, step: 0.25, rounded: true };

export const zoomIn = (zoom: number) => stepZoom(PDF_ZOOM, zoom, 1);
export const zoomOut = (zoom: number) => stepZoom(PDF_ZOOM, zoom, -1);
export const zoomLabel = (zoom: number) => `${Math.round(zoom * 100)}%`;

/** Where a page's top edge stands below the top of the scrolling area after a jump. */
export const JUMP_MARGIN = 24;

/**
 * The index of the page whose middle is nearest to `middle`; on equal distances
 * the lower index. `middleAt` must grow with the index (pages stacked top to
 * bottom), which lets the search look at only a few pages of a long document.
 * -1 when there are no pages.
 */
export function nearestPage(count: number, middleAt: (index: number) => number, middle: number): number {
  if (count === 0) return -1;
  // The first page whose middle is at or below the view's middle.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (middleAt(mid) < middle) lo = mid + 1;
    else hi = mid;
  }
  if (lo === count) return count - 1;
  if (lo === 0) return 0;
  const below = middleAt(lo) - middle;
  const above = middle - middleAt(lo - 1);
  return above <= below ? lo - 1 : lo;
}

/**
 * The pages (first and last index, inclusive) that overlap the band from `from`
 * to `to`, given each page's top and bottom growing with the index; null when
 * none does.
 */
export function pagesInBand(
  count: number,
  topAt: (index: number) => number,
  bottomAt: (index: number) => number,
  from: number,
  to: number,
): { first: number; last: number } | null {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bottomAt(mid) < from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  if (first === count || topAt(first) > to) return null;
  lo = first;
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (topAt(mid) <= to) lo = mid + 1;
    else hi = mid;
  }
  return { first, last: lo - 1 };
}

/**
 * The pages stacked in one column, `gap` apart: `tops[i]` is where page i starts below the
 * first page's top, and `tops[count]` the column's length with one gap after the last page.
 * The view places pages by these figures instead of asking the engine, so that only the
 * pages near the view need frames.
 */
export function columnTops(heights: readonly { height: number }[], zoom: number, gap: number): Float64Array {
  const tops = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) tops[i + 1] = tops[i] + heights[i].height * zoom + gap;
  return tops;
}

/** A point of the document: the page (index) it lies on and how far down that page, as a fraction of its height. */
export interface ColumnPoint {
  index: number;
  fraction: number;
}

/** The document point at `y` (from the first page's top); a point in a gap belongs to the page above it. */
export function pointAt(tops: Float64Array, gap: number, y: number): ColumnPoint | null {
  const count = tops.length - 1;
  if (count <= 0) return null;
  // The last page whose top is at or above y.
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  const height = tops[lo + 1] - tops[lo] - gap;
  const fraction = height > 0 ? Math.min(1, Math.max(0, (y - tops[lo]) / height)) : 0;
  return { index: lo, fraction };
}

/** Where the document point stands in the column (the inverse of pointAt for points on a page). */
export function pointY(tops: Float64Array, gap: number, point: ColumnPoint): number {
  const index = Math.min(Math.max(0, point.index), tops.length - 2);
  if (index < 0) return 0;
  return tops[index] + point.fraction * (tops[index + 1] - tops[index] - gap);
}

/**
 * The tallest column a web engine lays out: layout positions are 32-bit numbers in 1/64 px,
 * and an element past 2^25 px is cut short, leaving the pages beyond out of reach.
 */
export const MAX_COLUMN_PX = 33_000_000;

/**
 * The largest zoom at which the column stays within MAX_COLUMN_PX (never below the smallest
 * step), so that every page of a long document can still be scrolled to.
 */
export function zoomCap(heights: readonly { height: number }[], gap: number): number {
  let total = 0;
  for (const page of heights) total += page.height;
  if (total <= 0) return PDF_ZOOM.max;
  const cap = (MAX_COLUMN_PX - heights.length * gap) / total;
  return Math.max(PDF_ZOOM.min, Math.min(PDF_ZOOM.max, Math.floor(cap / PDF_ZOOM.step) * PDF_ZOOM.step));
}
