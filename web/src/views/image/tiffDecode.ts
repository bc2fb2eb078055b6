import * as UTIF from 'utif2';
import { jpegSize } from './imageHeaders';
import { inflateInto } from './inflate';
import { MAX_IMAGE_PIXELS } from '../imageLimits';

/** The largest image a TIFF may declare. */
export const TIFF_MAX_PIXELS = MAX_IMAGE_PIXELS;
/** Bytes a pixel may take before conversion (four 16-bit samples). */
const MAX_RAW_BYTES_PER_PIXEL = 8;
/** How deep IFDs may nest inside each other (sub-images, Exif, GPS). */
const MAX_DEPTH = 4;

/**
 * A tile's side may pass the picture's (a small picture in one tile) up to this, or up to
 * the picture's side rounded up to the 16 pixels tiles come in, whichever is more.
 */
const TILE_SIDE_SLACK = 2048;

/** Bytes of one value of each TIFF field type (1 to 13); 0 for types the decoder does not read. */
const TYPE_SIZES = [0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4];
/** Tags whose values point at further IFDs that the decoder reads. */
const SUB_IFD_TAGS = new Set([330, 34665, 34853, 61440]);
const DNG_PRIVATE = 50740;

/** A file the decoder must not be given, with the reason. */
export class TiffRejected extends Error {
  override name = 'TiffRejected';
}

export interface DecodedImage {
  width: number;
  height: number;
  /** Straight RGBA, 8 bits a channel, row by row. */
  rgba: Uint8Array<ArrayBuffer>;
}

interface Entry {
  tag: number;
  type: number;
  count: number;
  /** Where the values start: inside the entry when they fit in four bytes. */
  at: number;
}

/** A reader of the file's header and directories that checks every offset against the file. */
class TiffReader {
  private readonly view: DataView;
  /** The image's directory and those it points at, read in full. */
  private readonly seen = new Set<number>();
  /** Bytes of values declared so far, over all directories. */
  private declared = 0;

  readonly little: boolean;

  constructor(private readonly bytes: Uint8Array) {
    if (bytes.length < 8) throw new TiffRejected('the file is too short for a TIFF');
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const order = String.fromCharCode(bytes[0], bytes[1]);
    if (order !== 'II' && order !== 'MM') throw new TiffRejected('the file is not a TIFF');
    this.little = order === 'II';
    if (this.u16(2) !== 42) throw new TiffRejected('the file is not a classic TIFF');
  }

  u16(at: number): number {
    return this.view.getUint16(at, this.little);
  }

  u32(at: number): number {
    return this.view.getUint32(at, this.little);
  }

  /**
   * Walks the main chain of directories up to the first that gives an image's size, and
   * reads that one with the directories it points at; what follows it in the chain is
   * never read, as only the first image is shown. The directories on the way are only
   * checked to lie in the file and not to loop (by Brent's method, which keeps no list of
   * them however long the chain). Answers the image's directory and where it lies.
   */
  findImage(): { offset: number; directory: Map<number, Entry> } | undefined {
    let offset = this.u32(4);
    let mark = -1;
    let power = 1;
    let steps = 0;
    while (offset !== 0) {
      if (offset === mark) throw new TiffRejected(`the directory at ${offset} is reached twice (a loop)`);
      const count = this.entryCount(offset);
      // The decoder stops at a directory whose first entry has a type it does not know.
      if (count !== 0) {
        const type = this.u16(offset + 4);
        if (type < 1 || type > 13) return undefined;
      }
      if (this.hasTag(offset, count, 256) && this.hasTag(offset, count, 257)) {
        this.seen.add(offset);
        return { offset, directory: this.readDirectory(offset, 0) };
      }
      if (++steps === power) {
        mark = offset;
        power *= 2;
        steps = 0;
      }
      const next = offset + 2 + count * 12;
      offset = next + 4 <= this.bytes.length ? this.u32(next) : 0;
    }
    return undefined;
  }

  private hasTag(offset: number, count: number, tag: number): boolean {
    for (let i = 0; i < count; i++) if (this.u16(offset + 2 + i * 12) === tag) return true;
    return false;
  }

