import type { OpenDialogOptions } from '../bridge';
import type { FileType, OpenFile } from './types';

export const ACCEPTED_EXTENSIONS: readonly string[] = Object.freeze([
  'pdf',
  'png',
  'jpg',
  'jpeg',
  'tiff',
  'tif',
  'bmp',
  'gif',
  'webp',
]);

const IMAGE_EXTENSIONS = new Set(ACCEPTED_EXTENSIONS.filter((ext) => ext !== 'pdf'));

/** The one argument of the open dialog: one file, one filter over the accepted kinds. */
export const OPEN_DIALOG_OPTIONS: Readonly<OpenDialogOptions> = Object.freeze({
  multiple: false,
  filters: Object.freeze([Object.freeze({ name: 'Documents', extensions: ACCEPTED_EXTENSIONS })]),
}) as Readonly<OpenDialogOptions>;

/** The part of a path after its last backslash or forward slash. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/** The kind of a file, from its name alone: only the last extension counts. */
export function fileKind(path: string): FileType {
  const name = fileNameOf(path);
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  if (ext === 'pdf') return 'pdf';
  if (IMAGE_EXTENSIONS.has(ext)) return 'image';
  return null;
}

/**
 * The chosen path from the dialog's answer: the answer itself when it is text,
 * else its `path`; null when nothing was chosen.
 */
export function pathFromAnswer(answer: unknown): string | null {
  if (answer === null || answer === undefined || answer === '') return null;
  if (typeof answer === 'string') return answer;
  return (answer as { path: string }).path;
}

export function makeOpenFile(path: string, data: Uint8Array): OpenFile {
  return { name: fileNameOf(path), path, data, type: fileKind(path) };
}

export const OPEN_FAILED_TITLE = 'File could not be opened';

/** One sentence for a file that was chosen but could not be read: its name, and the reason the host gave. */
export function openFailedMessage(path: string, error: unknown): string {
  const reason = (error instanceof Error ? error.message : String(error)).trim().replace(/\.$/, '') || 'unknown error';
  return `${fileNameOf(path)} could not be opened: ${reason}.`;
}
