// Decodes a picture away from the page's thread and hands it back as bitmaps of tiles,
// moved rather than copied, so that the page only has to show them: the web view then
// paints the tiles in sight rather than the whole picture at once. TIFFs, which the web
// view cannot read, are decoded here (tiffDecode.ts); other kinds by the web view's own
// decoder, which here keeps the page's thread free. The page ends this worker when it
// takes too long.
import { joinPieces } from '../workers/bytePieces';
import { decodeTiff } from './tiffDecode';

/** The side of a tile, in pixels: a 6000 x 4000 picture is 24 tiles. */
export const TILE_SIZE = 1024;

/** The file in pieces; how to decode it: as a TIFF, or by the web view as the given type. */
export interface ImageWorkerJob {
  pieces: ArrayBuffer[];
  decoder: 'tiff' | 'web view';
  type: string;
}

export interface TileBitmap {
  x: number;
  y: number;
  bitmap: ImageBitmap;
}

export type ImageWorkerReply =
  | { ok: true; tiles: TileBitmap[]; width: number; height: number }
  | { ok: true; rgba: ArrayBuffer; width: number; height: number }
  | { ok: false; error: string };

const scope = self as unknown as { postMessage(message: ImageWorkerReply, transfer?: Transferable[]): void };

/** The tiles of a TIFF's pixels: each tile's pixels are copied out row by row (a bitmap cut from the whole would copy all of it for every tile). */
async function tiffTiles(rgba: Uint8Array, width: number, height: number): Promise<TileBitmap[]> {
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
  return tiles;
}

/**
 * The tiles of a picture the web view decodes: decoded once, then cut by drawing each part
 * on a canvas of a tile's size. (A bitmap cut from the whole with createImageBitmap copies
 * all of it for each tile: 29 s for the 64 tiles of 8192 x 8192 in WebKit, against 0.4 s
 * this way; `bench/hostile-files.sh limit.png limit.jpg` opens such pictures and prints how
 * long each takes to show.)
 */
async function webViewTiles(bytes: Uint8Array<ArrayBuffer>, type: string): Promise<{ tiles: TileBitmap[]; width: number; height: number }> {
  const whole = await createImageBitmap(new Blob([bytes], { type }));
  try {
    const { width, height } = whole;
    const tiles: TileBitmap[] = [];
    for (let y = 0; y < height; y += TILE_SIZE) {
      for (let x = 0; x < width; x += TILE_SIZE) {
        const w = Math.min(TILE_SIZE, width - x);
        const h = Math.min(TILE_SIZE, height - y);
        let bitmap: ImageBitmap;
        const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : null;
        const context = canvas?.getContext('2d');
        if (canvas && context) {
          context.drawImage(whole, x, y, w, h, 0, 0, w, h);
          bitmap = canvas.transferToImageBitmap();
        } else {
          bitmap = await createImageBitmap(whole, x, y, w, h);
        }
        tiles.push({ x, y, bitmap });
      }
    }
    return { tiles, width, height };
  } finally {
    whole.close();
  }
}

self.onmessage = async (event: MessageEvent<ImageWorkerJob>) => {
  try {
    const { pieces, decoder, type } = event.data;
    const bytes = joinPieces(pieces);
    if (decoder === 'web view') {
      const { tiles, width, height } = await webViewTiles(bytes, type);
      scope.postMessage({ ok: true, tiles, width, height }, tiles.map((tile) => tile.bitmap));
      return;
    }
    const { width, height, rgba } = decodeTiff(bytes);
    if (typeof createImageBitmap === 'function') {
      const tiles = await tiffTiles(rgba, width, height);
      scope.postMessage({ ok: true, tiles, width, height }, tiles.map((tile) => tile.bitmap));
    } else {
      scope.postMessage({ ok: true, rgba: rgba.buffer, width, height }, [rgba.buffer]);
    }
  } catch (error) {
    scope.postMessage({ ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
