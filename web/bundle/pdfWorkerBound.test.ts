// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import v8 from 'node:v8';
import { runInNewContext } from 'node:vm';
import zlib from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hiddenContentPdf, lzwSpaces, packedSpacesPdf, pdfWithStreams, runLengthSpaces, spacesThenTextPdf } from '../../fixtures/hostile-files.mjs';
import { DECODE_LIMIT_MESSAGE } from '../src/views/pdf/decodeLimit';
import { boundPdfWorker, withoutSourceMap } from './pdfWorkerBound';

// The worker's own classes, run in Node with the bound at 1 MiB so that each bomb is small,
// and fonts that keep the glyphs of 500 strings.
const LIMIT = 1 << 20;
const FONT_STRINGS = 500;
const require = createRequire(import.meta.url);
const original = readFileSync(require.resolve('pdfjs-dist/build/pdf.worker.mjs'), 'utf8');
const INTERNALS = [
  'Stream', 'Dict', 'DecodeStream', 'FlateStream', 'PredictorStream', 'LZWStream', 'Ascii85Stream', 'AsciiHexStream',
  'RunLengthStream', 'StreamsSequenceStream', 'DecryptStream', 'BrotliStream', 'JpegImage', 'JpxImage', 'JBig2CCITTFaxImage',
];

/* eslint-disable @typescript-eslint/no-explicit-any -- PDF.js's worker classes have no types */
let w: Record<string, any>;
let folder: string;
let workerUrl: string;

beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'pdf-worker-bound-'));
  const file = path.join(folder, 'worker.mjs');
  writeFileSync(file, `${boundPdfWorker(withoutSourceMap(original), LIMIT, FONT_STRINGS)}\nexport { ${INTERNALS.join(', ')} };\n`);
  workerUrl = pathToFileURL(file).href;
  w = (await import(/* @vite-ignore */ workerUrl)) as Record<string, any>;
}, 60_000);

afterAll(() => rmSync(folder, { recursive: true, force: true }));

const stream = (bytes: Uint8Array, entries: Record<string, unknown> = {}) => {
  const dict = new w.Dict(null);
  for (const [key, value] of Object.entries(entries)) dict.set(key, value);
  return new w.Stream(bytes, 0, bytes.length, dict);
};
const flate = (bytes: Uint8Array, level = 9) => new w.FlateStream(stream(zlib.deflateSync(bytes, { level })));
const zeros = (n: number) => new Uint8Array(n);
const be32 = (n: number) => [n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];

async function outcome(read: () => unknown): Promise<string> {
  try {
    const value = await read();
    return `read ${(value as Uint8Array).length} bytes`;
  } catch (error) {
    return String((error as Error).message).startsWith(DECODE_LIMIT_MESSAGE) ? 'bound' : `failed: ${(error as Error).message}`;
  }
}

