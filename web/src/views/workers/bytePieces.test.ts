import { describe, expect, it } from 'vitest';
import { COPY_PIECE, copyInPieces, joinPieces } from './bytePieces';

describe('handing bytes to a worker in pieces', () => {
  it.each([0, 1, COPY_PIECE, COPY_PIECE + 3, 2 * COPY_PIECE + 1])('copies %i bytes whole, leaving the original as it was', async (length) => {
    const bytes = new Uint8Array(length + 2).map((_, i) => i % 251).subarray(1, length + 1);
    const pieces = (await copyInPieces(bytes))!;
    expect(pieces.length).toBe(Math.ceil(length / COPY_PIECE));
    expect(Buffer.from(joinPieces(pieces)).equals(Buffer.from(bytes))).toBe(true);
    expect(bytes.length).toBe(length);
  });

  it('stops when the copy is no longer wanted', async () => {
    let wanted = true;
    const copying = copyInPieces(new Uint8Array(3 * COPY_PIECE), () => wanted);
    wanted = false;
    await expect(copying).resolves.toBeNull();
  });
});
