// The PDF filters whose output can grow far past their input, decoded the way PDF.js decodes
// them (its leniency included: a deflate stream with an odd window size or a distance past
// its start still unpacks there), as pull sources that hand out pieces of at most about
// 64 KiB. Nothing is kept beyond a filter's own history, so a gigabyte can be counted in a
// few hundred kilobytes of memory.

/** Hands out the bytes of a stream piece by piece; null once they are all out. */
export interface Source {
  read(): Uint8Array | null;
}

/** Output collected before a decoder hands a piece on. */
const PIECE = 64 * 1024;

/** A byte array handed out in pieces. */
export class BytesSource implements Source {
  private at = 0;
  constructor(private readonly bytes: Uint8Array) {}
  read(): Uint8Array | null {
    if (this.at >= this.bytes.length) return null;
    const piece = this.bytes.subarray(this.at, this.at + PIECE);
    this.at += piece.length;
    return piece;
  }
}

/** Reads a source byte by byte. */
class ByteReader {
  private piece: Uint8Array | null = new Uint8Array(0);
  private at = 0;
  constructor(private readonly source: Source) {}
  getByte(): number {
    while (this.piece && this.at >= this.piece.length) {
      this.piece = this.source.read();
      this.at = 0;
    }
    return this.piece ? this.piece[this.at++] : -1;
  }
  peekByte(): number {
    const b = this.getByte();
    if (b >= 0) this.at -= 1;
    return b;
  }
}

/** A decoding error: PDF.js stops the stream there, keeping what came out before. */
class DecodeError extends Error {}

type Table = [Int32Array, number];

const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
const LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 258, 258];
const LENGTH_BITS = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0];
const DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
const DIST_BITS = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];

/** A Huffman table as PDF.js builds it: no check that the lengths make a whole code. */
function huffmanTable(lengths: ArrayLike<number>): Table {
  let maxLen = 0;
  for (let i = 0; i < lengths.length; i++) maxLen = Math.max(maxLen, lengths[i]);
  const size = 1 << maxLen;
  const codes = new Int32Array(size);
  for (let len = 1, code = 0, skip = 2; len <= maxLen; ++len, code <<= 1, skip <<= 1) {
    for (let val = 0; val < lengths.length; ++val) {
      if (lengths[val] !== len) continue;
      let reversed = 0;
      for (let i = 0, t = code; i < len; ++i, t >>= 1) reversed = (reversed << 1) | (t & 1);
      for (let i = reversed; i < size; i += skip) codes[i] = (len << 16) | val;
      ++code;
    }
  }
  return [codes, maxLen];
}

const FIXED_LITERALS = huffmanTable(Array.from({ length: 288 }, (_, i) => (i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8)));
const FIXED_DISTANCES = huffmanTable(Array.from({ length: 30 }, () => 5));

const WINDOW = 32 * 1024;

// An inflater's history and output: reused, since an object stream is often only a few kilobytes.
const spare: Uint8Array[] = [];
const takeBuffer = () => spare.pop()?.fill(0) ?? new Uint8Array(WINDOW + PIECE + 300);
const giveBack = (buffer: Uint8Array) => {
  if (spare.length < 4) spare.push(buffer);
};

/**
 * Inflates a zlib stream as PDF.js does: the two header bytes are checked for the method,
 * the check bits and no preset dictionary only (not the window size), the data after them is
 * raw deflate, and the checksum is never read. It stops at the last block or at an error.
 */
export class FlateDecoder implements Source {
  private readonly input: ByteReader;
  private out = takeBuffer();
  private pos = 0;
  private bitBuf = 0;
  private bitCount = 0;
  private last = false;
  private done = false;
  /** The current block: stored bytes left, or its Huffman tables. */
  private stored = -1;
  private literals: Table | null = null;
  private distances: Table | null = null;
  /** A copy from the history that did not fit into the last piece. */
  private copyLength = 0;
  private copyDistance = 0;

  constructor(source: Source) {
    this.input = new ByteReader(source);
    const cmf = this.input.getByte();
    const flg = this.input.getByte();
    if (cmf < 0 || flg < 0 || (cmf & 0x0f) !== 8 || ((cmf << 8) + flg) % 31 !== 0 || flg & 0x20) this.done = true;
  }

  private bits(n: number): number {
    while (this.bitCount < n) {
      const b = this.input.getByte();
      if (b < 0) throw new DecodeError('the data ended inside a block');
      this.bitBuf |= b << this.bitCount;
      this.bitCount += 8;
    }
    const value = this.bitBuf & ((1 << n) - 1);
    this.bitBuf >>>= n;
    this.bitCount -= n;
    return value;
  }

