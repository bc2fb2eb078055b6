import { describe, expect, it } from 'vitest';
import { COPY_PIECE, copyInPieces, copyWhole, joinPieces } from './bytePieces';

describe('handing bytes to a worker in pieces', () => {
  const lengths = [0, 1, COPY_PIECE, COPY_PIECE + 3, 2 * COPY_PIECE + 1];
  /** Bytes in the middle of a larger buffer, so that a copy of the whole buffer shows. */
  const inside = (length: number) => new Uint8Array(length + 2).map((_, i) => i % 251).subarray(1, length + 1);

  it.each(lengths)('copies %i bytes whole in pieces, leaving the original as it was', async (length) => {
    const bytes = inside(length);
    const pieces = (await copyInPieces(bytes))!;
    expect(pieces.length).toBe(Math.ceil(length / COPY_PIECE));
    expect(Buffer.from(joinPieces(pieces)).equals(Buffer.from(bytes))).toBe(true);
    expect(bytes.length).toBe(length);
  });

  it.each(lengths)('copies %i bytes whole into a buffer of their own', async (length) => {
    const bytes = inside(length);
    const whole = (await copyWhole(bytes))!;
    expect(whole.buffer).not.toBe(bytes.buffer);
    expect(whole.buffer.byteLength).toBe(length);
    expect(Buffer.from(whole).equals(Buffer.from(bytes))).toBe(true);
  });

  it.each([
    ['in pieces', copyInPieces],
    ['into one buffer', copyWhole],
  ])('stops copying %s when the copy is no longer wanted', async (_, copy) => {
    let wanted = true;
    const copying = copy(new Uint8Array(3 * COPY_PIECE), () => wanted);
    wanted = false;
    await expect(copying).resolves.toBeNull();
  });
});