describe('the bound on what PDF.js unpacks', () => {
  // Each growth point, once past the bound and once under it.
  const cases: [string, () => unknown, () => unknown][] = [
    ['Flate', () => flate(zeros(2 * LIMIT)).getBytes(), () => flate(zeros(LIMIT)).getBytes()],
    ['Flate through the platform inflater', () => flate(zeros(2 * LIMIT)).asyncGetBytes(), () => flate(zeros(LIMIT)).asyncGetBytes()],
    ['PNG predictor with one huge row', () => predictor(10, 1 << 24, zeros(100)).getBytes(), () => predictor(10, 1 << 16, zeros(100)).getBytes()],
    ['TIFF predictor with one huge row', () => predictor(2, 1 << 24, zeros(100)).getBytes(), () => predictor(2, 1000, zeros(LIMIT / 2)).getBytes()],
    ['LZW', () => new w.LZWStream(stream(lzwSpaces(2 * LIMIT, Buffer.alloc(0))), 0, 1).getBytes(), () => new w.LZWStream(stream(lzwSpaces(LIMIT / 2, Buffer.alloc(0))), 0, 1).getBytes()],
    [
      'ASCII85 z',
      () => new w.Ascii85Stream(stream(Buffer.from(`${'z'.repeat(LIMIT / 2)}~>`)), 0).getBytes(),
      () => new w.Ascii85Stream(stream(Buffer.from(`${'z'.repeat(LIMIT / 8)}~>`)), 0).getBytes(),
    ],
    ['ASCIIHex', () => new w.AsciiHexStream(stream(Buffer.from('00'.repeat(2 * LIMIT))), 0).getBytes(), () => new w.AsciiHexStream(stream(Buffer.from('00'.repeat(LIMIT / 2))), 0).getBytes()],
    ['RunLength', () => new w.RunLengthStream(stream(runLengthSpaces(2 * LIMIT, Buffer.alloc(0))), 0).getBytes(), () => new w.RunLengthStream(stream(runLengthSpaces(LIMIT / 2, Buffer.alloc(0))), 0).getBytes()],
    ['Brotli', () => new w.BrotliStream(stream(zlib.brotliCompressSync(zeros(2 * LIMIT))), 0).getBytes(), () => new w.BrotliStream(stream(zlib.brotliCompressSync(zeros(LIMIT / 2))), 0).getBytes()],
    ['decryption', () => decrypted(2 * LIMIT).getBytes(), () => decrypted(LIMIT / 2).getBytes()],
    ['content streams joined', () => joined(3, (LIMIT * 3) / 4).getBytes(), () => joined(3, LIMIT / 4).getBytes()],
    [
      'filters each under the bound, together holding over twice it',
      () => layered(3).getBytes(),
      () => layered(2).getBytes(),
    ],
    [
      'a first buffer sized from a claimed length',
      () => new w.FlateStream(stream(zlib.deflateSync(zeros(2 * LIMIT))), 2 ** 40).getBytes(),
      () => new w.FlateStream(stream(zlib.deflateSync(zeros(16))), 2 ** 40).getBytes(),
    ],
  ];

  it.each(cases)('%s: stopped past the bound, read under it', async (_name, over, under) => {
    expect(await outcome(over)).toBe('bound');
    expect(await outcome(under)).toMatch(/^read [1-9]/);
  }, 30_000);

  it('a content stream past the bound stops the joined streams even where PDF.js skips a broken one', async () => {
    const skipped: unknown[] = [];
    const streams = [flate(Buffer.from('BT ET\n')), flate(zeros(2 * LIMIT)), flate(Buffer.from('BT ET\n'))];
    const joinedStreams = new w.StreamsSequenceStream(streams, (reason: unknown) => skipped.push(reason));
    expect(await outcome(() => joinedStreams.getBytes())).toBe('bound');
    expect(skipped).toEqual([]);
    // A stream that is merely broken is still skipped.
    const broken = new w.StreamsSequenceStream([flate(Buffer.from('BT ET\n')), new w.FlateStream(stream(Buffer.from([0x78, 0x9c, 0xff, 0xff])))], (reason: unknown) => skipped.push(reason));
    expect(await outcome(() => broken.getBytes())).toMatch(/^read/);
    expect(skipped).toHaveLength(1);
  });

  function predictor(kind: number, columns: number, data: Uint8Array) {
    return new w.PredictorStream(flate(data), 0, dictOf({ Predictor: kind, Columns: columns }));
  }
  function dictOf(entries: Record<string, unknown>) {
    const dict = new w.Dict(null);
    for (const [key, value] of Object.entries(entries)) dict.set(key, value);
    return dict;
  }
  function decrypted(n: number) {
    return new w.DecryptStream(stream(zeros(n)), 0, (chunk: Uint8Array) => chunk);
  }
  function joined(count: number, each: number) {
    return new w.StreamsSequenceStream(Array.from({ length: count }, () => flate(zeros(each))));
  }
  /** Spaces deflated `levels` times, all but the last as stored blocks, behind as many Flate filters: each unpacks nearly the bound. */
  function layered(levels: number) {
    let data: Uint8Array = new Uint8Array(LIMIT - 4096).fill(0x20);
    for (let i = 1; i < levels; i++) data = zlib.deflateSync(data, { level: 0 });
    let read = stream(zlib.deflateSync(data, { level: 9 }));
    for (let i = 0; i < levels; i++) read = new w.FlateStream(read);
    return read;
  }
});

