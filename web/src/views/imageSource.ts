import * as UTIF from 'utif2';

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

export interface DecodedImage {
  width: number;
  height: number;
  /** Straight RGBA, 8 bits a channel, row by row. */
  rgba: Uint8ClampedArray<ArrayBuffer>;
}

/**
 * Decodes the first page of a TIFF (the web view decodes none itself). Throws
 * when the file holds no readable image.
 */
export function decodeTiff(bytes: Uint8Array): DecodedImage {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const pages = UTIF.decode(buffer);
  const first = pages.find((page) => Array.isArray(page.t256) && Array.isArray(page.t257));
  if (!first) throw new Error('the TIFF file holds no image');
  UTIF.decodeImage(buffer, first);
  const { width, height } = first;
  if (!(width > 0 && height > 0)) throw new Error('the TIFF image has no size');
  const rgba = UTIF.toRGBA8(first);
  if (rgba.length < width * height * 4) throw new Error('the TIFF image data is cut short');
  const pixels = new Uint8ClampedArray(width * height * 4);
  pixels.set(rgba.subarray(0, width * height * 4));
  return { width, height, rgba: pixels };
}

/** A PNG of decoded pixels, made through a canvas. */
function encodePng(image: DecodedImage): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return Promise.reject(new Error('no canvas to convert the image'));
  ctx.putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      canvas.width = 0;
      canvas.height = 0;
      if (blob) resolve(blob);
      else reject(new Error('the image could not be converted'));
    }, 'image/png');
  });
}

/**
 * An in-memory copy of an image file that the web view can show: the bytes typed
 * by the name's extension, or for a TIFF its first page converted to PNG.
 */
export async function imageBlob(bytes: Uint8Array, fileName: string): Promise<Blob> {
  const type = imageMimeType(fileName);
  if (type === 'image/tiff') return encodePng(decodeTiff(bytes));
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
}
