import type { Annotation } from '../store';
import type { HistoryEntry } from './types';

/**
 * The undo and redo history of the open file: two stacks, newest entry last. These
 * rules only compute new stacks; the session (session.ts) keeps them, calls the store and reloads.
 */
export interface History {
  readonly undo: readonly HistoryEntry[];
  readonly redo: readonly HistoryEntry[];
}

export type Stack = 'undo' | 'redo';

export const EMPTY_HISTORY: History = Object.freeze({ undo: [], redo: [] });

/** A creation or deletion that was stored: its entry goes on the undo stack, and the redo stack empties. */
export function record(history: History, entry: HistoryEntry): History {
  return { undo: [...history.undo, entry], redo: [] };
}

/**
 * Takes the newest entry off one stack for replay, at once: answers the entry and the
 * stacks without it, or null when that stack is empty.
 */
export function takeForReplay(history: History, from: Stack): { entry: HistoryEntry; rest: History } | null {
  const stack = history[from];
  if (stack.length === 0) return null;
  const entry = stack[stack.length - 1];
  const rest = from === 'undo' ? { undo: stack.slice(0, -1), redo: history.redo } : { undo: history.undo, redo: stack.slice(0, -1) };
  return { entry, rest };
}

/** Whether replaying an entry taken from `from` removes its mark (an undone creation, a redone deletion) or stores it again. */
export function replayRemoves(entry: HistoryEntry, from: Stack): boolean {
  return (entry.kind === 'create') === (from === 'undo');
}

/**
 * The entry that lands on the other stack once its replay is stored. An undone creation is
 * redone as the mark was listed when it was undone, so that a note written after the
 * creation comes back with it instead of being lost; every other entry moves unchanged.
 */
export function entryToLand(entry: HistoryEntry, from: Stack, listed: readonly Annotation[]): HistoryEntry {
  if (from !== 'undo' || entry.kind !== 'create') return entry;
  const now = listed.find((a) => a.id === entry.annotation.id);
  return now ? { kind: 'create', annotation: now } : entry;
}

/**
 * A replay whose store call completed: its entry lands on top of the other stack (the
 * stacks as they are now, so overlapping replays keep each other's entries); nothing is emptied.
 */
export function land(history: History, from: Stack, entry: HistoryEntry): History {
  return from === 'undo' ? { undo: history.undo, redo: [...history.redo, entry] } : { undo: [...history.undo, entry], redo: history.redo };
}
