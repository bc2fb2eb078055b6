import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { gradientTiff, hostileTiffs, tiffFile } from '../../../../fixtures/tiffs.mjs';
import { bmpHeader, checkTiff, decodeTiff, TIFF_MAX_PIXELS, TiffRejected } from './tiffDecode';

const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(__dirname, '../../../../fixtures/images', name)));
const hostile = hostileTiffs();
const size = [
  [256, 'short', [1]],
  [257, 'short', [1]],
] as [number, 'short', number[]][];

describe('TIFF decoding', () => {
  it.each([
    ['a single page', fixture('sample.tif'), 130, 90],
    ['the first page of several', fixture('pages.tiff'), 140, 100],
    ['a generated RGB strip', gradientTiff(60, 40), 60, 40],
  ])('gives the pixels of %s', (_name, bytes, width, height) => {
    const image = decodeTiff(bytes);
    expect([image.width, image.height, image.rgba.length]).toEqual([width, height, width * height * 4]);
    expect(image.rgba[3]).toBe(255);
  });

  it.each([
    ['cut short', fixture('sample.tif').slice(0, 200)],
    ['not a TIFF at all', fixture('sample.png')],
    ['empty', new Uint8Array(0)],
  ])('fails on a file %s', (_name, bytes) => {
    expect(() => decodeTiff(bytes)).toThrow();
  });
});

describe('checking a TIFF before decoding', () => {
  it.each([
    ['its next directory is itself (38 bytes)', hostile['loop.tif'], /reached twice/],
    ['its strip offsets claim 0xFFFFFFF0 values (50 bytes)', hostile['counts.tif'], /claims 4294967280 values/],
    ['it declares 20000 x 20000 over 1 KB', hostile['huge.tif'], /20000 x 20000/],
    ['its sub-image points back at its own directory', tiffFile([...size, [330, 'long', [8]]]), /reached twice/],
    ['its Exif directory lies past the end', tiffFile([...size, [34665, 'long', [4000]]]), /outside the file/],
    ['its first directory lies past the end', tiffFile(size).map((b, i) => (i === 4 ? 200 : b)), /outside the file/],
    ['its directory holds more entries than the file', tiffFile(size).map((b, i) => (i === 8 ? 90 : b)), /runs past the end/],
    ['it takes 65535 bits a sample', tiffFile([[256, 'short', [16]], [257, 'short', [16]], [258, 'short', [65535]], [277, 'short', [65535]]]), /bits a pixel/],
    ['it has no image size', tiffFile([[259, 'short', [1]]]), /holds no image/],
    ['it is big-endian with a wrong magic number', new Uint8Array([0x4d, 0x4d, 0, 43, 0, 0, 0, 8]), /not a classic TIFF/],
  ])('refuses a file when %s', (_name, bytes, reason) => {
    expect(() => checkTiff(bytes)).toThrow(TiffRejected);
    expect(() => checkTiff(bytes)).toThrow(reason);
  });

  it('refuses a loop of two directories', () => {
    // Directory A at 8 points at B, B points back at A.
    const a = tiffFile(size, { next: 38 });
    const b = tiffFile(size, { next: 8 }).subarray(8);
    const file = new Uint8Array([...a, ...b]);
    expect(() => checkTiff(file)).toThrow(/reached twice/);
  });

  it('takes an image right at the pixel budget, and not one pixel more', () => {
    const at = (width: number) => tiffFile([[256, 'long', [width]], [257, 'long', [8192]]]);
    expect(checkTiff(at(TIFF_MAX_PIXELS / 8192))).toEqual({ width: 8192, height: 8192 });
    expect(() => checkTiff(at(TIFF_MAX_PIXELS / 8192 + 1))).toThrow(/more than/);
  });
});

describe('the BMP the worker answers', () => {
  it('describes top-down RGBA rows behind its header', () => {
    const header = bmpHeader(3, 2);
    const view = new DataView(header.buffer);
    expect([String.fromCharCode(header[0], header[1]), header.length]).toEqual(['BM', 122]);
    expect([view.getUint32(2, true), view.getUint32(10, true)]).toEqual([122 + 24, 122]);
    expect([view.getInt32(18, true), view.getInt32(22, true), view.getUint16(28, true)]).toEqual([3, -2, 32]);
    expect([54, 58, 62, 66].map((at) => view.getUint32(at, true))).toEqual([0xff, 0xff00, 0xff0000, 0xff000000]);
  });
});