describe('the bound on the picture decoders, against their own headers', () => {
  /** A JPEG that is only a start and a frame header. */
  const jpeg = (width: number, height: number, components: number) => {
    const parts = [0xff, 0xd8, 0xff, 0xc0, 0, 8 + 3 * components, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, components];
    for (let c = 1; c <= components; c++) parts.push(c, 0x11, 0);
    return new Uint8Array([...parts, 0xff, 0xd9]);
  };
  /** A JPEG 2000 codestream start (SOC and SIZ), bare or in a JP2 file's codestream box after a header box. */
  const jpx = (width: number, height: number, components: number, boxed = false) => {
    const siz = [0xff, 0x4f, 0xff, 0x51, 0, 38 + 3 * components, 0, 0, ...be32(width), ...be32(height), ...be32(0), ...be32(0), ...be32(width), ...be32(height), ...be32(0), ...be32(0), 0, components];
    for (let c = 0; c < components; c++) siz.push(7, 1, 1);
    if (!boxed) return new Uint8Array(siz);
    // A box before the codestream holds the bytes of another size marker, which must not be taken.
    const decoy = [0xff, 0x4f, 0xff, 0x51, 0, 41, 0, 0, ...be32(16), ...be32(16)];
    const header = [...be32(8 + decoy.length), 0x6a, 0x70, 0x32, 0x68, ...decoy];
    return new Uint8Array([...header, ...be32(8 + siz.length), 0x6a, 0x70, 0x32, 0x63, ...siz]);
  };
  /** One JBIG2 segment (embedded form): page information (48) or an immediate generic region (38). */
  const jbig2 = (type: number, width: number, height: number) => {
    const data = type === 48 ? [...be32(width), ...be32(height), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] : [...be32(width), ...be32(height), ...be32(0), ...be32(0), 0, 0];
    return new Uint8Array([...be32(1), type, 0, 1, ...be32(data.length), ...data]);
  };
  const ccitt = { K: 0, EndOfLine: false, EncodedByteAlign: false, BlackIs1: false };

  const cases: [string, () => unknown, () => unknown][] = [
    ['JPEG frame', () => new w.JpegImage().parse(jpeg(20000, 20000, 1)), () => new w.JpegImage().parse(jpeg(512, 512, 3))],
    ['JPEG 2000 codestream', () => w.JpxImage.decode(jpx(20000, 20000, 3)), () => w.JpxImage.decode(jpx(512, 512, 3))],
    ['JPEG 2000 file', () => w.JpxImage.decode(jpx(20000, 20000, 3, true)), () => w.JpxImage.decode(jpx(512, 512, 3, true))],
    ['JBIG2 page', () => w.JBig2CCITTFaxImage.decode(jbig2(48, 100000, 100000), 100, 100, null), () => w.JBig2CCITTFaxImage.decode(jbig2(48, 1000, 1000), 100, 100, null)],
    ['JBIG2 region', () => w.JBig2CCITTFaxImage.decode(jbig2(38, 100000, 100000), 100, 100, null), () => w.JBig2CCITTFaxImage.decode(jbig2(38, 1000, 1000), 100, 100, null)],
    ['JBIG2 globals', () => w.JBig2CCITTFaxImage.decode(new Uint8Array(0), 100, 100, jbig2(48, 100000, 100000)), () => w.JBig2CCITTFaxImage.decode(new Uint8Array(0), 100, 100, jbig2(48, 1000, 1000))],
    [
      'CCITT fax columns and rows',
      () => w.JBig2CCITTFaxImage.decode(new Uint8Array(4), 100, 100, null, { ...ccitt, Columns: 1e7, Rows: 1e4 }),
      () => w.JBig2CCITTFaxImage.decode(new Uint8Array(4), 100, 100, null, { ...ccitt, Columns: 1728, Rows: 2200 }),
    ],
  ];

  // Under the bound, the decoders go on to their work (their wasm modules are not loaded here).
  it.each(cases)('%s: stopped before decoding past the bound, not under it', async (_name, over, under) => {
    expect(await outcome(over)).toBe('bound');
    expect(await outcome(under)).not.toBe('bound');
  });
});

const open = async (file: Uint8Array) => {
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  return pdfjs.getDocument({ data: new Uint8Array(file), verbosity: 0 }).promise;
};