  /** The entries of the directory at `offset`, once it is known to lie in the file. */
  private entryCount(offset: number): number {
    if (offset < 8 || offset + 2 > this.bytes.length) throw new TiffRejected(`a directory offset (${offset}) lies outside the file`);
    const count = this.u16(offset);
    if (offset + 2 + count * 12 > this.bytes.length) throw new TiffRejected(`the directory at ${offset} runs past the end of the file`);
    return count;
  }

  private readDirectory(offset: number, depth: number): Map<number, Entry> {
    if (depth > 0) {
      if (this.seen.has(offset)) throw new TiffRejected(`the directory at ${offset} is reached twice (a loop)`);
      this.seen.add(offset);
    }
    const count = this.entryCount(offset);
    const entries = new Map<number, Entry>();
    for (let i = 0; i < count; i++) {
      const base = offset + 2 + i * 12;
      const tag = this.u16(base);
      const type = this.u16(base + 2);
      const values = this.u32(base + 4);
      const size = (TYPE_SIZES[type] ?? 0) * values;
      let at = base + 8;
      if (size > 4) {
        at = this.u32(base + 8);
        if (at + size > this.bytes.length) {
          throw new TiffRejected(`tag ${tag} claims ${values} values, more than the file holds`);
        }
      }
      this.declared += size;
      // Directories may share values, but not declare many times the file's size.
      if (this.declared > 4 * this.bytes.length + 65536) throw new TiffRejected('the directories declare more values than the file holds');
      const entry = { tag, type, count: values, at };
      entries.set(tag, entry);
      if (SUB_IFD_TAGS.has(tag) || tag === DNG_PRIVATE) this.readNested(entry, depth);
    }
    return entries;
  }

  /** The directories a tag points at, which the decoder reads too. */
  private readNested(entry: Entry, depth: number): void {
    if (depth + 1 > MAX_DEPTH) throw new TiffRejected('the directories nest too deep');
    if (entry.tag === DNG_PRIVATE) {
      if (entry.type !== 1 && entry.type !== 7) throw new TiffRejected('the private DNG data has an unexpected type');
      if (entry.count < 4) return;
      const offset = this.u32(entry.at);
      // The decoder reads it as a directory only when it looks like one.
      if (offset + 2 <= this.bytes.length && this.u16(offset) < 300) this.readDirectory(offset, depth + 1);
      return;
    }
    for (let j = 0; j < entry.count; j++) this.readDirectory(this.integer(entry, j), depth + 1);
  }

  /** The j-th value of an integer field. */
  integer(entry: Entry, j: number): number {
    switch (entry.type) {
      case 1:
      case 7:
        return this.bytes[entry.at + j];
      case 3:
        return this.u16(entry.at + 2 * j);
      case 4:
      case 13:
        return this.u32(entry.at + 4 * j);
      case 8:
        return this.view.getInt16(entry.at + 2 * j, this.little);
      case 9:
        return this.view.getInt32(entry.at + 4 * j, this.little);
      default:
        throw new TiffRejected(`tag ${entry.tag} has a type (${entry.type}) that is not a whole number`);
    }
  }

  /** The first value of a tag, when the directory has it. */
  first(directory: Map<number, Entry>, tag: number): number | undefined {
    const entry = directory.get(tag);
    return entry && entry.count > 0 ? this.integer(entry, 0) : undefined;
  }
}

/** The first image's directory, checked, and what the decoder needs to read it. */
interface CheckedImage {
  width: number;
  height: number;
  /** Where the image's directory lies. */
  offset: number;
  little: boolean;
}

/**
 * Checks a TIFF before any of it is decoded: the directories up to the first image's lie
 * inside the file and do not loop, that image's directory, its values and the directories
 * it points at lie inside the file and are not reached twice, and its size is within
 * TIFF_MAX_PIXELS. Answers that size; throws TiffRejected with the reason otherwise.
 */
export function checkTiff(bytes: Uint8Array): { width: number; height: number } {
  const { width, height } = checkImage(bytes);
  return { width, height };
}

