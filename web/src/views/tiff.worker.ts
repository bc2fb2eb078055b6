// Decodes a TIFF away from the page's thread and answers a BMP of its first image that the
// web view shows as it is. The page ends this worker when it takes too long.
import { bmpHeader, decodeTiff } from './tiffDecode';

export type TiffWorkerReply = { ok: true; bmp: Blob; width: number; height: number } | { ok: false; error: string };

self.onmessage = (event: MessageEvent<ArrayBuffer>) => {
  let reply: TiffWorkerReply;
  try {
    const { width, height, rgba } = decodeTiff(new Uint8Array(event.data));
    reply = { ok: true, bmp: new Blob([bmpHeader(width, height), rgba], { type: 'image/bmp' }), width, height };
  } catch (error) {
    reply = { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(reply);
};