  private code([codes, maxLen]: Table): number {
    while (this.bitCount < maxLen) {
      const b = this.input.getByte();
      if (b < 0) break;
      this.bitBuf |= b << this.bitCount;
      this.bitCount += 8;
    }
    const code = codes[this.bitBuf & ((1 << maxLen) - 1)];
    const length = code >> 16;
    if (length < 1 || this.bitCount < length) throw new DecodeError('a code that is not in the table');
    this.bitBuf >>>= length;
    this.bitCount -= length;
    return code & 0xffff;
  }

  /** Starts the next block; false at the end of the data. */
  private startBlock(): boolean {
    if (this.last) return false;
    let header: number;
    try {
      header = this.bits(3);
    } catch {
      return false;
    }
    this.last = (header & 1) === 1;
    header >>= 1;
    if (header === 0) {
      this.bitBuf = 0;
      this.bitCount = 0;
      const b = [0, 1, 2, 3].map(() => this.input.getByte());
      if (b.some((x) => x < 0)) return false;
      const length = b[0] | (b[1] << 8);
      const check = b[2] | (b[3] << 8);
      if (check !== (~length & 0xffff) && (length !== 0 || check !== 0)) throw new DecodeError('a stored block of the wrong length');
      this.stored = length;
      if (length === 0 && this.input.peekByte() < 0) this.last = true;
      return true;
    }
    if (header === 1) {
      this.literals = FIXED_LITERALS;
      this.distances = FIXED_DISTANCES;
    } else if (header === 2) {
      const literalCodes = this.bits(5) + 257;
      const distanceCodes = this.bits(5) + 1;
      const lengthCodes = this.bits(4) + 4;
      const lengthLengths = new Uint8Array(CODE_LENGTH_ORDER.length);
      for (let i = 0; i < lengthCodes; i++) lengthLengths[CODE_LENGTH_ORDER[i]] = this.bits(3);
      const lengthTable = huffmanTable(lengthLengths);
      const all = literalCodes + distanceCodes;
      const lengths = new Uint8Array(all);
      let len = 0;
      for (let i = 0; i < all; ) {
        const code = this.code(lengthTable);
        let repeat: number;
        let what: number;
        if (code === 16) {
          repeat = this.bits(2) + 3;
          what = len;
        } else if (code === 17) {
          repeat = this.bits(3) + 3;
          what = len = 0;
        } else if (code === 18) {
          repeat = this.bits(7) + 11;
          what = len = 0;
        } else {
          lengths[i++] = len = code;
          continue;
        }
        while (repeat-- > 0) lengths[i++] = what;
      }
      this.literals = huffmanTable(lengths.subarray(0, literalCodes));
      this.distances = huffmanTable(lengths.subarray(literalCodes, all));
    } else {
      throw new DecodeError('an unknown block type');
    }
    this.stored = -1;
    return true;
  }

  read(): Uint8Array | null {
    if (!this.out.length) return null;
    if (this.pos > WINDOW) {
      this.out.copyWithin(0, this.pos - WINDOW, this.pos);
      this.pos = WINDOW;
    }
    const from = this.pos;
    const target = from + PIECE;
    const out = this.out;
    try {
      while (!this.done && this.pos < target) {
        if (this.copyLength > 0) {
          const n = Math.min(this.copyLength, target - this.pos);
          for (let k = 0; k < n; k++, this.pos++) out[this.pos] = this.pos >= this.copyDistance ? out[this.pos - this.copyDistance] : 0;
          this.copyLength -= n;
          continue;
        }
        if (this.stored < 0 && !this.literals) {
          if (!this.startBlock()) this.done = true;
          continue;
        }
        if (this.stored >= 0) {
          while (this.stored > 0 && this.pos < target) {
            const b = this.input.getByte();
            if (b < 0) {
              this.done = true;
              break;
            }
            out[this.pos++] = b;
            this.stored -= 1;
          }
          if (this.stored === 0) this.stored = -1;
          continue;
        }
        const code = this.code(this.literals!);
        if (code < 256) {
          out[this.pos++] = code;
        } else if (code === 256) {
          this.literals = null;
          this.distances = null;
        } else {
          const l = code - 257;
          const length = (LENGTH_BASE[l] ?? 258) + (LENGTH_BITS[l] ? this.bits(LENGTH_BITS[l]) : 0);
          const d = this.code(this.distances!);
          // Codes past the table (30, 31) decode to 0 in PDF.js: a copy of nothing but zeros.
          const distance = d < 30 ? DIST_BASE[d] + (DIST_BITS[d] ? this.bits(DIST_BITS[d]) : 0) : 0;
          this.copyLength = length;
          this.copyDistance = distance;
        }
      }
    } catch {
      this.done = true;
    }
    if (this.pos === from) {
      if (this.done && this.out.length) {
        giveBack(this.out);
        this.out = new Uint8Array(0);
      }
      return null;
    }
    return out.subarray(from, this.pos);
  }
}