function checkImage(bytes: Uint8Array): CheckedImage {
  const reader = new TiffReader(bytes);
  const found = reader.findImage();
  if (!found) throw new TiffRejected('the TIFF file holds no image');
  const image = found.directory;
  const width = reader.first(image, 256) ?? 0;
  const height = reader.first(image, 257) ?? 0;
  if (!(width > 0 && height > 0)) throw new TiffRejected('the TIFF image has no size');
  if (width * height > TIFF_MAX_PIXELS) {
    throw new TiffRejected(`the TIFF image is ${width} x ${height} pixels, more than ${TIFF_MAX_PIXELS}`);
  }
  // The decoder's buffer before conversion, by its own rule for the bits of a pixel.
  const samples = reader.first(image, 277) ?? 1;
  const bits = reader.first(image, 258) ?? 1;
  let pixelBits = bits * samples;
  const compression = reader.first(image, 259) ?? 1;
  const stripBytes = reader.first(image, 279);
  const rowsPerStrip = reader.first(image, 278);
  if (compression === 1 && stripBytes !== undefined && rowsPerStrip && reader.first(image, 262) === 32803) {
    pixelBits = Math.round((stripBytes * 8) / (width * rowsPerStrip));
  }
  if (reader.first(image, 50885) === 4) pixelBits = bits * 3;
  if (height * Math.ceil((width * pixelBits) / 8) > TIFF_MAX_PIXELS * MAX_RAW_BYTES_PER_PIXEL) {
    throw new TiffRejected(`the TIFF image takes ${pixelBits} bits a pixel, more than Tazu reads`);
  }
  if (!image.has(273) && !image.has(324)) throw new TiffRejected('the TIFF image places no data');
  checkTiles(reader, image, width, height, pixelBits);
  return { width, height, offset: found.offset, little: reader.little };
}

/**
 * The decoder makes a buffer of one tile's size and walks every tile the picture is cut
 * into: a tile far larger than the picture, or more tiles than the file has offsets for,
 * would cost memory or time the picture does not need.
 */
function checkTiles(reader: TiffReader, image: Map<number, Entry>, width: number, height: number, pixelBits: number): void {
  const tileWidth = reader.first(image, 322);
  if (tileWidth === undefined) return;
  const tileHeight = reader.first(image, 323) ?? 0;
  if (!(tileWidth > 0 && tileHeight > 0)) throw new TiffRejected('the TIFF tiles have no size');
  const widest = Math.max(Math.ceil(width / 16) * 16, TILE_SIDE_SLACK);
  const tallest = Math.max(Math.ceil(height / 16) * 16, TILE_SIDE_SLACK);
  if (tileWidth > widest || tileHeight > tallest || tileWidth * tileHeight * pixelBits > TIFF_MAX_PIXELS * MAX_RAW_BYTES_PER_PIXEL * 8) {
    throw new TiffRejected(`the TIFF tiles are ${tileWidth} x ${tileHeight} pixels, far larger than the ${width} x ${height} image`);
  }
  const tiles = Math.ceil(width / tileWidth) * Math.ceil(height / tileHeight);
  const offsets = image.get(324)?.count ?? 0;
  const counts = image.get(325)?.count ?? 0;
  if (offsets < tiles || counts < tiles) throw new TiffRejected(`the TIFF image has ${tiles} tiles but places only ${Math.min(offsets, counts)}`);
}

type Decompress = (
  image: UTIF.IFD,
  directories: unknown,
  data: Uint8Array,
  at: number,
  length: number,
  compression: number,
  target: Uint8Array,
  targetAt: number,
  fillOrder: number,
  width: number,
  height: number,
) => void;

const stages = UTIF.decode as unknown as { _decompress: Decompress };
const decompressAsDecoderDoes = stages._decompress;

const tagValue = (image: UTIF.IFD, tag: number): number | undefined => {
  const values = (image as unknown as Record<string, unknown>)[`t${tag}`];
  return Array.isArray(values) && typeof values[0] === 'number' ? values[0] : undefined;
};

