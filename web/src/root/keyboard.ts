import { PALETTE, type Tool } from '../store';

/** What one key press asks of the application. */
export type KeyAction =
  | { kind: 'open' }
  | { kind: 'cycleTheme' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'tool'; tool: Tool }
  | { kind: 'color'; color: string }
  | { kind: 'escape' };

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  /** The press came from an input or a textarea. */
  inTextField: boolean;
}

export interface KeyContext {
  imageOpen: boolean;
}

/** Actions whose key's own default is stopped. */
export const PREVENTS_DEFAULT: ReadonlySet<KeyAction['kind']> = new Set(['open', 'cycleTheme', 'undo', 'redo']);

const TOOL_KEYS: Readonly<Record<string, Tool>> = { h: 'highlight', d: 'draw', r: 'region', e: 'erase' };
const COLOR_KEYS = ['1', '2', '3', '4', '5', '6'];

export function isTextField(target: EventTarget | null): boolean {
  const tag = (target as Element | null)?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

/**
 * The application's shortcut table, tested from the top: the command rows act
 * everywhere, text fields included; the bare keys only outside text fields and
 * whatever modifiers are held.
 */
export function keyAction(press: KeyPress, context: KeyContext): KeyAction | null {
  const { key } = press;
  const command = press.metaKey || press.ctrlKey;
  if (command && key === 'o') return { kind: 'open' };
  if (command && key === 't') return { kind: 'cycleTheme' };
  if (command && (key === 'z' || key === 'Z')) return { kind: press.shiftKey ? 'redo' : 'undo' };
  if (press.inTextField) return null;
  if (key === 'h') return context.imageOpen ? null : { kind: 'tool', tool: 'highlight' };
  if (Object.hasOwn(TOOL_KEYS, key)) return { kind: 'tool', tool: TOOL_KEYS[key] };
  const colorIndex = COLOR_KEYS.indexOf(key);
  if (colorIndex >= 0) return { kind: 'color', color: PALETTE[colorIndex].value };
  if (key === 'Escape') return { kind: 'escape' };
  return null;
}