/** LZW as PDF.js decodes it, EarlyChange included. */
export class LzwDecoder implements Source {
  private readonly input: ByteReader;
  private readonly values = new Uint8Array(4096);
  private readonly lengths = new Uint16Array(4096);
  private readonly prevCodes = new Uint16Array(4096);
  private readonly sequence = new Uint8Array(4096);
  private sequenceLength = 0;
  private codeLength = 9;
  private nextCode = 258;
  private prevCode = 0;
  private cached = 0;
  private bitsCached = 0;
  private done = false;
  private readonly out = new Uint8Array(PIECE + 8192);

  constructor(
    source: Source,
    private readonly earlyChange = 1,
  ) {
    this.input = new ByteReader(source);
    for (let i = 0; i < 256; i++) {
      this.values[i] = i;
      this.lengths[i] = 1;
    }
  }

  private readBits(n: number): number | null {
    while (this.bitsCached < n) {
      const c = this.input.getByte();
      if (c < 0) return null;
      this.cached = (this.cached << 8) | c;
      this.bitsCached += 8;
    }
    this.bitsCached -= n;
    return (this.cached >>> this.bitsCached) & ((1 << n) - 1);
  }

  read(): Uint8Array | null {
    let pos = 0;
    while (!this.done && pos < PIECE) {
      const code = this.readBits(this.codeLength);
      if (code === null) {
        this.done = true;
        break;
      }
      const hasPrev = this.sequenceLength > 0;
      if (code < 256) {
        this.sequence[0] = code;
        this.sequenceLength = 1;
      } else if (code >= 258) {
        if (code < this.nextCode) {
          this.sequenceLength = this.lengths[code];
          for (let j = this.sequenceLength - 1, q = code; j >= 0; j--) {
            this.sequence[j] = this.values[q];
            q = this.prevCodes[q];
          }
        } else {
          this.sequence[this.sequenceLength++] = this.sequence[0];
        }
      } else if (code === 256) {
        this.codeLength = 9;
        this.nextCode = 258;
        this.sequenceLength = 0;
        continue;
      } else {
        this.done = true;
        break;
      }
      if (hasPrev) {
        const next = this.nextCode;
        this.prevCodes[next] = this.prevCode;
        this.lengths[next] = this.lengths[this.prevCode] + 1;
        this.values[next] = this.sequence[0];
        this.nextCode = next + 1;
        const n = this.nextCode + this.earlyChange;
        if (!(n & (n - 1))) this.codeLength = Math.min(Math.log(n) / Math.LN2 + 1, 12) | 0;
      }
      this.prevCode = code;
      // PDF.js writes the whole sequence; its buffer holds at most 4096 of them.
      const length = this.sequenceLength;
      this.out.set(this.sequence.subarray(0, Math.min(length, 4096)), pos);
      pos = Math.min(pos + length, this.out.length);
    }
    return pos === 0 ? null : this.out.subarray(0, Math.min(pos, this.out.length));
  }
}

/** RunLength: a length byte, then that many bytes plus one, or one byte repeated 257 - length times. */
export class RunLengthDecoder implements Source {
  private readonly input: ByteReader;
  private readonly out = new Uint8Array(PIECE + 128);
  private done = false;
  constructor(source: Source) {
    this.input = new ByteReader(source);
  }
  read(): Uint8Array | null {
    let pos = 0;
    while (!this.done && pos < PIECE) {
      const n = this.input.getByte();
      const b = this.input.getByte();
      if (b < 0 || n === 128) {
        this.done = true;
        break;
      }
      if (n < 128) {
        this.out[pos++] = b;
        for (let i = 0; i < n; i++) {
          const c = this.input.getByte();
          if (c < 0) break;
          this.out[pos++] = c;
        }
      } else {
        this.out.fill(b, pos, pos + 257 - n);
        pos += 257 - n;
      }
    }
    return pos === 0 ? null : this.out.subarray(0, pos);
  }
}

const isWhite = (c: number) => c === 0x20 || c === 0x09 || c === 0x0d || c === 0x0a || c === 0x0c || c === 0x00;

