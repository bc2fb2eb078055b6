// Checks a PDF away from the page's thread before PDF.js gets it: the file's bytes come in
// pieces, moved, and go back joined and moved, with what the check found.
import { joinPieces } from '../workers/bytePieces';
import { oversizedStream } from './pdfStreams';

export type PdfCheckReply = { bytes: ArrayBuffer; refused: string | null };

const scope = self as unknown as { postMessage(message: PdfCheckReply, transfer: Transferable[]): void };

self.onmessage = async (event: MessageEvent<ArrayBuffer[]>) => {
  const whole = joinPieces(event.data);
  const bytes = whole.buffer;
  let refused: string | null = null;
  try {
    const found = await oversizedStream(whole);
    if (found) refused = found.reason;
  } catch (error) {
    // A check that cannot run leaves the file to PDF.js, as before there was one.
    console.warn('[tazu] the PDF could not be checked:', error instanceof Error ? error.message : error);
  }
  scope.postMessage({ bytes, refused }, [bytes]);
};
