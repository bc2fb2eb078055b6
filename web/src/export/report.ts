import { showMessageDialog } from '../bridge';

const TITLE = 'Export failed';
const SYSTEM_CAUSE = / with error: (.+)$/s;

/** Marks a failure to read the source document, as opposed to one while drawing or saving. */
export class UnreadableDocumentError extends Error {
  constructor(readonly reason: unknown) {
    super(reason instanceof Error ? reason.message : String(reason));
    this.name = 'UnreadableDocumentError';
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

/** Tells the user in the host's message dialog; a dialog that cannot be shown changes nothing. */
export async function reportFailure(what: string, error: unknown): Promise<void> {
  try {
    await showMessageDialog(failureMessage(what, error), { title: TITLE, kind: 'error' });
  } catch {
    // The failure itself still reaches the caller.
  }
}

/** Runs the write to `path`; a failure is reported to the user and then passed on. */
export async function writeOrReport(path: string, write: () => Promise<void>): Promise<void> {
  try {
    await write();
  } catch (error) {
    await reportFailure(`Could not save “${path}”`, error);
    throw error;
  }
}
