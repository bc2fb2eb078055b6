import { hasGeometry, type DrawAnnotation, type DrawMark, type NormRect, type Point, type Stroke } from '../../store';
import { backingSize, canvasScale } from '../frame';

/** The smallest box holding every point; no points give an empty box at the origin. */
export function strokeBounds(points: readonly Point[]): NormRect {
  if (points.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const { x, y } of points) {
    if (x < left) left = x;
    if (x > right) right = x;
    if (y < top) top = y;
    if (y > bottom) bottom = y;
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/**
 * The box that takes the pointer for a stroke: its bounds widened by the stroke's
 * width on every side (the same fraction on both axes), clamped to the frame.
 */
export function strokeHitBox(stroke: Stroke): NormRect {
  const bounds = strokeBounds(stroke.points);
  const margin = stroke.width;
  const left = Math.max(0, bounds.x - margin);
  const top = Math.max(0, bounds.y - margin);
  const right = Math.min(1, bounds.x + bounds.width + margin);
  const bottom = Math.min(1, bounds.y + bounds.height + margin);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/** The part of a canvas context the ink layer draws with. */
export type InkContext = Pick<
  CanvasRenderingContext2D,
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'quadraticCurveTo'
  | 'stroke'
  | 'clearRect'
  | 'drawImage'
  | 'setTransform'
  | 'strokeStyle'
  | 'lineWidth'
  | 'globalAlpha'
  | 'lineCap'
  | 'lineJoin'
>;

/**
 * Traces the smoothed line through the points, in CSS pixels of a W × H frame:
 * quadratic curves through the midpoints of successive points, each controlled by
 * the point between them, then a straight piece to the last point.
 */
export function traceStroke(ctx: InkContext, points: readonly Point[], W: number, H: number): void {
  if (points.length === 0) return;
  ctx.moveTo(points[0].x * W, points[0].y * H);
  for (let i = 1; i < points.length - 1; i++) {
    const here = points[i];
    const next = points[i + 1];
    ctx.quadraticCurveTo(here.x * W, here.y * H, ((here.x + next.x) / 2) * W, ((here.y + next.y) / 2) * H);
  }
  const last = points[points.length - 1];
  ctx.lineTo(last.x * W, last.y * H);
}

/** The line width of a stroke in CSS pixels: its share of the frame width, never under 1. */
export function strokeLineWidth(stroke: Stroke, W: number): number {
  return Math.max(1, stroke.width * W);
}

/** Draws one stroke; an emphasised one a little stronger and with a faint halo 4 px wide on each side. */
export function drawStroke(
  ctx: InkContext,
  stroke: Stroke,
  color: string,
  opacity: number,
  W: number,
  H: number,
  emphasised: boolean,
): void {
  if (stroke.points.length === 0) return;
  const lineWidth = strokeLineWidth(stroke, W);
  ctx.strokeStyle = color;
  ctx.lineWidth = lineWidth;
  ctx.globalAlpha = emphasised ? Math.min(1, opacity + 0.15) : opacity;
  ctx.beginPath();
  traceStroke(ctx, stroke.points, W, H);
  ctx.stroke();
  if (emphasised) {
    ctx.globalAlpha = 0.25;
    ctx.lineWidth = lineWidth + 8;
    ctx.stroke();
    ctx.globalAlpha = 1;
  }
}

/** What one repaint shows. */
export interface InkScene {
  /** Frame size in CSS pixels. */
  width: number;
  height: number;
  /** Device pixel ratio, already defaulted. */
  ratio: number;
  marks: readonly DrawAnnotation[];
  hoveredId: string | null;
  activeId: string | null;
  /** The stroke being drawn, above every stored one. */
  live: { points: readonly Point[]; width: number; color: string; opacity: number } | null;
}

export interface InkSurface {
  width: number;
  height: number;
  getContext(kind: '2d'): InkContext | null;
}

function sameMarks(a: readonly DrawAnnotation[], b: readonly DrawAnnotation[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Paints the ink of one frame. The backing store is sized only when the frame or
 * the ratio changes; the stored strokes are kept drawn on a second surface of the
 * same size, so a repaint while a stroke is drawn copies that picture and adds the
 * stroke in progress instead of drawing every stored stroke again.
 */
export class InkPainter {
  private stored: InkSurface | null = null;
  private storedFor: {
    marks: readonly DrawAnnotation[];
    hoveredId: string | null;
    activeId: string | null;
    width: number;
    height: number;
    scale: number;
  } | null = null;
  private sizedFor: { width: number; height: number; scale: number } | null = null;
  /** Whether the canvas holds no ink (as after it was sized). */
  private blank = true;
  /** Stored strokes drawn since the painter was made; lets tests see the cache at work. */
  storedStrokesDrawn = 0;

  constructor(private readonly makeSurface: () => InkSurface) {}

  paint(canvas: InkSurface, scene: InkScene): void {
    const { width: W, height: H } = scene;
    const scale = canvasScale(W, H, 1, scene.ratio);
    const size = backingSize(W, H, scale);
    const sized = this.sizedFor;
    if (!sized || sized.width !== W || sized.height !== H || sized.scale !== scale) {
      canvas.width = size.width;
      canvas.height = size.height;
      this.sizedFor = { width: W, height: H, scale };
      this.blank = true;
    }
    // A frame with no area yet (an image before it has loaded) shows nothing, and a
    // canvas without pixels cannot be drawn from: keep no picture until it has a size.
    if (!(size.width > 0 && size.height > 0)) {
      this.release();
      return;
    }
    const live = scene.live && scene.live.points.length > 0 ? scene.live : null;
    // Nothing to show on a canvas that shows nothing: its pixels are not even made (clearing
    // the canvas of a 6000 x 4000 picture first blocked the page for half a second, the
    // longest block that `bench/hostile-files.sh photo.tif` prints for such a picture).
    if (!live && this.blank && !scene.marks.some((mark) => mark.stroke)) {
      this.release();
      return;
    }
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const stored = this.storedLayer(scene, scale, size);
    this.blank = !stored && !live;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.clearRect(0, 0, size.width, size.height);
    if (stored) ctx.drawImage(stored as CanvasImageSource, 0, 0);
    if (live) {
      ctx.setTransform(scale, 0, 0, scale, 0, 0);
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      const { points, width, color, opacity } = live;
      drawStroke(ctx, { points: points as Point[], width }, color, opacity, W, H, false);
    }
  }

  /** The surface holding the stored strokes as the scene wants them, or null when there are none. */
  private storedLayer(scene: InkScene, scale: number, size: { width: number; height: number }): InkSurface | null {
    const drawn = scene.marks.filter((mark): mark is DrawMark => hasGeometry(mark));
    if (drawn.length === 0) {
      // The last stroke is gone: its picture's pixels go with it.
      this.release();
      return null;
    }
    const was = this.storedFor;
    if (
      this.stored &&
      was &&
      was.width === scene.width &&
      was.height === scene.height &&
      was.scale === scale &&
      was.hoveredId === scene.hoveredId &&
      was.activeId === scene.activeId &&
      sameMarks(was.marks, scene.marks)
    ) {
      return this.stored;
    }
    if (!this.stored) this.stored = this.makeSurface();
    const surface = this.stored;
    if (surface.width !== size.width || surface.height !== size.height) {
      surface.width = size.width;
      surface.height = size.height;
    }
    const ctx = surface.getContext('2d');
    if (!ctx) return null;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, size.width, size.height);
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (const mark of drawn) {
      const emphasised = mark.id === scene.hoveredId || mark.id === scene.activeId;
      drawStroke(ctx, mark.stroke, mark.color, mark.opacity, scene.width, scene.height, emphasised);
      this.storedStrokesDrawn += 1;
    }
    ctx.globalAlpha = 1;
    this.storedFor = {
      marks: scene.marks,
      hoveredId: scene.hoveredId,
      activeId: scene.activeId,
      width: scene.width,
      height: scene.height,
      scale,
    };
    return surface;
  }

  /** Lets go of the second surface's pixels. */
  dispose(): void {
    this.release();
  }

  private release(): void {
    if (this.stored) {
      this.stored.width = 0;
      this.stored.height = 0;
    }
    this.stored = null;
    this.storedFor = null;
  }
}
