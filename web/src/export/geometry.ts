import { PDFArray, PDFName, PDFNumber, type PDFPage } from 'pdf-lib';
import type { Annotation, NormRect, Point } from '../store';

/** A box in a page's default user space: origin bottom-left, y up, x0 < x1 and y0 < y1. */
export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export type Rotation = 0 | 90 | 180 | 270;

/** The part of a page the PDF view shows and the clockwise turn it shows it with. */
export interface PageFrame {
  box: Box;
  rotation: Rotation;
}

/** A rectangle in user space, as the drawing calls take it. */
export interface UserRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const LETTER_BOX: Readonly<Box> = Object.freeze({ x0: 0, y0: 0, x1: 612, y1: 792 });

/**
 * The four numbers of a box entry with its corners put in order, or null when the
 * entry is not four numbers or spans no area.
 */
export function orderedBox(values: readonly number[] | null | undefined): Box | null {
  if (!values || values.length !== 4 || !values.every((v) => Number.isFinite(v))) return null;
  const [ax, ay, bx, by] = values;
  const box = { x0: Math.min(ax, bx), y0: Math.min(ay, by), x1: Math.max(ax, bx), y1: Math.max(ay, by) };
  return box.x1 > box.x0 && box.y1 > box.y0 ? box : null;
}

function sameBox(a: Box, b: Box): boolean {
  return a.x0 === b.x0 && a.y0 === b.y0 && a.x1 === b.x1 && a.y1 === b.y1;
}

/**
 * The box the view shows: the crop box clipped to the media box. A missing or empty
 * media box is US Letter; a missing or empty crop box, or one that does not overlap
 * the media box, leaves the media box.
 */
export function displayedBox(mediaBox: readonly number[] | null | undefined, cropBox: readonly number[] | null | undefined): Box {
  const media = orderedBox(mediaBox) ?? { ...LETTER_BOX };
  const crop = orderedBox(cropBox) ?? media;
  if (sameBox(crop, media)) return media;
  const clipped = {
    x0: Math.max(crop.x0, media.x0),
    y0: Math.max(crop.y0, media.y0),
    x1: Math.min(crop.x1, media.x1),
    y1: Math.min(crop.y1, media.y1),
  };
  return clipped.x1 > clipped.x0 && clipped.y1 > clipped.y0 ? clipped : media;
}

/** A page's turn as the view applies it: 450 is 90, -90 is 270, anything not a multiple of 90 is 0. */
export function displayedRotation(rotate: number | null | undefined): Rotation {
  if (typeof rotate !== 'number' || !Number.isFinite(rotate) || rotate % 90 !== 0) return 0;
  return ((((rotate % 360) + 360) % 360) as Rotation);
}

/** Displayed width and height: the box turned by the rotation. */
export function displayedSize({ box, rotation }: PageFrame): { width: number; height: number } {
  const w = box.x1 - box.x0;
  const h = box.y1 - box.y0;
  return rotation === 90 || rotation === 270 ? { width: h, height: w } : { width: w, height: h };
}

/** A point given as fractions of the displayed page (from the left, from the top) in user space. */
export function mapPoint({ box, rotation }: PageFrame, { x: u, y: v }: Point): Point {
  const { x0, y0, x1, y1 } = box;
  const w = x1 - x0;
  const h = y1 - y0;
  switch (rotation) {
    case 90:
      return { x: x0 + v * w, y: y0 + u * h };
    case 180:
      return { x: x1 - u * w, y: y0 + v * h };
    case 270:
      return { x: x1 - v * w, y: y1 - u * h };
    default:
      return { x: x0 + u * w, y: y1 - v * h };
  }
}

