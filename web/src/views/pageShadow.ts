/**
 * The page frames' shadow, drawn once into a picture that the frames show as a nine-part
 * border image. Without GPU compositing WebKit blurs a box shadow again each time it
 * repaints the window, and the large soft shadow of the page frames made every repaint
 * (a key in the notes search, a scrolling step) tens of milliseconds slower, as compared
 * by hand (`bench/notes-many-marks.sh` prints the time of a key in the notes search, and
 * `npm run bench:pdf` the longest stall while scrolling). The picture is made by the
 * engine's own canvas blur from the theme's shadow value, so the frames look as before;
 * it is made again when the theme or the screen's pixel ratio changes.
 */

/** One outer layer of a CSS box-shadow list, lengths in CSS pixels. */
export interface ShadowLayer {
  x: number;
  y: number;
  blur: number;
  spread: number;
  color: string;
}

/** The layers of a box-shadow value, first (topmost) first; inset layers are left out. */
export function parseShadow(value: string): ShadowLayer[] {
  const layers: ShadowLayer[] = [];
  for (const part of splitTopLevel(value.trim(), ',')) {
    const tokens = splitTopLevel(part.trim(), ' ').filter((token) => token !== '');
    if (tokens.length === 0 || tokens.includes('inset')) continue;
    const lengths: number[] = [];
    let color = '';
    for (const token of tokens) {
      const length = /^(-?\d*\.?\d+)(px)?$/.exec(token);
      if (length && (length[2] === 'px' || Number(length[1]) === 0)) lengths.push(Number(length[1]));
      else color = token;
    }
    if (lengths.length < 2 || lengths.length > 4) continue;
    const [x, y, blur = 0, spread = 0] = lengths;
    layers.push({ x, y, blur: Math.max(0, blur), spread, color: color || 'currentcolor' });
  }
  return layers;
}

function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

/** How the picture is cut: all in CSS pixels except `slice`, which is in picture pixels. */
export interface ShadowGeometry {
  /** How far the shadow reaches beyond the frame on every side. */
  outset: number;
  /** The size of each corner piece, measured from the outer edge of the picture. */
  width: number;
  /** The picture's side: two corner pieces and one stretched pixel between them. */
  side: number;
}

/**
 * The picture's geometry for these layers and the frame's corner radius: the corner
 * pieces reach far enough into the frame that the pixel between them is beyond the
 * reach of every blurred corner, so stretching it along an edge changes nothing.
 */
export function shadowGeometry(layers: ShadowLayer[], radius: number): ShadowGeometry {
  let outset = 0;
  let reach = 0;
  for (const layer of layers) {
    const offset = Math.max(Math.abs(layer.x), Math.abs(layer.y));
    outset = Math.max(outset, layer.blur + offset + Math.max(0, layer.spread));
    reach = Math.max(reach, layer.blur + offset + Math.abs(layer.spread));
  }
  outset = Math.ceil(outset) + 1;
  const width = outset + Math.ceil(reach + radius) + 1;
  return { outset, width, side: 2 * width + 1 };
}

function roundedRect(context: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  context.beginPath();
  context.roundRect(x, y, w, h, radius);
}

/** Draws the picture; null where the engine has no canvas (tests without one). */
function drawShadow(layers: ShadowLayer[], radius: number, ratio: number, geometry: ShadowGeometry): HTMLCanvasElement | null {
  const canvas = document.createElement('canvas');
  const pixels = Math.ceil(geometry.side * ratio);
  canvas.width = pixels;
  canvas.height = pixels;
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.scale(ratio, ratio);
  const frame = { x: geometry.outset, y: geometry.outset, size: geometry.side - 2 * geometry.outset };
  // The shape is drawn far to the left and its shadow thrown back into the picture, so only
  // the shadow lands. Canvas shadows ignore the scale, hence the ratio on their lengths.
  const away = geometry.side * 4;
  for (const layer of [...layers].reverse()) {
    context.save();
    context.shadowColor = layer.color;
    context.shadowBlur = layer.blur * ratio;
    context.shadowOffsetX = (layer.x + away) * ratio;
    context.shadowOffsetY = layer.y * ratio;
    context.fillStyle = '#000';
    roundedRect(
      context,
      frame.x - layer.spread - away,
      frame.y - layer.spread,
      frame.size + 2 * layer.spread,
      frame.size + 2 * layer.spread,
      radius + layer.spread,
    );
    context.fill();
    context.restore();
  }
  // An outer shadow never shows under the frame itself.
  context.globalCompositeOperation = 'destination-out';
  roundedRect(context, frame.x, frame.y, frame.size, frame.size, radius);
  context.fill();
  return canvas;
}

const FRAME_RADIUS = 4;

function applyShadow(root: HTMLElement, value: string, ratio: number) {
  const layers = parseShadow(value);
  const geometry = shadowGeometry(layers, FRAME_RADIUS);
  const canvas = layers.length > 0 ? drawShadow(layers, FRAME_RADIUS, ratio, geometry) : null;
  if (!canvas) {
    root.removeAttribute('data-page-shadow');
    return;
  }
  root.style.setProperty('--page-shadow-source', `url(${canvas.toDataURL('image/png')})`);
  root.style.setProperty('--page-shadow-slice', String(Math.round(geometry.width * ratio)));
  root.style.setProperty('--page-shadow-width', `${geometry.width}px`);
  root.style.setProperty('--page-shadow-outset', `${geometry.outset}px`);
  root.setAttribute('data-page-shadow', '');
}

let installed = false;

/**
 * Draws the frames' shadow once a view first shows a frame (not at start-up: the first
 * canvas of the web process costs its graphics set-up, which would delay the first paint),
 * and again whenever the theme or the pixel ratio changes.
 */
export function ensurePageShadow(): void {
  if (installed || typeof window === 'undefined' || typeof MutationObserver === 'undefined') return;
  installed = true;
  const root = document.documentElement;
  let lastKey = '';
  const update = () => {
    const value = getComputedStyle(root).getPropertyValue('--shadow-lg');
    const ratio = window.devicePixelRatio || 1;
    const key = `${value}|${ratio}`;
    if (key === lastKey) return;
    lastKey = key;
    applyShadow(root, value, ratio);
  };
  // The first picture is made once the frame that shows the view is out: its address is a
  // custom property of the root, which restyles the whole document, and made in the task
  // that shows a newly opened file it held the page some 30 ms longer. Until then the
  // frames show the box shadow the picture is drawn from.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(update, 0));
  else setTimeout(update, 0);
  const themes = new MutationObserver(update);
  themes.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  const scheme = window.matchMedia?.('(prefers-color-scheme: dark)');
  scheme?.addEventListener('change', update);
  let density = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`);
  const densityChanged = () => {
    density?.removeEventListener('change', densityChanged);
    density = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`);
    density?.addEventListener('change', densityChanged);
    update();
  };
  density?.addEventListener('change', densityChanged);
}