describe('PDF.js over the bound', () => {
  it('reads Flate under Flate where the platform has no inflater, and stops it at the bound', async () => {
    const platform = globalThis.DecompressionStream;
    Reflect.deleteProperty(globalThis, 'DecompressionStream');
    try {
      for (const [spaces, expected] of [
        [LIMIT / 2, /^read/],
        [4 * LIMIT, /^bound$/],
      ] as const) {
        const doc = await open(await hiddenContentPdf('minus-length', spaces));
        try {
          expect(await outcome(async () => [...(await (await doc.getPage(1)).getTextContent()).items])).toMatch(expected);
        } finally {
          await doc.destroy();
        }
      }
    } finally {
      globalThis.DecompressionStream = platform;
    }
  });

  it('fails to open a document that cannot be read within the bound with its error', async () => {
    expect(await outcome(async () => open(await packedSpacesPdf(4 * LIMIT)))).toBe('bound');
  });

  // A page's text goes through the same content streams as its drawing (whose failure, without
  // a canvas here, only the real program shows).
  it.each([
    ['Flate, unpacked whole before it is read', false],
    ['RunLength, unpacked as it is read', true],
  ])('fails to read a page whose content (%s) is over the bound with its error, and reads the next page', async (_name, runLength) => {
    const doc = await open(await spacesThenTextPdf(4 * LIMIT, { runLength }));
    try {
      expect(await outcome(async () => (await doc.getPage(1)).getTextContent())).toBe('bound');
      const next = await (await doc.getPage(2)).getTextContent();
      expect(next.items.map((item) => ('str' in item ? item.str : ''))).toEqual(['The page after it']);
    } finally {
      await doc.destroy();
    }
  });

  // Unpacked all at once, they would hold the bound many times over before being joined.
  it("counts a page's content streams together while they unpack", async () => {
    const doc = await open(await hiddenContentPdf('split', 4 * LIMIT));
    try {
      const failure = await (await doc.getPage(1)).getTextContent().catch((error: unknown) => error);
      expect(String((failure as Error).message)).toMatch(new RegExp(`^${DECODE_LIMIT_MESSAGE}: a page's content streams`));
    } finally {
      await doc.destroy();
    }
  });
});

describe("the bound on a font's cache of the strings it has shown", () => {
  /** `pages` pages of `runs` runs each in one font, no two runs of the document alike. */
  const distinctRunsPdf = (pages: number, runs: number) => {
    const objects: (string | { dict: string; stream: Buffer })[] = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
    const kids = [];
    for (let p = 0; p < pages; p++) {
      kids.push(`${objects.length + 1} 0 R`);
      objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${objects.length + 2} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
      const lines = ['BT /F1 3 Tf'];
      for (let i = 0; i < runs; i++) lines.push(`1 0 0 1 ${36 + (i % 100) * 5} ${756 - Math.floor(i / 100) * 3} Tm (p${p}r${i}) Tj`);
      lines.push('ET');
      objects.push({ dict: '<< /Filter /FlateDecode >>', stream: zlib.deflateSync(Buffer.from(lines.join('\n'))) });
    }
    objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
    return pdfWithStreams(objects) as Uint8Array;
  };

  // PDF.js's worker runs in this thread here, so the heap holds what it keeps. Unbounded, each
  // run read would keep its string and glyph list (about 200 bytes) for the document's life.
  it('keeps the same memory after 20 more pages of different runs', async () => {
    v8.setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc') as () => void;
    const heap = () => {
      gc();
      gc();
      return process.memoryUsage().heapUsed;
    };
    const RUNS = 5000;
    const doc = await open(distinctRunsPdf(24, RUNS));
    const read = async (from: number, to: number) => {
      for (let number = from; number <= to; number++) {
        const page = await doc.getPage(number);
        expect((await page.getTextContent()).items).toHaveLength(RUNS);
        page.cleanup();
      }
    };
    try {
      await read(1, 4);
      const before = heap();
      await read(5, 24);
      expect((heap() - before) / 2 ** 20).toBeLessThan(4);
    } finally {
      await doc.destroy();
    }
  }, 60_000);
});

describe('boundPdfWorker', () => {
  it('fails the build when a piece of code to change is missing or found twice', () => {
    const piece = '    const buffer2 = new Uint8Array(size);';
    expect(() => boundPdfWorker(original.replace(piece, ''))).toThrow(/buffer growth was found nowhere/);
    expect(() => boundPdfWorker(original.replace(piece, `${piece}\n${piece}`))).toThrow(/buffer growth was found more than once/);
  });
});
