/**
 * How the views log what went wrong. Work that a newer run replaced (a page drawn
 * again at another zoom, a document replaced by the next file) is cancelled, not
 * failed: it ends with at most a debug line. Everything else that fails is a
 * warning through `warnViewFailure`, so that every failure reads the same way.
 */

/** What a failure is logged with: its message, or the failure itself when it has none. */
export function failureText(error: unknown): unknown {
  return (error as { message?: unknown } | null)?.message || error;
}

/** Logs a failure as a warning: the line saying what failed, then the failure's text. */
export function warnViewFailure(line: string, error: unknown): void {
  console.warn(line, failureText(error));
}
