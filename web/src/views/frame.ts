import type { NormRect, Point } from '../store';

// The geometry of a frame: a PDF page as the view shows it, or the image. Marks are
// kept in fractions of their frame, so nothing here depends on the zoom; the frame's
// canvases are sized here under the engine's limits.

/** A box in client (CSS) pixels, as `getBoundingClientRect` gives it. */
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

/** The box spanned by two frame points: the smaller corner and absolute sizes. */
export function spanBox(start: Point, current: Point): NormRect {
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    width: Math.abs(current.x - start.x),
    height: Math.abs(current.y - start.y),
  };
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

/** A fraction of the frame as a CSS percentage, not rounded. */
export const percent = (value: number) => `${value * 100}%`;

/** Inline placement of a box given in fractions of the frame. */
export function percentBox(box: NormRect): { left: string; top: string; width: string; height: string } {
  return { left: percent(box.x), top: percent(box.y), width: percent(box.width), height: percent(box.height) };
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

/**
 * The most device pixels one canvas may hold. WebKit refuses (and silently blanks)
 * larger canvases, and every pixel costs four bytes; past it a frame's canvas is
 * drawn at a lower resolution and the browser stretches the picture to the frame.
 */
export const MAX_CANVAS_PIXELS = 16_777_216;
/** The longest side a canvas may have, in device pixels. */
export const MAX_CANVAS_SIDE = 16_384;

/**
 * The scale to draw a `width` × `height` picture at: zoom × pixel ratio, lowered
 * until its backing store fits the caps.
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

/** The backing store of a `width` × `height` picture drawn at `scale`: each side rounded down, so it never passes the caps. */
export function backingSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.floor(width * scale), height: Math.floor(height * scale) };
}

/** Device pixels per CSS pixel; 1 when the web view reports none (or nonsense). */
export function pixelRatio(reported: number | undefined = typeof window === 'undefined' ? undefined : window.devicePixelRatio): number {
  return reported && reported > 0 && Number.isFinite(reported) ? reported : 1;
}

/** How a view's zoom steps: its limits, the step, and whether each step is rounded to two decimals. */
export interface ZoomRule {
  min: number;
  max: number;
  step: number;
  rounded: boolean;
}

/** The zoom one step in (`+1`) or out (`-1`) from `zoom`, held within the rule's limits. */
export function stepZoom(rule: ZoomRule, zoom: number, direction: 1 | -1): number {
  const raw = zoom + direction * rule.step;
  const next = rule.rounded ? Math.round(raw * 100) / 100 : raw;
  return Math.min(rule.max, Math.max(rule.min, next));
}