/** Refuses a JPEG whose frame is larger than the part of the picture it stands for. */
function checkJpegFrame(bytes: Uint8Array, width: number, height: number): void {
  const size = jpegSize(bytes);
  if (size && (size.width > width || size.height > height)) {
    throw new TiffRejected(`a JPEG inside the TIFF is ${size.width} x ${size.height} pixels, larger than its ${width} x ${height} part of the image`);
  }
}

/**
 * How the decoder unpacks each strip or tile, with bounds it lacks: the strip's bytes are
 * cut at the end of the file; Deflate data is inflated straight into the picture's buffer,
 * at most the strip's or tile's own bytes (the decoder's inflater is not part of the
 * build, and would unpack all of it whatever it claims); and a JPEG strip or tile whose
 * frame is larger than the strip or tile is refused rather than decoded at its own size.
 */
function boundedDecompress(...args: Parameters<Decompress>): void {
  const [image, directories, data, at, length, compression, target, targetAt, fillOrder, width, height] = args;
  if (!(at >= 0 && at < data.length && length > 0)) return;
  const inFile = Math.min(length, data.length - at);
  // The decoder reads Panasonic's raw data its own way, whatever the compression says.
  const panasonic = (image as unknown as Record<string, unknown[] | undefined>).t271?.[0] === 'Panasonic' && tagValue(image, 45) === 6;
  if ((compression === 8 || compression === 32946) && !panasonic) {
    const pixelBits = (tagValue(image, 258) ?? 1) * (tagValue(image, 277) ?? 1);
    const room = Math.min(target.length - targetAt, Math.ceil((width * pixelBits) / 8) * height);
    if (room <= 0) return;
    inflateInto(data.subarray(at, at + inFile), target, targetAt, room);
    // The decoder itself then only undoes the predictor and byte order on what is there.
    decompressAsDecoderDoes(image, directories, data, at, 0, 1, target, targetAt, fillOrder, width, height);
    return;
  }
  if (compression === 7 || compression === 34892) {
    checkJpegFrame(data.subarray(at, at + inFile), width, height);
    const tables = (image as unknown as Record<string, unknown>).t347;
    if (tables instanceof Uint8Array || Array.isArray(tables)) checkJpegFrame(Uint8Array.from(tables as ArrayLike<number>), width, height);
  } else if (compression === 6) {
    const jpegAt = tagValue(image, 513);
    if (jpegAt !== undefined && jpegAt < data.length) checkJpegFrame(data.subarray(jpegAt), image.width, image.height);
  }
  decompressAsDecoderDoes(image, directories, data, at, inFile, compression, target, targetAt, fillOrder, width, height);
}
stages._decompress = boundedDecompress;

type ReadDirectory = (bin: unknown, data: Uint8Array, offset: number, ifds: UTIF.IFD[], depth: number, options: { parseMN: boolean; debug: boolean }) => number;
const reading = UTIF as unknown as { _readIFD: ReadDirectory; _binLE: unknown; _binBE: unknown };

/**
 * Decodes the first image of a TIFF after checking the file (checkTiff). Only that image's
 * directory is given to the decoder, whatever follows it. Throws when the file is refused
 * or holds no readable image.
 */
export function decodeTiff(bytes: Uint8Array): DecodedImage {
  const { offset, little } = checkImage(bytes);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const directories: UTIF.IFD[] = [];
  // Maker notes are not read: they are camera data, never the image.
  reading._readIFD(little ? reading._binLE : reading._binBE, new Uint8Array(buffer), offset, directories, 0, { parseMN: false, debug: false });
  const [first] = directories;
  if (!first || !Array.isArray(first.t256) || !Array.isArray(first.t257)) throw new Error('the TIFF file holds no image');
  UTIF.decodeImage(buffer, first);
  const { width, height } = first;
  if (!(width > 0 && height > 0)) throw new Error('the TIFF image has no size');
  const rgba = tagValue(first, 262) === CMYK ? cmykToRgba(first) : UTIF.toRGBA8(first);
  first.data = new Uint8Array(0);
  if (rgba.length < width * height * 4) throw new Error('the TIFF image data is cut short');
  const pixels = rgba.length === width * height * 4 ? rgba : rgba.slice(0, width * height * 4);
  return { width, height, rgba: pixels as Uint8Array<ArrayBuffer> };
}

