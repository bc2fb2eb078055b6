// Decodes a TIFF away from the page's thread and hands back its first image as bitmaps of
// tiles, moved rather than copied, so that the page only has to show them: the web view
// then paints the tiles in sight rather than the whole picture at once. The page ends
// this worker when it takes too long.
import { joinPieces } from '../workers/bytePieces';
import { decodeTiff } from './tiffDecode';

/** The side of a tile, in pixels: a 6000 x 4000 picture is 24 tiles. */
export const TILE_SIZE = 1024;

export interface TileBitmap {
  x: number;
  y: number;
  bitmap: ImageBitmap;
}

export type TiffWorkerReply =
  | { ok: true; tiles: TileBitmap[]; width: number; height: number }
  | { ok: true; rgba: ArrayBuffer; width: number; height: number }
  | { ok: false; error: string };

const scope = self as unknown as { postMessage(message: TiffWorkerReply, transfer?: Transferable[]): void };

/** The file comes in pieces, which are joined here. */
self.onmessage = async (event: MessageEvent<ArrayBuffer[]>) => {
  try {
    const { width, height, rgba } = decodeTiff(joinPieces(event.data));
    if (typeof createImageBitmap === 'function') {
      // Each tile's pixels are copied out row by row: a bitmap cut from the whole picture
      // would copy all of it for every tile.
      const tiles: TileBitmap[] = [];
      for (let y = 0; y < height; y += TILE_SIZE) {
        for (let x = 0; x < width; x += TILE_SIZE) {
          const w = Math.min(TILE_SIZE, width - x);
          const h = Math.min(TILE_SIZE, height - y);
          const pixels = new Uint8ClampedArray(w * h * 4);
          for (let row = 0; row < h; row++) {
            const from = ((y + row) * width + x) * 4;
            pixels.set(rgba.subarray(from, from + w * 4), row * w * 4);
          }
          tiles.push({ x, y, bitmap: await createImageBitmap(new ImageData(pixels, w, h)) });
        }
      }
      scope.postMessage({ ok: true, tiles, width, height }, tiles.map((tile) => tile.bitmap));
    } else {
      scope.postMessage({ ok: true, rgba: rgba.buffer, width, height }, [rgba.buffer]);
    }
  } catch (error) {
    scope.postMessage({ ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
