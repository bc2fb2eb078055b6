import { showSaveDialog, type SaveDialogOptions } from '../bridge';

/**
 * How the export tells the user something: shows the message in the host's dialog and
 * resolves once it is closed, and never fails (the caller hands in the program's own).
 */
export type Tell = (message: string, options: { title: string; kind: 'warning' | 'error' }) => Promise<void>;

const TITLE = 'Export failed';
const SYSTEM_CAUSE = / with error: (.+)$/s;

/** Marks a failure to read the source document, as opposed to one while drawing or saving. */
export class UnreadableDocumentError extends Error {
  constructor(readonly reason: unknown) {
    super(reason instanceof Error ? reason.message : String(reason));
    this.name = 'UnreadableDocumentError';
  }
}

const pages = (count: number) => `${count} ${count === 1 ? 'page' : 'pages'}`;

/** The export library reads another number of pages than the view shows. */
export class PageCountMismatchError extends Error {
  constructor(
    readonly found: number,
    readonly shown: number,
  ) {
    super(`the export reads ${pages(found)} where the view shows ${shown}`);
    this.name = 'PageCountMismatchError';
  }
}

function lowerFirst(text: string): string {
  return /^[A-Z][a-z]/.test(text) ? text[0].toLowerCase() + text.slice(1) : text;
}

/**
 * What went wrong, in a few words: the document's state for a load failure, the
 * system's own text for a failed write, else the failure's message.
 */
export function failureCause(error: unknown): string {
  if (error instanceof UnreadableDocumentError) {
    // The library's own error classes do not survive its build for instanceof; its message does.
    return /\bis encrypted\b/.test(error.message) ? 'the document is encrypted' : 'the document is damaged or not a PDF';
  }
  const text = (error instanceof Error ? error.message : String(error)).trim();
  const system = SYSTEM_CAUSE.exec(text);
  return lowerFirst(system ? system[1].trim() : text) || 'unknown error';
}

/** One short sentence: what could not be done, and why. */
export function failureMessage(what: string, error: unknown): string {
  return `${what}: ${failureCause(error).replace(/\.$/, '')}.`;
}

export async function reportFailure(tell: Tell, what: string, error: unknown): Promise<void> {
  await tell(failureMessage(what, error), { title: TITLE, kind: 'error' });
}

export function openFileTargetMessage(path: string): string {
  return `“${path}” is the open document. Choose another name for the annotated copy.`;
}

/** The user chose the open file as the target, which would replace the original. */
export async function reportOpenFileTarget(tell: Tell, path: string): Promise<void> {
  await tell(openFileTargetMessage(path), { title: 'Choose another name', kind: 'warning' });
}

/**
 * The target the user chose in the save dialog; the open file itself is refused with a
 * message, and the dialog asked again, so that an export never writes over the document.
 */
export async function chooseTarget(
  tell: Tell,
  options: SaveDialogOptions,
  openPath: string | undefined,
): Promise<string | null> {
  for (;;) {
    const path = await showSaveDialog(options);
    if (path === null || path !== openPath) return path;
    await reportOpenFileTarget(tell, path);
  }
}

export function skippedMessage(count: number, path: string): string {
  const marks = count === 1 ? '1 mark was' : `${count} marks were`;
  return `${marks} left out of “${path}”: ${count === 1 ? 'its' : 'their'} position or size cannot be drawn.`;
}

/** A copy was written without the marks that could not be drawn. */
export async function reportSkipped(tell: Tell, count: number, path: string): Promise<void> {
  await tell(skippedMessage(count, path), { title: 'Export incomplete', kind: 'warning' });
}

/** Runs the write to `path`; a failure is reported to the user and then passed on. */
export async function writeOrReport(tell: Tell, path: string, write: () => Promise<void>): Promise<void> {
  try {
    await write();
  } catch (error) {
    await reportFailure(tell, `Could not save “${path}”`, error);
    throw error;
  }
}