/** A normalised rectangle in user space, mapped by two opposite corners. */
export function mapRect(frame: PageFrame, rect: NormRect): UserRect {
  const a = mapPoint(frame, { x: rect.x, y: rect.y });
  const b = mapPoint(frame, { x: rect.x + rect.width, y: rect.y + rect.height });
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

/** The numbers of a box entry, references resolved; null when it is not a list of numbers. */
function boxEntry(page: PDFPage, name: 'MediaBox' | 'CropBox'): number[] | null {
  const { context } = page.doc;
  const entry = context.lookup(page.node.getInheritableAttribute(PDFName.of(name)));
  if (!(entry instanceof PDFArray)) return null;
  const values: number[] = [];
  for (let i = 0; i < entry.size(); i++) {
    const value = context.lookup(entry.get(i));
    if (!(value instanceof PDFNumber)) return null;
    values.push(value.asNumber());
  }
  return values;
}

/** The page's frame from its own or inherited MediaBox, CropBox and Rotate entries. */
export function pageFrame(page: PDFPage): PageFrame {
  const { context } = page.doc;
  const rotate = context.lookup(page.node.getInheritableAttribute(PDFName.of('Rotate')));
  return {
    box: displayedBox(boxEntry(page, 'MediaBox'), boxEntry(page, 'CropBox')),
    rotation: displayedRotation(rotate instanceof PDFNumber ? rotate.asNumber() : null),
  };
}

/** What one mark puts on its page, in user space. */
export type MarkDrawing =
  | { kind: 'fill'; rects: UserRect[]; opacity: number }
  | { kind: 'outline'; rect: UserRect }
  | { kind: 'line'; points: Point[]; thickness: number; opacity: number };

/** A mark whose geometry is there but cannot be drawn: not numbers, not finite, or beyond any number once mapped. */
export const UNUSABLE = 'unusable';

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const finitePoint = (p: unknown): p is Point => isObject(p) && finite(p.x) && finite(p.y);
const finiteRect = (r: unknown): r is NormRect => isObject(r) && finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);
const finiteUserRect = (r: UserRect) => finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);

function userRect(frame: PageFrame, rect: unknown): UserRect | null {
  if (!finiteRect(rect)) return null;
  const mapped = mapRect(frame, rect);
  return finiteUserRect(mapped) ? mapped : null;
}

/** The opacity the page shows the mark with: a number held to 0..1, as a style's opacity is; null when it is not a number. */
function usableOpacity(opacity: unknown): number | null {
  return finite(opacity) ? Math.min(1, Math.max(0, opacity)) : null;
}

/**
 * What a mark draws on a page of this frame: null when the mark has no geometry of its
 * kind (no boxes, a stroke of fewer than two points, another kind), UNUSABLE when its
 * geometry or opacity is present but unusable (a stored text, 1e999, a point mapped
 * beyond the range of numbers). A mark is drawn whole or not at all.
 */
export function markDrawing(frame: PageFrame, mark: Annotation): MarkDrawing | typeof UNUSABLE | null {
  if (mark.type === 'highlight') {
    const boxes: unknown = mark.rects;
    if (boxes === undefined || boxes === null) return null;
    if (!Array.isArray(boxes)) return UNUSABLE;
    if (boxes.length === 0) return null;
    const rects: UserRect[] = [];
    for (const box of boxes) {
      const rect = userRect(frame, box);
      if (rect === null) return UNUSABLE;
      rects.push(rect);
    }
    const opacity = usableOpacity(mark.opacity);
    return opacity === null ? UNUSABLE : { kind: 'fill', rects, opacity };
  }
  if (mark.type === 'draw') {
    const stroke: unknown = mark.stroke;
    if (stroke === undefined || stroke === null) return null;
    if (!isObject(stroke) || !Array.isArray(stroke.points)) return UNUSABLE;
    const given: unknown[] = stroke.points;
    if (given.length < 2) return null;
    const thickness = finite(stroke.width) ? Math.max(1, stroke.width * displayedSize(frame).width) : NaN;
    const opacity = usableOpacity(mark.opacity);
    if (!finite(thickness) || opacity === null) return UNUSABLE;
    const points: Point[] = new Array(given.length);
    for (let i = 0; i < given.length; i++) {
      const point = given[i];
      if (!finitePoint(point)) return UNUSABLE;
      const mapped = mapPoint(frame, point);
      if (!finite(mapped.x) || !finite(mapped.y)) return UNUSABLE;
      points[i] = mapped;
    }
    return { kind: 'line', points, thickness, opacity };
  }
  if (mark.type === 'region') {
    const region: unknown = mark.region;
    if (region === undefined || region === null) return null;
    const rect = userRect(frame, region);
    return rect === null ? UNUSABLE : { kind: 'outline', rect };
  }
  return null;
}
