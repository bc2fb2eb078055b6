/**
 * The most bytes PDF.js may unpack from one stream, or a page's content streams joined, and
 * the most samples one JPEG, JPEG 2000, JBIG2 or CCITT picture may declare in its own header.
 * The build puts this bound into PDF.js's worker where it allocates (web/bundle/pdfWorkerBound.ts).
 * It lets through every picture under the pixel limit at up to four 8-bit components.
 */
export const DECODE_LIMIT_BYTES = 256 * 1024 * 1024;

/** The start of the message of the error the worker throws when the bound is reached. */
export const DECODE_LIMIT_MESSAGE = 'Unpacked data over the limit';

/** Whether an error (as PDF.js hands it over from its worker) is the bound being reached. */
export function isDecodeLimit(error: unknown): boolean {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message.includes(DECODE_LIMIT_MESSAGE);
}
