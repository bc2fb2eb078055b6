/**
 * No failure may pass unseen: each one reaches the console once, as a warning that
 * begins "[tazu]". What the user must hear of (a file that cannot be read, marks
 * that cannot be kept or read, an export that failed) is also told in the host's
 * message dialog, by the code that knows what failed; the console line is for the rest.
 */

export function warnFailure(error: unknown): void {
  const text = error instanceof Error ? error.message : String(error);
  console.warn(`[tazu] ${text}`, error);
}

/** Starts work nobody waits for; its failure goes to the console. */
export function detach(work: Promise<unknown>): void {
  work.catch(warnFailure);
}

/**
 * Catches what escapes every caller (a rejected promise nobody handled, an
 * error thrown out of an event handler) and reports it as a warning instead of
 * the web view's own error line, so each failure is reported exactly once.
 */
export function installFailureReporter(target: Window = window): () => void {
  const onRejection = (event: PromiseRejectionEvent) => {
    event.preventDefault();
    warnFailure(event.reason);
  };
  const onError = (event: ErrorEvent) => {
    event.preventDefault();
    warnFailure(event.error ?? event.message);
  };
  target.addEventListener('unhandledrejection', onRejection);
  target.addEventListener('error', onError);
  return () => {
    target.removeEventListener('unhandledrejection', onRejection);
    target.removeEventListener('error', onError);
  };
}
