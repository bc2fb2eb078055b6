import { runWorkerJob, WorkerJobFailed, type JobWorker } from '../workers/workerJob';
import type { ImageWorkerJob, ImageWorkerReply } from './image.worker';
import { pictureSize } from './imageHeaders';
import { MAX_IMAGE_PIXELS } from '../imageLimits';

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

/** How long a picture may take to decode in its worker before the worker is ended and the file refused. */
export const IMAGE_TIME_LIMIT_MS = 20_000;

/**
 * Pictures larger than this (in pixels) are decoded in a worker rather than by the page's
 * image element, whose decoding holds up the page: about 17-28 ms a million pixels (timed
 * by hand in this program's web view; no benchmark repeats it), so a picture of this size
 * holds it for half a second at most.
 */
export const LARGE_PICTURE_PIXELS = 4096 * 4096;

/** The part of a worker the decoding uses. */
export type ImageWorker = JobWorker<ImageWorkerReply>;

function startImageWorker(): ImageWorker {
  if (typeof Worker === 'undefined') throw new Error('this web view runs no workers');
  return new Worker(new URL('./image.worker.ts', import.meta.url), { name: 'image' });
}

export interface DecodeOptions {
  /** Ends the decoding when the caller no longer needs it. */
  signal?: AbortSignal;
  timeLimitMs?: number;
  startWorker?: () => ImageWorker;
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
 * Decodes a picture in a worker of its own and answers it in tiles: a TIFF's first image
 * (the web view decodes no TIFF itself; the worker checks the file first), or another kind
 * by the web view's decoder. The worker is ended when the time limit has passed or the
 * signal aborts, and the promise then fails.
 */
export async function decodeOffThread(bytes: Uint8Array, type: string, options: DecodeOptions = {}): Promise<Picture> {
  const { signal, timeLimitMs = IMAGE_TIME_LIMIT_MS, startWorker = startImageWorker } = options;
  const tiff = type === 'image/tiff';
  const reply = await runWorkerJob<ImageWorkerReply>({
    start: startWorker,
    bytes,
    message: (pieces): ImageWorkerJob => ({ pieces, decoder: tiff ? 'tiff' : 'web view', type }),
    timeLimitMs,
    signal,
    lateMessage: `the ${tiff ? 'TIFF' : 'image'} took more than ${timeLimitMs / 1000} s to decode`,
    unwantedMessage: 'the image is no longer wanted',
  });
  if (!reply.ok) throw new Error(reply.error);
  if ('tiles' in reply) return { width: reply.width, height: reply.height, tiles: reply.tiles.map(({ x, y, bitmap }) => ({ x, y, image: bitmap })) };
  return { width: reply.width, height: reply.height, tiles: [{ x: 0, y: 0, image: new ImageData(new Uint8ClampedArray(reply.rgba), reply.width, reply.height) }] };
}

/** What the image view shows: an object URL's content, or a picture decoded in a worker. */
export type ImageContent = { blob: Blob } | { picture: Picture };

/**
 * What the web view can show of an image file. A TIFF's first image is decoded in a worker.
 * Another kind's size is read from its header first, and a picture over MAX_IMAGE_PIXELS,
 * or one whose header is not that of a kind the view shows, is refused before anything is
 * decoded; a large picture is decoded in a worker too, and a small one is handed over as an
 * in-memory copy of the bytes typed by the name's extension (the web view reads the kind
 * from the bytes themselves, as the header check does).
 */
export async function imageContent(bytes: Uint8Array, fileName: string, signal?: AbortSignal, options: Omit<DecodeOptions, 'signal'> = {}): Promise<ImageContent> {
  const type = imageMimeType(fileName);
  if (type === 'image/tiff') return { picture: await decodeOffThread(bytes, type, { ...options, signal }) };
  const size = pictureSize(bytes);
  if (!size) throw new Error('the file is not a PNG, JPEG, GIF, BMP or WebP picture');
  const pixels = size.width * size.height;
  if (!(pixels > 0)) throw new Error('the image has no size');
  if (pixels > MAX_IMAGE_PIXELS) throw new Error(`the image is ${size.width} x ${size.height} pixels, more than ${MAX_IMAGE_PIXELS}`);
  if (pixels > LARGE_PICTURE_PIXELS) {
    try {
      return { picture: await decodeOffThread(bytes, type, { ...options, signal }) };
    } catch (error) {
      // Where no worker can run, the image element decodes it as it does a small one.
      if (!(error instanceof WorkerJobFailed && error.end === 'unstarted')) throw error;
    }
  }
  return { blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type }) };
}
