import type { Annotation } from '../store';

/** What the name of an open file says it is; null for a file of no known kind. */
export type FileType = 'pdf' | 'image' | null;

/** The one document the user works on. Its bytes are never changed. */
export interface OpenFile {
  name: string;
  path: string;
  data: Uint8Array;
  type: FileType;
}

/** Asks the PDF view to scroll to a page; `key` is the request time, so the same page can be asked for again. */
export interface JumpRequest {
  page: number;
  key: number;
}

/** "system", "light" or "dark"; a stored text of any other value is carried and applied unchanged. */
export type ThemeMode = string;

/**
 * One step of the undo and redo history. It moves between the stacks unchanged, except
 * that an undone creation carries the mark as it was listed then, note included.
 */
export interface HistoryEntry {
  readonly kind: 'create' | 'delete';
  readonly annotation: Annotation;
}
