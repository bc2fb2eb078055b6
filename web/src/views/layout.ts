// Rules of the PDF view that need no document: zoom steps, which page is
// current, which pages are near enough to the view to be drawn, and how large
// a page's canvas may be.

export const DEFAULT_ZOOM = 1.25;
export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 4;
const ZOOM_STEP = 0.25;

const twoDecimals = (value: number) => Math.round(value * 100) / 100;

export const zoomIn = (zoom: number) => Math.min(MAX_ZOOM, twoDecimals(zoom + ZOOM_STEP));
export const zoomOut = (zoom: number) => Math.max(MIN_ZOOM, twoDecimals(zoom - ZOOM_STEP));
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
 * The most device pixels one page canvas may hold. WebKit refuses larger
 * canvases (and every pixel costs four bytes); past it the page is drawn at a
 * lower resolution and scaled up by CSS.
 */
export const MAX_CANVAS_PIXELS = 16_777_216;
/** The longest side a canvas may have, in device pixels. */
export const MAX_CANVAS_SIDE = 16_384;

/**
 * The scale to draw a page at: zoom × pixel ratio, lowered until the backing
 * store (each side rounded down) fits the caps. `width` and `height` are the
 * page's size at scale 1.
 */
export function canvasScale(
  width: number,
  height: number,
  zoom: number,
  ratio: number,
  maxPixels = MAX_CANVAS_PIXELS,
  maxSide = MAX_CANVAS_SIDE,
): number {
  let scale = zoom * ratio;
  const pixels = width * scale * height * scale;
  if (pixels > maxPixels) scale *= Math.sqrt(maxPixels / pixels);
  const side = Math.max(width, height) * scale;
  if (side > maxSide) scale *= maxSide / side;
  return scale;
}

/** The web view's device pixel ratio; 1 when it reports none. */
export function pixelRatio(): number {
  const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio;
  return ratio > 0 ? ratio : 1;
}