/** The photometric interpretation of ink separations, read here as cyan, magenta, yellow and black. */
const CMYK = 5;

/**
 * The RGBA of a decoded CMYK image (the decoder's own conversion needs a browser window,
 * and reads 8-bit samples only), as libtiff's RGBA reader makes it: each ink takes its share
 * of white, and black its share of what is left. 8 or 16 bits a sample, samples side by side
 * (16-bit ones are in little-endian order once decoded); a fifth sample is the alpha when
 * ExtraSamples says it is one, and further ones are left out.
 */
export function cmykToRgba(image: UTIF.IFD): Uint8Array {
  const { width, height, data } = image;
  const samples = tagValue(image, 277) ?? 4;
  const bits = tagValue(image, 258) ?? 8;
  if (samples < 4) throw new Error(`the CMYK TIFF has ${samples} samples a pixel, fewer than its four inks`);
  if (bits !== 8 && bits !== 16) throw new Error(`the CMYK TIFF has ${bits}-bit samples; 8 and 16 bits are read`);
  const extra = tagValue(image, 338);
  const alpha = samples > 4 && (extra === 1 || extra === 2);
  const rgba = new Uint8Array(width * height * 4);
  const pixels = Math.min(width * height, Math.floor(data.length / ((samples * bits) / 8)));
  if (bits === 8) {
    for (let i = 0; i < pixels; i++) {
      const s = i * samples;
      const o = i * 4;
      const white = 255 - data[s + 3];
      rgba[o] = Math.round(((255 - data[s]) * white) / 255);
      rgba[o + 1] = Math.round(((255 - data[s + 1]) * white) / 255);
      rgba[o + 2] = Math.round(((255 - data[s + 2]) * white) / 255);
      rgba[o + 3] = alpha ? data[s + 4] : 255;
    }
  } else {
    const sample = (at: number) => data[at] | (data[at + 1] << 8);
    for (let i = 0; i < pixels; i++) {
      const s = i * samples * 2;
      const o = i * 4;
      const white = 65535 - sample(s + 6);
      rgba[o] = Math.round(((65535 - sample(s)) * white) / (65535 * 257));
      rgba[o + 1] = Math.round(((65535 - sample(s + 2)) * white) / (65535 * 257));
      rgba[o + 2] = Math.round(((65535 - sample(s + 4)) * white) / (65535 * 257));
      rgba[o + 3] = alpha ? data[s + 9] : 255;
    }
  }
  return rgba;
}

/**
 * The header of an uncompressed 32-bit BMP whose pixels are the RGBA bytes as they are,
 * rows from the top: the web view shows it without any conversion on the page's side.
 */
export function bmpHeader(width: number, height: number): Uint8Array<ArrayBuffer> {
  const fileHeader = 14;
  const infoHeader = 108; // BITMAPV4HEADER: carries the channel masks, alpha among them
  const header = new Uint8Array(fileHeader + infoHeader);
  const view = new DataView(header.buffer);
  header[0] = 0x42; // "BM"
  header[1] = 0x4d;
  view.setUint32(2, fileHeader + infoHeader + width * height * 4, true);
  view.setUint32(10, fileHeader + infoHeader, true);
  view.setUint32(14, infoHeader, true);
  view.setInt32(18, width, true);
  view.setInt32(22, -height, true); // negative: top row first
  view.setUint16(26, 1, true); // planes
  view.setUint16(28, 32, true); // bits a pixel
  view.setUint32(30, 3, true); // BI_BITFIELDS
  view.setUint32(34, width * height * 4, true);
  view.setUint32(38, 2835, true); // 72 dpi
  view.setUint32(42, 2835, true);
  // Masks of a little-endian pixel value for the bytes R, G, B, A in that order.
  view.setUint32(54, 0x000000ff, true);
  view.setUint32(58, 0x0000ff00, true);
  view.setUint32(62, 0x00ff0000, true);
  view.setUint32(66, 0xff000000, true);
  view.setUint32(70, 0x73524742, true); // "sRGB"
  return header;
}
