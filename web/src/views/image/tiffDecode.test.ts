// @vitest-environment node
// The decoder runs in a worker, which has no window: neither have these tests.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import zlib from 'node:zlib';
import { deflatedZeros, gradientTiff, hostileTiffs, tiffFile, unpackingTiffs } from '../../../../fixtures/tiffs.mjs';
import { inflateInto } from './inflate';
import { bmpHeader, checkTiff, cmykToRgba, decodeTiff, TIFF_MAX_PIXELS, TiffRejected } from './tiffDecode';
import { emptyDirectoriesTiff } from '../../../../fixtures/hostile-files.mjs';
import type * as UTIF from 'utif2';

const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(__dirname, '../../../../fixtures/images', name)));
const hostile = hostileTiffs();
const unpacking = unpackingTiffs();
const size = [
  [256, 'short', [1]],
  [257, 'short', [1]],
] as [number, 'short', number[]][];
const noSize = [[259, 'short', [1]]] as [number, 'short', number[]][];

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
    // Written by libtiff's tiffcp -c zip from sample.tif: strips of 16 rows with the
    // horizontal predictor, and 64 x 64 tiles without it.
    ['Deflate strips with a predictor', 'deflate.tif'],
    ['Deflate tiles', 'deflate-tiled.tif'],
  ])('gives the same pixels for %s as for the LZW original', (_name, file) => {
    const original = decodeTiff(fixture('sample.tif'));
    const image = decodeTiff(fixture(file));
    expect([image.width, image.height]).toEqual([130, 90]);
    expect(Buffer.from(image.rgba).equals(Buffer.from(original.rgba))).toBe(true);
  });

  it('gives the same pixels for a deflated strip as for the uncompressed one', () => {
    const plain = decodeTiff(gradientTiff(60, 40));
    const deflated = decodeTiff(gradientTiff(60, 40, { deflate: true }));
    expect(Buffer.from(deflated.rgba).equals(Buffer.from(plain.rgba))).toBe(true);
  });

  it('inflates only what a strip can hold of one that unpacks to 1.5 GB', () => {
    const image = decodeTiff(unpacking['inflate-bomb.tif']);
    expect([image.width, image.height, image.rgba[0], image.rgba[3]]).toEqual([64, 64, 0, 255]);
  });

  it('refuses a JPEG strip whose frame is larger than the strip', () => {
    expect(() => decodeTiff(unpacking['jpeg-bomb.tif'])).toThrow(/30000 x 30000 pixels, larger than its 16 x 16/);
  });

  it.each([
    ['cut short', fixture('sample.tif').slice(0, 200)],
    ['not a TIFF at all', fixture('sample.png')],
    ['empty', new Uint8Array(0)],
  ])('fails on a file %s', (_name, bytes) => {
    expect(() => decodeTiff(bytes)).toThrow();
  });
});

describe('the directories after the first image', () => {
  const picture = gradientTiff(64, 48);
  /** The picture with its next-directory offset set to `next`. */
  const followedBy = (next: number) => {
    const bytes = picture.slice();
    const view = new DataView(bytes.buffer);
    view.setUint32(8 + 2 + view.getUint16(8, true) * 12, next, true);
    return bytes;
  };
  it.each([
    ['a chain of 100,000 empty directories', emptyDirectoriesTiff(100_000)],
    ['a next directory that is the image itself', followedBy(8)],
    ['a next directory past the end of the file', followedBy(0xfffffff0)],
  ])('are not read: %s leaves the image as it is', (_name, bytes) => {
    const image = decodeTiff(new Uint8Array(bytes));
    expect([image.width, image.height]).toEqual([64, 48]);
    expect(Buffer.from(image.rgba).equals(Buffer.from(decodeTiff(picture).rgba))).toBe(true);
  });
});

describe('CMYK TIFFs', () => {
  // Made with libtiff's tools from one 48 x 32 picture of ink patches over gradients, whose
  // raw CMYK bytes (cmyk.raw) were written by hand:
  //   raw2tiff -w 48 -l 32 -b 4 -d byte -p separated -c lzw cmyk.raw cmyk8.tif
  //   each sample times 257 as 16 bits, raw2tiff -d short ..., then tiffcp -B -c zip:2
  //     (big-endian, Deflate with the horizontal predictor): cmyk16.tif
  //   tiff2rgba -c none cmyk8.tif cmyk-rgba.tif: libtiff's own conversion, the reference
  const reference = decodeTiff(fixture('cmyk-rgba.tif'));
  it.each([
    ['8-bit samples', 'cmyk8.tif'],
    ['16-bit samples, big-endian, with a predictor', 'cmyk16.tif'],
  ])('give the colours libtiff gives for %s', (_name, file) => {
    const image = decodeTiff(fixture(file));
    expect([image.width, image.height]).toEqual([reference.width, reference.height]);
    const worst = image.rgba.reduce((most, value, i) => Math.max(most, Math.abs(value - reference.rgba[i])), 0);
    // libtiff rounds down where Tazu rounds to the nearest.
    expect(worst).toBeLessThanOrEqual(1);
    // The first patch is pure cyan ink.
    expect([...image.rgba.subarray(0, 4)]).toEqual([0, 255, 255, 255]);
  });

  const ifd = (tags: Record<string, number[]>, data: number[]): UTIF.IFD => ({ width: 1, height: 1, data: new Uint8Array(data), ...tags });
  it.each([
    ['a fifth sample named alpha by ExtraSamples is the alpha', ifd({ t258: [8], t277: [5], t338: [2] }, [0, 0, 0, 0, 128]), [255, 255, 255, 128]],
    ['a fifth sample that is no alpha is left out', ifd({ t258: [8], t277: [5] }, [0, 0, 0, 0, 128]), [255, 255, 255, 255]],
    ['16-bit samples are read whole', ifd({ t258: [16], t277: [4] }, [0, 0, 0, 0, 0, 0, 0x01, 0x80]), [127, 127, 127, 255]],
  ])('%s', (_name, image, rgba) => {
    expect([...cmykToRgba(image)]).toEqual(rgba);
  });

  it.each([
    ['4-bit samples', ifd({ t258: [4], t277: [4] }, [0, 0]), /4-bit samples/],
    ['three samples', ifd({ t258: [8], t277: [3] }, [0, 0, 0]), /fewer than its four inks/],
  ])('refuses %s', (_name, image, reason) => {
    expect(() => cmykToRgba(image)).toThrow(reason);
  });
});

