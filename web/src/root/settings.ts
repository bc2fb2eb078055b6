import { BRUSHES, DEFAULT_BRUSH_INDEX, DEFAULT_COLOR, DEFAULT_OPACITY_INDEX, OPACITIES, TOOLS, type Tool } from '../store';
import type { ThemeMode } from './types';

export const SETTINGS_KEYS = Object.freeze({
  theme: 'tazu.theme',
  tool: 'tazu.tool',
  color: 'tazu.color',
  brush: 'tazu.brush',
  opacity: 'tazu.opacity',
});

export const DEFAULT_THEME: ThemeMode = 'system';
export const DEFAULT_TOOL: Tool = 'highlight';

export interface Settings {
  themeMode: ThemeMode;
  tool: Tool;
  color: string;
  brushIndex: number;
  opacityIndex: number;
}

/**
 * An index read the way the settings have always been read: a base-10 integer
 * from the start of the text (so "2px" and "2.9" give 2), kept only when it
 * lies in 0 .. count-1.
 */
export function readIndex(text: string | null, count: number, fallback: number): number {
  const value = parseInt(text ?? String(fallback), 10);
  return Number.isInteger(value) && value >= 0 && value < count ? value : fallback;
}

function isTool(text: string): text is Tool {
  return (TOOLS as readonly string[]).includes(text);
}

/** Reads the five preferences; anything missing or invalid gives its default. */
export function readSettings(storage: Storage = localStorage): Settings {
  const theme = storage.getItem(SETTINGS_KEYS.theme);
  const tool = storage.getItem(SETTINGS_KEYS.tool);
  const color = storage.getItem(SETTINGS_KEYS.color);
  return {
    themeMode: theme ? theme : DEFAULT_THEME,
    tool: tool && isTool(tool) ? tool : DEFAULT_TOOL,
    color: color ? color : DEFAULT_COLOR,
    brushIndex: readIndex(storage.getItem(SETTINGS_KEYS.brush), BRUSHES.length, DEFAULT_BRUSH_INDEX),
    opacityIndex: readIndex(storage.getItem(SETTINGS_KEYS.opacity), OPACITIES.length, DEFAULT_OPACITY_INDEX),
  };
}

/** system → light → dark → system; any other text goes back to system. */
export function nextThemeMode(mode: ThemeMode): ThemeMode {
  if (mode === 'system') return 'light';
  if (mode === 'light') return 'dark';
  return 'system';
}

/** Puts the mode on the root element, where the style sheet's theme rules read it. */
export function applyTheme(mode: ThemeMode, root: HTMLElement = document.documentElement): void {
  if (mode === 'system') {
    root.style.setProperty('color-scheme', 'light dark');
    root.removeAttribute('data-theme');
  } else {
    root.style.setProperty('color-scheme', mode);
    root.setAttribute('data-theme', mode);
  }
}

/** The draw tool's cursor: a pencil filled with the colour, hot spot at its tip, crosshair where images fail. */
export function brushCursor(color: string): string {
  const fill = color.replace('#', '%23');
  const svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' fill='none'>" +
    `<path d='M3 21 L5 15 L18 2 L22 6 L9 19 L3 21 Z' fill='${fill}' stroke='%232A261F' stroke-width='0.7' stroke-linejoin='round'/>` +
    "<path d='M3 21 L5 15 L9 19 L3 21 Z' fill='%232A261F' fill-opacity='0.4'/>" +
    '</svg>';
  return `url("data:image/svg+xml;utf8,${svg}") 2 22, crosshair`;
}

/**
 * One channel of a stored colour: the hexadecimal digits at the start of its two
 * characters ("2G" gives 2, "0x" gives 0). No sign, space or "0x" prefix is read, so a
 * pair that does not begin with a hexadecimal digit gives no number (NaN).
 */
function hexPair(pair: string): number {
  const digits = /^[0-9a-fA-F]+/.exec(pair);
  return digits ? parseInt(digits[0], 16) : NaN;
}

/**
 * The colour of selected PDF text: the current colour at the current opacity. A stored
 * colour whose pairs give no number yields a value that is no colour, so the text
 * selection then has no colour of its own.
 */
export function selectionColor(color: string, opacity: number): string {
  const hex = color.replace('#', '');
  const channel = (at: number) => hexPair(hex.slice(at, at + 2));
  return `rgba(${channel(0)}, ${channel(2)}, ${channel(4)}, ${opacity})`;
}
