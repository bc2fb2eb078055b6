// Decodes a TIFF away from the page's thread and hands back its first image as a bitmap,
// moved rather than copied, so that the page only has to show it. The page ends this
// worker when it takes too long.
import { decodeTiff } from './tiffDecode';

export type TiffWorkerReply =
  | { ok: true; bitmap: ImageBitmap; width: number; height: number }
  | { ok: true; rgba: ArrayBuffer; width: number; height: number }
  | { ok: false; error: string };

const scope = self as unknown as { postMessage(message: TiffWorkerReply, transfer?: Transferable[]): void };

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  try {
    const { width, height, rgba } = decodeTiff(new Uint8Array(event.data));
    if (typeof createImageBitmap === 'function') {
      const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(rgba.buffer, 0, width * height * 4), width, height));
      scope.postMessage({ ok: true, bitmap, width, height }, [bitmap]);
    } else {
      scope.postMessage({ ok: true, rgba: rgba.buffer, width, height }, [rgba.buffer]);
    }
  } catch (error) {
    scope.postMessage({ ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