describe('checking a TIFF before decoding', () => {
  it.each([
    ['its next directory is itself (26 bytes)', hostile['loop.tif'], /reached twice/],
    ['its strip offsets claim 0xFFFFFFF0 values (50 bytes)', hostile['counts.tif'], /claims 4294967280 values/],
    ['it declares 20000 x 20000 over 1 KB', hostile['huge.tif'], /20000 x 20000/],
    ['its sub-image points back at its own directory', tiffFile([...size, [330, 'long', [8]]]), /reached twice/],
    ['its Exif directory lies past the end', tiffFile([...size, [34665, 'long', [4000]]]), /outside the file/],
    ['its first directory lies past the end', tiffFile(size).map((b, i) => (i === 4 ? 200 : b)), /outside the file/],
    ['its directory holds more entries than the file', tiffFile(size).map((b, i) => (i === 8 ? 90 : b)), /runs past the end/],
    ['it takes 65535 bits a sample', tiffFile([[256, 'short', [16]], [257, 'short', [16]], [258, 'short', [65535]], [277, 'short', [65535]]]), /bits a pixel/],
    ['it has no image size', tiffFile(noSize), /holds no image/],
    ['its image places no data', tiffFile(size), /places no data/],
    ['it is big-endian with a wrong magic number', new Uint8Array([0x4d, 0x4d, 0, 43, 0, 0, 0, 8]), /not a classic TIFF/],
    ['its 16 x 16 image lies in one 46000 x 46000 tile', unpacking['tile-bomb.tif'], /tiles are 46000 x 46000 pixels/],
    [
      'it has more tiles than tile offsets',
      tiffFile([[256, 'short', [64]], [257, 'short', [64]], [322, 'short', [16]], [323, 'short', [16]], [324, 'long', [0, 0]], [325, 'long', [0, 0]]]),
      /16 tiles but places only 2/,
    ],
  ])('refuses a file when %s', (_name, bytes, reason) => {
    expect(() => checkTiff(bytes)).toThrow(TiffRejected);
    expect(() => checkTiff(bytes)).toThrow(reason);
  });

  it('refuses a loop of two directories before the image', () => {
    // Directory A at 8 points at B, B points back at A; neither gives an image's size.
    const a = tiffFile(noSize, { next: 26 });
    const b = tiffFile(noSize, { next: 8 }).subarray(8);
    const file = new Uint8Array([...a, ...b]);
    expect(() => checkTiff(file)).toThrow(/reached twice/);
  });

  it('takes an image right at the pixel budget, and not one pixel more', () => {
    const at = (width: number) => tiffFile([[256, 'long', [width]], [257, 'long', [8192]], [273, 'long', [0]]]);
    expect(checkTiff(at(TIFF_MAX_PIXELS / 8192))).toEqual({ width: 8192, height: 8192 });
    expect(() => checkTiff(at(TIFF_MAX_PIXELS / 8192 + 1))).toThrow(/more than/);
  });
});

describe('inflating into a buffer', () => {
  const text = new TextEncoder().encode('a strip of pixels, '.repeat(20));
  const deflated = new Uint8Array(zlib.deflateSync(text));
  it.each([
    ['all of it where there is room', deflated, 1000, text.length, text.length],
    ['no more than the room it is given', deflated, 25, 25, 25],
    ['what comes before the data is cut short', deflated.subarray(0, 20), 1000, 0, 1000],
    ['nothing from nothing', new Uint8Array(0), 1000, 0, 0],
  ])('writes %s', (_name, source, room, atLeast, atMost) => {
    const target = new Uint8Array(1010).fill(7);
    const written = inflateInto(source, target, 10, room);
    expect(written).toBeGreaterThanOrEqual(atLeast);
    expect(written).toBeLessThanOrEqual(atMost);
    expect(Buffer.from(target.subarray(10, 10 + written)).equals(Buffer.from(text.subarray(0, written)))).toBe(true);
    expect([target[9], target[10 + written]]).toEqual([7, 7]);
  });

  it('stops at the room even when the data unpacks to 100 MB', () => {
    const target = new Uint8Array(64);
    expect(inflateInto(deflatedZeros(100 << 20), target, 0, 64)).toBe(64);
  });

  it('fails on data that is not deflated', () => {
    expect(() => inflateInto(new Uint8Array([0x78, 0x9c, 0xff, 0xff, 0xff]), new Uint8Array(10), 0, 10)).toThrow(/damaged/);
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
