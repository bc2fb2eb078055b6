// A text layer run's own figures: its font height, its stretch and its turn. PDF.js's
// builder sets them on each run as custom properties (--font-height, --scale-x, --rotate),
// which the layer's style rules combine with the layer's zoom and minimum font size. The
// engine pays for each element whose own style holds custom properties or var(): a page
// of 25,000 runs shown that way held about 85 MB more in the web process than one whose
// runs hold plain figures (two such pages: 1,203-1,226 MiB against 1,037-1,047 MiB). So each run is
// shown with its font size and transform written out for the layer's zoom, which the
// layer is built again for anyway, and with its font height kept in an attribute for
// word placement.

const FONT_HEIGHT = 'data-font-height';

/** What a layer's runs are sized by: the zoom and PDF.js's minimum font size (its --min-font-size). */
export interface LayerScale {
  zoom: number;
  minFontSize: number;
}

/**
 * Writes a run's figures, as the builder set them, into its font size and transform for
 * the layer's scale, and takes its custom properties away. Anything else (a line break)
 * is left as it is.
 */
export function plainRun(element: Element, { zoom, minFontSize }: LayerScale) {
  if (!(element instanceof HTMLElement)) return;
  const { style } = element;
  const height = style.getPropertyValue('--font-height');
  if (height === '') return;
  const scaleX = style.getPropertyValue('--scale-x') || '1';
  const rotate = style.getPropertyValue('--rotate');
  style.removeProperty('--font-height');
  style.removeProperty('--scale-x');
  style.removeProperty('--rotate');
  element.setAttribute(FONT_HEIGHT, height);
  style.fontSize = `${parseFloat(height) * zoom * minFontSize}px`;
  style.transform = `${rotate ? `rotate(${rotate}) ` : ''}scaleX(${scaleX})${minFontSize === 1 ? '' : ` scale(${1 / minFontSize})`}`;
}

/** The run's font height in pixels at zoom 1 (NaN for an element that is no run). */
export function fontHeightOf(span: HTMLElement): number {
  return parseFloat(span.getAttribute(FONT_HEIGHT) ?? '');
}

/** Stretches a run, or a word made from one, by `scaleX`, keeping its turn. */
export function setScaleX(span: HTMLElement, scaleX: string) {
  span.style.transform = span.style.transform.replace(/scaleX\([^)]*\)/, `scaleX(${scaleX})`);
}
