import { DECODE_LIMIT_BYTES, DECODE_LIMIT_MESSAGE } from '../src/views/pdf/decodeLimit.js';

/**
 * Puts a bound on what PDF.js's worker (pdfjs-dist 5.7.284, build/pdf.worker.mjs) unpacks, at
 * the places where it allocates for unpacked data:
 * - `DecodeStream`'s buffer growth, which every filter, predictor and decryption, and a page's
 *   content streams joined, go through;
 * - the platform's inflating (`DecompressionStream`), which PDF.js tries first for Flate and
 *   Brotli streams read whole (and, where that fails, the handing over of a stream under
 *   another one to PDF.js's own inflater), and its own Brotli decoder;
 * - the picture decoders (JPEG, JPEG 2000, JBIG2, CCITT fax), against the sizes their own
 *   headers declare, before they allocate for them.
 * Past the bound the worker throws an error whose message starts with DECODE_LIMIT_MESSAGE.
 * PDF.js draws what it read of a page's content before a failure, and leaves out a picture,
 * font or form it cannot read; a page whose own content streams reach the bound fails to draw
 * (and to give its text) with that error instead, and a document that cannot be opened after
 * reaching the bound fails with it.
 *
 * It also bounds each font's cache of the strings it has shown (their glyphs looked up), which
 * PDF.js keeps for the document's life: a page of tens of thousands of different runs adds
 * megabytes that no page leaving the view gives back. Past FONT_STRINGS_CACHED strings the cache
 * starts again; a string's glyphs are found again at the cost of a lookup per character.
 *
 * Each piece of code changed must be found exactly once, or the build fails: a new version of
 * PDF.js cannot silently drop a bound.
 */
export function boundPdfWorker(source: string, limit = DECODE_LIMIT_BYTES, fontStrings = FONT_STRINGS_CACHED): string {
  let out = source;
  for (const edit of edits(limit, fontStrings)) {
    const at = out.indexOf(edit.find);
    const count = at < 0 ? 0 : out.indexOf(edit.find, at + 1) < 0 ? 1 : 2;
    if (count !== 1) {
      throw new Error(
        `PDF.js's worker: the code for ${edit.what} was found ${count === 0 ? 'nowhere' : 'more than once'} instead of once; ` +
          `these bounds are written for pdfjs-dist 5.7.284 and must be brought up to date`,
      );
    }
    out = out.slice(0, at) + edit.replace + out.slice(at + edit.find.length);
  }
  return out;
}

/**
 * Strings one font keeps the glyphs of. Looking a string's glyphs up again costs little; each
 * string kept costs about 200 bytes for as long as the document is open.
 */
export const FONT_STRINGS_CACHED = 4096;

