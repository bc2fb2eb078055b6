/**
 * A copy of the bytes to hand over to a worker. The buffer's own slice copies in one go;
 * a typed array's slice took half a second for 72 MB in the web view (the 6000 x 4000
 * TIFF that `bench/hostile-files.sh photo.tif` opens, printing the page's longest block).
 */
export function copyOf(bytes: Uint8Array): ArrayBuffer {
  return (bytes.buffer as ArrayBuffer).slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

/** Bytes copied in one task when a file is handed to a worker. */
export const COPY_PIECE = 4 << 20;

/**
 * A copy of the bytes in pieces, each made in a task of its own so that the page answers
 * input between them (one copy of that 72 MB file blocked it for half a second on a busy
 * machine); the worker joins them. Null when `wanted` turns false meanwhile.
 */
export async function copyInPieces(bytes: Uint8Array, wanted: () => boolean = () => true): Promise<ArrayBuffer[] | null> {
  const pieces: ArrayBuffer[] = [];
  for (let at = 0; at < bytes.length; at += COPY_PIECE) {
    if (at > 0) await new Promise((next) => setTimeout(next, 0));
    if (!wanted()) return null;
    pieces.push(copyOf(bytes.subarray(at, at + COPY_PIECE)));
  }
  return pieces;
}

/**
 * A copy of the bytes in one buffer of its own, filled a piece at a time in tasks of their
 * own, for a worker that takes one buffer (PDF.js): one copy of a 190 MiB book held the page
 * for up to a second on a busy machine. Null when `wanted` turns false meanwhile.
 */
export async function copyWhole(bytes: Uint8Array, wanted: () => boolean = () => true): Promise<Uint8Array<ArrayBuffer> | null> {
  const whole = new Uint8Array(bytes.length);
  for (let at = 0; at < bytes.length; at += COPY_PIECE) {
    if (at > 0) await new Promise((next) => setTimeout(next, 0));
    if (!wanted()) return null;
    whole.set(bytes.subarray(at, at + COPY_PIECE), at);
  }
  return wanted() ? whole : null;
}

/** The pieces' bytes in one buffer. */
export function joinPieces(pieces: readonly ArrayBuffer[]): Uint8Array<ArrayBuffer> {
  const whole = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.byteLength, 0));
  let at = 0;
  for (const piece of pieces) {
    whole.set(new Uint8Array(piece), at);
    at += piece.byteLength;
  }
  return whole;
}