/** ASCII85, a `z` standing for four zero bytes. */
export class Ascii85Decoder implements Source {
  private readonly input: ByteReader;
  private readonly out = new Uint8Array(PIECE + 4);
  private done = false;
  constructor(source: Source) {
    this.input = new ByteReader(source);
  }
  private next(): number {
    let c = this.input.getByte();
    while (isWhite(c)) c = this.input.getByte();
    return c;
  }
  read(): Uint8Array | null {
    let pos = 0;
    const group = new Uint8Array(5);
    while (!this.done && pos < PIECE) {
      const c = this.next();
      if (c < 0 || c === 0x7e) {
        this.done = true;
        break;
      }
      if (c === 0x7a) {
        this.out.fill(0, pos, pos + 4);
        pos += 4;
        continue;
      }
      group[0] = c;
      let i = 1;
      for (; i < 5; i++) {
        const d = this.next();
        group[i] = d;
        if (d < 0 || d === 0x7e) break;
      }
      if (i < 5) {
        group.fill(0x21 + 84, i, 5);
        this.done = true;
      }
      let t = 0;
      for (let k = 0; k < 5; k++) t = t * 85 + (group[k] - 0x21);
      for (let k = 3; k >= 0; k--) {
        this.out[pos + k] = t & 0xff;
        t >>= 8;
      }
      pos += i - 1;
    }
    return pos === 0 ? null : this.out.subarray(0, pos);
  }
}

/** ASCIIHex: pairs of hexadecimal digits up to `>`, a last lone digit followed by 0. */
export class AsciiHexDecoder implements Source {
  private first = -1;
  private done = false;
  constructor(private readonly source: Source) {}
  read(): Uint8Array | null {
    while (!this.done) {
      const piece = this.source.read();
      if (!piece) {
        this.done = true;
        break;
      }
      const out = new Uint8Array((piece.length >> 1) + 2);
      let pos = 0;
      for (const ch of piece) {
        let digit: number;
        if (ch >= 0x30 && ch <= 0x39) digit = ch & 0x0f;
        else if ((ch >= 0x41 && ch <= 0x46) || (ch >= 0x61 && ch <= 0x66)) digit = (ch & 0x0f) + 9;
        else if (ch === 0x3e) {
          this.done = true;
          break;
        } else continue;
        if (this.first < 0) this.first = digit;
        else {
          out[pos++] = (this.first << 4) | digit;
          this.first = -1;
        }
      }
      if (this.done && this.first >= 0) out[pos++] = this.first << 4;
      if (pos > 0) return out.subarray(0, pos);
    }
    return null;
  }
}

/** A source with nothing in it: what PDF.js makes of a stream it cannot decode. */
export const EMPTY: Source = { read: () => null };

/**
 * The most each filter makes of one input byte (LZW: a 9-bit code can stand for 4096 bytes;
 * ASCII85: `z` stands for four). Filters whose output PDF.js never hands to the page as a
 * whole stream (images' own codecs) make nothing here; names PDF.js does not know pass the
 * bytes on unchanged.
 */
export const FILTER_RATIOS: Record<string, number> = {
  FlateDecode: 1032,
  Fl: 1032,
  LZWDecode: 4096 / (9 / 8),
  LZW: 4096 / (9 / 8),
  RunLengthDecode: 64,
  RL: 64,
  ASCIIHexDecode: 0.5,
  AHx: 0.5,
  ASCII85Decode: 4,
  A85: 4,
  DCTDecode: 0,
  DCT: 0,
  JPXDecode: 0,
  JPX: 0,
  JBIG2Decode: 0,
  Crypt: 1,
};

/** Filters whose output this check cannot measure: CCITT fax and Brotli can grow without a known bound. */
export const UNMEASURED_FILTERS = new Set(['CCITTFaxDecode', 'CCF', 'BrotliDecode']);

/** The output of `filter` reading `source`; params as PDF.js reads them (EarlyChange for LZW). */
export function decoder(filter: string, source: Source, earlyChange = 1): Source {
  switch (filter) {
    case 'FlateDecode':
    case 'Fl':
      return new FlateDecoder(source);
    case 'LZWDecode':
    case 'LZW':
      return new LzwDecoder(source, earlyChange);
    case 'RunLengthDecode':
    case 'RL':
      return new RunLengthDecoder(source);
    case 'ASCII85Decode':
    case 'A85':
      return new Ascii85Decoder(source);
    case 'ASCIIHexDecode':
    case 'AHx':
      return new AsciiHexDecoder(source);
    case 'DCTDecode':
    case 'DCT':
    case 'JPXDecode':
    case 'JPX':
    case 'JBIG2Decode':
      return EMPTY;
    default:
      return source;
  }
}

/** Counts what `source` hands out, stopping once past `limit`. */
export function countBytes(source: Source, limit: number): number {
  let total = 0;
  for (let piece = source.read(); piece && total <= limit; piece = source.read()) total += piece.length;
  return total;
}

/**
 * Collects what `source` hands out: null once past `limit`, or with `upTo`, its first `limit`
 * bytes (fewer if it ends before).
 */
export function collectBytes(source: Source, limit: number, upTo = false): Uint8Array | null {
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (let piece = source.read(); piece; piece = source.read()) {
    if (total + piece.length > limit) {
      if (!upTo) return null;
      piece = piece.subarray(0, limit - total);
    }
    total += piece.length;
    pieces.push(piece.slice());
    if (total >= limit) break;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