/** The worker's text without its last line's reference to a source map, which is not shipped. */
export function withoutSourceMap(source: string): string {
  return source.replace(/\n\/\/# sourceMappingURL=\S+\s*$/, '\n');
}

interface Edit {
  what: string;
  find: string;
  replace: string;
}

/** What the changed code calls, put before `DecodeStream`. */
function prelude(limit: number, fontStrings: number): string {
  return `
const TAZU_DECODE_LIMIT = ${limit};
const TAZU_FONT_STRINGS = ${fontStrings};
let tazuDecodeLimitReached = null;
class DecodeLimitError extends Error {
  constructor(what) {
    super(${JSON.stringify(DECODE_LIMIT_MESSAGE)} + ": " + what + " unpacks to more than " + TAZU_DECODE_LIMIT + " bytes");
    this.name = "DecodeLimitError";
    tazuDecodeLimitReached = this;
  }
}
function tazuCheckDecodeLimit(bytes, what) {
  if (bytes > TAZU_DECODE_LIMIT) {
    throw new DecodeLimitError(what);
  }
}
function tazuCheckChain(stream, size) {
  let held = size;
  for (let inner = stream.stream; inner; inner = inner.stream) {
    if (inner instanceof DecodeStream) {
      held += inner.buffer.byteLength;
    }
  }
  tazuCheckDecodeLimit(held / 2, "a stream with the filters under it");
}
function tazuSize(value) {
  return Number.isFinite(value) && value > 0 ? value : 0;
}
function tazuUint32(data, at) {
  return (data[at] << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]) >>> 0;
}
function tazuJpxSamples(data, reducePower) {
  const n = data.length;
  let at = 0;
  if (!(data[0] === 0xff && data[1] === 0x4f)) {
    at = -1;
    let box = 0;
    while (box + 8 <= n) {
      let length = tazuUint32(data, box);
      let header = 8;
      if (length === 1) {
        if (box + 16 > n) break;
        length = tazuUint32(data, box + 8) * 4294967296 + tazuUint32(data, box + 12);
        header = 16;
      } else if (length === 0) {
        length = n - box;
      }
      if (tazuUint32(data, box + 4) === 0x6a703263) {
        at = box + header;
        break;
      }
      if (length < header) break;
      box += length;
    }
  }
  if (at < 0 || at + 42 > n || data[at] !== 0xff || data[at + 1] !== 0x4f || data[at + 2] !== 0xff || data[at + 3] !== 0x51) {
    return 0;
  }
  const scale = 2 ** tazuSize(reducePower);
  const width = Math.ceil(Math.max(0, tazuUint32(data, at + 8) - tazuUint32(data, at + 16)) / scale);
  const height = Math.ceil(Math.max(0, tazuUint32(data, at + 12) - tazuUint32(data, at + 20)) / scale);
  return width * height * (data[at + 40] << 8 | data[at + 41]);
}
const TAZU_JBIG2_REGIONS = new Set([4, 6, 7, 20, 22, 23, 36, 38, 39, 40, 42, 43]);
function tazuJbig2Pixels(data) {
  if (!data) return 0;
  const n = data.length;
  let most = 0;
  let stripedWidth = 0;
  let at = 0;
  while (at + 11 <= n) {
    const number = tazuUint32(data, at);
    const flags = data[at + 4];
    const type = flags & 0x3f;
    let p = at + 5;
    let referred = data[p] >> 5;
    if (referred === 7) {
      referred = tazuUint32(data, p) & 0x1fffffff;
      p += 4 + (referred + 8 >> 3);
    } else {
      p += 1;
    }
    p += referred * (number > 65536 ? 4 : number > 256 ? 2 : 1);
    p += flags & 0x40 ? 4 : 1;
    if (p + 4 > n) break;
    const length = tazuUint32(data, p);
    const start = p + 4;
    if (type === 48 && start + 8 <= n) {
      const height = tazuUint32(data, start + 4);
      if (height === 0xffffffff) {
        stripedWidth = tazuUint32(data, start);
      } else {
        most = Math.max(most, tazuUint32(data, start) * height);
      }
    } else if (type === 50 && start + 4 <= n) {
      most = Math.max(most, stripedWidth * (tazuUint32(data, start) + 1));
    } else if (type === 16 && start + 7 <= n) {
      most = Math.max(most, (tazuUint32(data, start + 3) + 1) * data[start + 1] * data[start + 2]);
    } else if (TAZU_JBIG2_REGIONS.has(type) && start + 8 <= n) {
      most = Math.max(most, tazuUint32(data, start) * tazuUint32(data, start + 4));
    }
    if (length !== 0xffffffff) {
      at = start + length;
      continue;
    }
    if (type !== 38 || start + 18 > n) break;
    const mmr = data[start + 17] & 1;
    const first = mmr ? 0x00 : 0xff;
    const second = mmr ? 0x00 : 0xac;
    let end = start + 18;
    while (end + 6 <= n && !(data[end] === first && data[end + 1] === second)) {
      end++;
    }
    at = end + 6;
  }
  return most;
}
`;
}

function edits(limit: number, fontStrings: number): Edit[] {
  return [
    {
      what: 'the start of DecodeStream',
      find: 'class DecodeStream extends BaseStream {',
      replace: `${prelude(limit, fontStrings)}class DecodeStream extends BaseStream {`,
    },
    {
      // The buffer doubles from its first size; a stream's claimed length can make that first
      // size large, so the new buffer is also kept under the bound. Each filter of a stream
      // keeps what it unpacked while the next one reads it: a stream and the filters under it
      // hold at most twice the bound (a picture's Flate data and its predictor's rows).
      what: "DecodeStream's buffer growth",
      find: '    const buffer2 = new Uint8Array(size);',
      replace: '    tazuCheckDecodeLimit(requested, "a stream");\n    tazuCheckDecodeLimit(requested + (this.tazuJoined?.bufferLength ?? 0), "a page\'s content streams");\n    size = Math.min(size, TAZU_DECODE_LIMIT);\n    tazuCheckChain(this, size);\n    const buffer2 = new Uint8Array(size);',
    },
    {
      what: "the joined content streams' handling of a stream that fails",
      find: '      if (this._onError) {',
      replace: '      if (this._onError && !(reason instanceof DecodeLimitError)) {',
    },
    {
      // Where the platform's inflater fails (WebKitGTK's worker), a Flate stream under another
      // one falls back to PDF.js's own inflater and hands over nothing; read it that way then,
      // or the page fails before the bound can be reached.
      what: "the platform inflater's input",
      find: '    const bytes = this.stream.isAsync ? await this.stream.asyncGetBytes() : this.stream.getBytes();',
      replace: '    const bytes = this.stream.isAsync ? (await this.stream.asyncGetBytes()) ?? this.stream.getBytes() : this.stream.getBytes();',
    },
    {
      what: "the platform inflater's output",
      find: '        totalLength += chunk.byteLength;',
      replace:
        '        totalLength += chunk.byteLength;\n        tazuCheckDecodeLimit(totalLength, "a compressed stream");\n' +
        '        if (this.tazuJoined) {\n          this.tazuJoined.bufferLength += chunk.byteLength;\n          tazuCheckDecodeLimit(this.tazuJoined.bufferLength, "a page\'s content streams");\n        }',
    },
    {
      what: "the platform inflater's fallback",
      find: '    } catch {\n      return {\n        decompressed: null,',
      replace: '    } catch (reason) {\n      if (reason instanceof DecodeLimitError) {\n        throw reason;\n      }\n      return {\n        decompressed: null,',
    },
    {
      // A page's content streams count together while they unpack: those PDF.js reads first
      // with the platform's inflater all at once, and each of the others as it is read.
      what: "the page's content streams unpacked at once",
      find: '    if (Array.isArray(content)) {\n      const promises = [];\n',
      replace: '    if (Array.isArray(content)) {\n      const promises = [];\n      const tazuJoined = { bufferLength: 0 };\n      for (const item of content) {\n        if (item instanceof DecodeStream) {\n          item.tazuJoined = tazuJoined;\n        }\n      }\n',
    },
    {
      what: "the page's content streams joined",
      find: '    this.streams = streams;\n    this._onError = onError;\n',
      replace: '    this.streams = streams;\n    this._onError = onError;\n    for (const stream of streams) {\n      if (stream instanceof DecodeStream) {\n        stream.tazuJoined = this;\n      }\n    }\n',
    },
    {
      what: "the Brotli decoder's output",
      find: '      totalOutput += s.outputUsed;',
      replace: '      totalOutput += s.outputUsed;\n      tazuCheckDecodeLimit(totalOutput, "a Brotli stream");',
    },
    {
      what: "the JPEG decoder's frame header",
      find: '          frame.maxV = maxV;',
      replace:
        '          frame.maxV = maxV;\n          tazuCheckDecodeLimit(frame.samplesPerLine * frame.scanLines * componentsCount, "a JPEG picture");',
    },
    {
      what: 'the JBIG2 and CCITT fax decoders',
      find: '  static async decode(bytes, width, height, globals, CCITTOptions) {',
      replace:
        '  static async decode(bytes, width, height, globals, CCITTOptions) {\n' +
        '    if (CCITTOptions) {\n' +
        '      const rows = Math.max(tazuSize(CCITTOptions.Rows), tazuSize(height));\n' +
        '      tazuCheckDecodeLimit(Math.ceil(Math.max(tazuSize(width) * tazuSize(height), tazuSize(CCITTOptions.Columns) * rows) / 8), "a CCITT fax picture");\n' +
        '    } else {\n' +
        '      tazuCheckDecodeLimit(Math.ceil(Math.max(tazuSize(width) * tazuSize(height), tazuJbig2Pixels(globals), tazuJbig2Pixels(bytes)) / 8), "a JBIG2 picture");\n' +
        '    }',
    },
    {
      what: 'the JPEG 2000 decoder',
      find: '    reducePower = 0\n  } = {}) {',
      replace: '    reducePower = 0\n  } = {}) {\n    tazuCheckDecodeLimit(tazuJpxSamples(bytes, reducePower), "a JPEG 2000 picture");',
    },
    {
      // PDF.js draws what it read of a page's content before a failure; not before this one.
      what: "the operator list's handling of a failure in the content",
      find: '      if (this.options.ignoreErrors) {\n        warn(`getOperatorList - ignoring errors during',
      replace: '      if (this.options.ignoreErrors && !(reason instanceof DecodeLimitError)) {\n        warn(`getOperatorList - ignoring errors during',
    },
    {
      what: "the text content's handling of a failure in the content",
      find: '      if (this.options.ignoreErrors) {\n        warn(`getTextContent - ignoring errors during',
      replace: '      if (this.options.ignoreErrors && !(reason instanceof DecodeLimitError)) {\n        warn(`getTextContent - ignoring errors during',
    },
    {
      what: "a font's cache of the strings it has shown",
      find: '    this.#charsCache.set(chars, glyphs);\n    return glyphs;',
      replace: '    if (this.#charsCache.size >= TAZU_FONT_STRINGS) {\n      this.#charsCache.clear();\n    }\n    this.#charsCache.set(chars, glyphs);\n    return glyphs;',
    },
    {
      // A document that cannot be opened after the bound was reached on the way (PDF.js reads
      // past many failures, to fail later on something else) fails with the bound's error.
      what: "the worker's report of a document that cannot be opened",
      find: 'handler.send("DocException", wrapReason(ex));',
      replace: 'handler.send("DocException", wrapReason(tazuDecodeLimitReached ?? ex));',
    },
  ];
}
