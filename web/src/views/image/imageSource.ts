import { copyInPieces } from '../workers/bytePieces';
import type { TiffWorkerReply } from './tiff.worker';

/** The part of a file name after its last dot, lower-cased; the whole name when it has none. */
export function imageExtension(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return (dot < 0 ? fileName : fileName.slice(dot + 1)).toLowerCase();
}

/** The image type a file name's extension stands for; PNG for anything unknown. */
export function imageMimeType(fileName: string): string {
  switch (imageExtension(fileName)) {
    case 'jpg':
    case 'jpeg':
      return 'image/jpeg';
    case 'gif':
      return 'image/gif';
    case 'webp':
      return 'image/webp';
    case 'bmp':
      return 'image/bmp';
    case 'tif':
    case 'tiff':
      return 'image/tiff';
    default:
      return 'image/png';
  }
}

/** How long a TIFF may take to decode before its worker is ended and the file refused. */
export const TIFF_TIME_BUDGET_MS = 20_000;

/** The part of a worker the decoding uses. */
export interface TiffWorker {
  onmessage: ((event: MessageEvent<TiffWorkerReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: ArrayBuffer[], transfer: Transferable[]): void;
  terminate(): void;
}

function startTiffWorker(): TiffWorker {
  if (typeof Worker === 'undefined') throw new Error('this web view runs no workers');
  return new Worker(new URL('./tiff.worker.ts', import.meta.url), { name: 'tiff' });
}

export interface TiffDecodeOptions {
  /** Ends the decoding when the caller no longer needs it. */
  signal?: AbortSignal;
  timeBudgetMs?: number;
  startWorker?: () => TiffWorker;
}

/** A piece of a decoded picture, ready to be put on a canvas, and where it lies in the picture. */
export interface PictureTile {
  x: number;
  y: number;
  image: ImageBitmap | ImageData;
}

/** A decoded picture in tiles. */
export interface Picture {
  width: number;
  height: number;
  tiles: PictureTile[];
}

/**
 * Decodes the first image of a TIFF in a worker of its own (the web view decodes no TIFF
 * itself) and answers its pixels. The worker checks the file before decoding; it is ended
 * when the time budget has passed or the signal aborts, and the promise then fails.
 */
export function decodeTiffOffThread(bytes: Uint8Array, options: TiffDecodeOptions = {}): Promise<Picture> {
  const { signal, timeBudgetMs = TIFF_TIME_BUDGET_MS, startWorker = startTiffWorker } = options;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new Error('the image is no longer wanted'));
    let worker: TiffWorker;
    try {
      worker = startWorker();
    } catch (error) {
      return reject(error instanceof Error ? error : new Error(String(error)));
    }
    let over = false;
    const finish = (outcome: () => void) => {
      over = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      outcome();
    };
    const onAbort = () => finish(() => reject(new Error('the image is no longer wanted')));
    const timer = setTimeout(
      () => finish(() => reject(new Error(`the TIFF took more than ${timeBudgetMs / 1000} s to decode`))),
      timeBudgetMs,
    );
    signal?.addEventListener('abort', onAbort);
    worker.onmessage = (event) => {
      const reply = event.data;
      finish(() => {
        if (!reply.ok) reject(new Error(reply.error));
        else if ('tiles' in reply) resolve({ width: reply.width, height: reply.height, tiles: reply.tiles.map(({ x, y, bitmap }) => ({ x, y, image: bitmap })) });
        else resolve({ width: reply.width, height: reply.height, tiles: [{ x: 0, y: 0, image: new ImageData(new Uint8ClampedArray(reply.rgba), reply.width, reply.height) }] });
      });
    };
    worker.onerror = (event) => finish(() => reject(new Error(event.message || 'the TIFF decoder failed')));
    void copyInPieces(bytes, () => !over).then((pieces) => {
      if (pieces && !over) worker.postMessage(pieces, pieces);
    });
  });
}

/** What the image view shows: an object URL's content, or for a TIFF its decoded picture. */
export type ImageContent = { blob: Blob } | { picture: Picture };

/**
 * What the web view can show of an image file: an in-memory copy of the bytes typed by the
 * name's extension, or for a TIFF its first image decoded in a worker.
 */
export async function imageContent(bytes: Uint8Array, fileName: string, signal?: AbortSignal): Promise<ImageContent> {
  const type = imageMimeType(fileName);
  if (type === 'image/tiff') return { picture: await decodeTiffOffThread(bytes, { signal }) };
  return { blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type }) };
}
