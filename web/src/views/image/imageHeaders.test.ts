import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { blackPng, greyJpeg, pictureHeaders, rleBmp } from '../../../../fixtures/pictures.mjs';
import { jpegSize, pictureKind, pictureSize } from './imageHeaders';

const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(__dirname, '../../../../fixtures/images', name)));

describe('the size a picture header declares', () => {
  it.each([
    ['sample.png', 'png', 120, 80],
    ['sample.jpg', 'jpeg', 110, 70],
    ['sample.gif', 'gif', 100, 60],
    ['sample.webp', 'webp', 90, 50],
    ['sample.bmp', 'bmp', 80, 40],
  ])('of %s', (name, kind, width, height) => {
    const bytes = fixture(name);
    expect([pictureKind(bytes), pictureSize(bytes)]).toEqual([kind, { width, height }]);
  });

  it.each(Object.entries(pictureHeaders(23000, 21000)))('of a bare %s header declaring 23000 x 21000', (_kind, bytes) => {
    expect(pictureSize(bytes)).toEqual({ width: 23000, height: 21000 });
  });

  it.each([
    ['a PNG of zero rows', blackPng(30, 20), 30, 20],
    ['a JPEG of two-bit blocks', greyJpeg(20000, 20000), 20000, 20000],
    ['an RLE BMP that ends at once', rleBmp(23000, 23000), 23000, 23000],
    ['a BMP stored top row first (negative height)', (() => { const b = rleBmp(5, 7); new DataView(b.buffer).setInt32(22, -7, true); return b; })(), 5, 7],
  ])('of %s', (_name, bytes, width, height) => {
    expect(pictureSize(bytes)).toEqual({ width, height });
  });

  it('of a GIF whose first frame reaches past its screen', () => {
    // Screen 10 x 10; an image descriptor at 5, 6 of 3000 x 2000.
    const gif = new Uint8Array([...'GIF89a'].map((c) => c.charCodeAt(0)).concat([10, 0, 10, 0, 0, 0, 0, 0x2c, 5, 0, 6, 0, 0xb8, 0x0b, 0xd0, 0x07, 0]));
    expect(pictureSize(gif)).toEqual({ width: 3005, height: 2006 });
  });

  it('of a JPEG past an Exif thumbnail of its own and stray bytes', () => {
    const thumbnail = [0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0];
    const exif = [0xff, 0xe1, 0, thumbnail.length + 2, ...thumbnail];
    const frame = [0xff, 0xc2, 0, 11, 8, 0x0b, 0xb8, 0x0f, 0xa0, 1, 1, 0x11, 0];
    expect(jpegSize(new Uint8Array([0xff, 0xd8, ...exif, 0, 0, ...frame]))).toEqual({ width: 4000, height: 3000 });
  });

  it.each([
    ['a JPEG whose scan comes before any frame', new Uint8Array([0xff, 0xd8, 0xff, 0xda, 0, 2, 0xff, 0xd9])],
    ['a PNG cut in its header', blackPng(30, 20).subarray(0, 20)],
    ['a text file', new TextEncoder().encode('just some words, no picture')],
    ['a TIFF (read by its own decoder)', fixture('sample.tif')],
    ['nothing', new Uint8Array(0)],
  ])('is unknown for %s', (_name, bytes) => {
    expect(pictureSize(bytes)).toBeNull();
  });
});
