// Decodes a TIFF away from the page's thread and hands back its first image as bitmaps of
// tiles, moved rather than copied, so that the page only has to show them: the web view
// then paints the tiles in sight rather than the whole picture at once. The page ends
// this worker when it takes too long.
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

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  try {
    const { width, height, rgba } = decodeTiff(new Uint8Array(event.data));
    if (typeof createImageBitmap === 'function') {
      const image = new ImageData(new Uint8ClampedArray(rgba.buffer, 0, width * height * 4), width, height);
      const tiles: TileBitmap[] = [];
      for (let y = 0; y < height; y += TILE_SIZE) {
        for (let x = 0; x < width; x += TILE_SIZE) {
          const bitmap = await createImageBitmap(image, x, y, Math.min(TILE_SIZE, width - x), Math.min(TILE_SIZE, height - y));
          tiles.push({ x, y, bitmap });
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
