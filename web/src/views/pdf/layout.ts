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
