/** A box in page-normalised coordinates: fractions of the frame, origin top-left, y down. Never clamped. */
export interface NormRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** A freehand line: points in drawing order and the width as a fraction of the frame width. */
export interface Stroke {
  points: Point[];
  width: number;
}

/** "paint" is a legacy kind that only old databases hold; the store converts it when it opens them. */
export type AnnotationType = 'highlight' | 'draw' | 'region' | 'paint';

export type Tool = 'highlight' | 'draw' | 'region' | 'erase';

export const TOOLS: readonly Tool[] = Object.freeze(['highlight', 'draw', 'region', 'erase'] as const);

/**
 * What every mark holds, whatever its kind. Geometry is optional here: a record made by a
 * view always holds its kind's (`Drawable`), but one read back from the database holds what
 * its row holds, which in an old or damaged row may be nothing, or another kind's.
 */
interface AnnotationFields {
  id: string;
  filePath: string;
  page: number;
  color: string;
  note: string;
  opacity: number;
  rects?: NormRect[];
  selectedText?: string;
  region?: NormRect;
  stroke?: Stroke;
  createdAt: string;
  updatedAt: string;
}

export interface HighlightAnnotation extends AnnotationFields {
  type: 'highlight';
}

export interface RegionAnnotation extends AnnotationFields {
  type: 'region';
}

export interface DrawAnnotation extends AnnotationFields {
  type: 'draw';
}

/** A legacy "paint" mark, which the store converts when it opens an old database; nothing draws it. */
export interface PaintAnnotation extends AnnotationFields {
  type: 'paint';
}

/** One mark with its note. Records are never changed in place: a note edit makes a new record with the same id. */
export type Annotation = HighlightAnnotation | RegionAnnotation | DrawAnnotation | PaintAnnotation;

/** A highlight with its boxes (the highlight tool also always gives it its text). */
export type HighlightMark = HighlightAnnotation & { rects: NormRect[] };
/** A region with its box, as the region tool makes it. */
export type RegionMark = RegionAnnotation & { region: NormRect };
/** An ink mark with its line, as the ink layer makes it. */
export type DrawMark = DrawAnnotation & { stroke: Stroke };

/** A mark that holds the geometry its kind is drawn with, by kind. */
export type Drawable<A extends Annotation = Annotation> = A extends HighlightAnnotation
  ? A & { rects: NormRect[] }
  : A extends RegionAnnotation
    ? A & { region: NormRect }
    : A extends DrawAnnotation
      ? A & { stroke: Stroke }
      : never;

/** Whether a mark holds the geometry its kind is drawn with (a "paint" mark never does). */
export function hasGeometry<A extends Annotation>(mark: A): mark is Drawable<A> {
  switch (mark.type) {
    case 'highlight':
      return mark.rects !== undefined;
    case 'region':
      return mark.region !== undefined;
    case 'draw':
      return mark.stroke !== undefined;
    default:
      return false;
  }
}

export interface PaletteColor {
  readonly name: string;
  readonly value: string;
}

export interface BrushSize {
  readonly label: string;
  readonly width: number;
}

export interface OpacityStep {
  readonly label: string;
  readonly value: number;
}

function frozenList<T extends object>(entries: T[]): readonly Readonly<T>[] {
  return Object.freeze(entries.map((entry) => Object.freeze(entry)));
}

/** The standard colours; the first is the default colour and the keys 1 to 6 choose them by position. */
export const PALETTE: readonly PaletteColor[] = frozenList([
  { name: 'Amber', value: '#E8A547' },
  { name: 'Olive', value: '#8B9A4F' },
  { name: 'Rose', value: '#C97B7B' },
  { name: 'Sage', value: '#9DAA8C' },
  { name: 'Slate', value: '#7B9AA8' },
  { name: 'Lavender', value: '#9A8BAA' },
]);

/** The bright colours of the toolbar's popover; no key chooses them. */
export const BRIGHT_PALETTE: readonly PaletteColor[] = frozenList([
  { name: 'Yellow', value: '#FFEB3B' },
  { name: 'Green', value: '#69F0AE' },
  { name: 'Red', value: '#FF5252' },
  { name: 'Blue', value: '#40C4FF' },
  { name: 'Purple', value: '#B388FF' },
  { name: 'Pink', value: '#FF80AB' },
]);

/** Brush widths as fractions of the frame width; the brush setting is an index into this list. */
export const BRUSHES: readonly BrushSize[] = frozenList([
  { label: 'S', width: 0.0014 },
  { label: 'M', width: 0.0028 },
  { label: 'L', width: 0.0055 },
  { label: 'XL', width: 0.011 },
]);

/** Opacity steps; the opacity setting is an index into this list. */
export const OPACITIES: readonly OpacityStep[] = frozenList([
  { label: 'F', value: 0.25 },
  { label: 'L', value: 0.5 },
  { label: 'M', value: 0.7 },
  { label: 'H', value: 0.92 },
]);

export const DEFAULT_COLOR = PALETTE[0].value;
export const DEFAULT_BRUSH_INDEX = 1;
export const DEFAULT_OPACITY_INDEX = 1;

/** The opacity given to a stored mark that has none, by kind. */
export function defaultOpacity(kind: string): number {
  switch (kind) {
    case 'draw':
      return 0.92;
    case 'highlight':
      return 0.5;
    default:
      return 1;
  }
}

/** The label a kind is shown under: anything but a highlight or a drawing is a region. */
export function annotationLabel(kind: string): string {
  switch (kind) {
    case 'highlight':
      return 'Highlight';
    case 'draw':
      return 'Draw';
    default:
      return 'Region';
  }
}

const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const NAMED_COLOR = /^[a-z]{1,40}$/i;
// A colour function holds numbers, units, keywords and separators, never another function.
const COLOR_FUNCTION = /^(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\([-+.,%/\w ]{0,120}\)$/i;

/**
 * A mark's colour as a style may use it: colour syntax only (a hex colour, a name, a
 * colour function of plain values). Any other text gives none, as a colour the page
 * cannot read gives none; so a stored value such as `#fff url(…)` never reaches a
 * style that would fetch it.
 */
export function styleColor(text: string): string | undefined {
  const color = text.trim();
  return HEX_COLOR.test(color) || NAMED_COLOR.test(color) || COLOR_FUNCTION.test(color) ? color : undefined;
}

/**
 * A mark's text as a place that shows it may take it: the first `limit` characters and
 * "…" when it is longer (a note may be megabytes long, and laying it all out, or
 * looking through it all for links, would hold the page for seconds; `npm run bench:long-note`
 * opens a mark with a 10 MB note and prints the page's longest block). Never splits a
 * character that takes two code units.
 */
export function clippedText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const high = text.charCodeAt(limit - 1);
  const end = high >= 0xd800 && high <= 0xdbff ? limit - 1 : limit;
  return `${text.slice(0, end)}…`;
}

/** The most of a text that a tooltip shows. */
export const TITLE_CHARS = 500;
