import zlib from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { HIDING_TRICKS, encryptedNoisyPdf, hiddenContentPdf, pdfWithStreams } from '../../../../fixtures/hostile-files.mjs';
import { BytesSource, FlateDecoder, LzwDecoder, RunLengthDecoder, countBytes, decoder } from './pdfDecoders';
import { oversizedStream, pdfStreams } from './pdfStreams';

const LIMIT = 1 << 20;
const spaces = (n: number) => Buffer.alloc(n, 0x20);
const deflate = (bytes: Buffer) => zlib.deflateSync(bytes, { level: 9 });

/** A one-page PDF: its content stream, then any other objects. */
function pdf(content: { dict: string; stream: Buffer }, ...extra: ({ dict: string; stream: Buffer } | string)[]) {
  return new Uint8Array(
    pdfWithStreams([
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',
      content,
      ...extra,
    ]),
  );
}

const a85 = (bytes: Buffer) => {
  let out = '';
  for (let i = 0; i < bytes.length; i += 4) {
    const group = Buffer.concat([bytes.subarray(i, i + 4), Buffer.alloc(4)]).subarray(0, 4);
    let value = group.readUInt32BE(0);
    const digits: string[] = [];
    for (let d = 0; d < 5; d++) {
      digits.unshift(String.fromCharCode(33 + (value % 85)));
      value = Math.floor(value / 85);
    }
    out += digits.slice(0, Math.min(4, bytes.length - i) + 1).join('');
  }
  return Buffer.from(`${out}~>`, 'latin1');
};

describe('the size PDF streams unpack to', () => {
  it.each([
    ['a content stream of spaces over the limit', true, pdf({ dict: '<< /Filter /FlateDecode >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['the same deflated twice', true, pdf({ dict: '<< /Filter [/FlateDecode /Fl] >>', stream: deflate(deflate(spaces(3 * LIMIT))) })],
    ['the same in ASCII85 first', true, pdf({ dict: '<< /Filter [/A85 /FlateDecode] >>', stream: a85(deflate(spaces(3 * LIMIT))) })],
    ['the same with >> in a string and a comment of its dictionary', true, pdf({ dict: '<< /Filter /FlateDecode % a comment >>\n /Foo (a >> string) >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['a font program over the limit', true, pdf({ dict: '<< >>', stream: Buffer.from('BT ET') }, { dict: '<< /Length1 9 /Filter /FlateDecode >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['a content stream under the limit', false, pdf({ dict: '<< /Filter /FlateDecode >>', stream: deflate(spaces(LIMIT - 100)) })],
    ['an image over the limit (bounded by its pixels instead)', false, pdf({ dict: '<< >>', stream: Buffer.from('q Q') }, { dict: '<< /Type /XObject /Subtype /Image /Width 2000 /Height 2000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>', stream: deflate(Buffer.alloc(4e6)) })],
    ['an attached file over the limit', false, pdf({ dict: '<< >>', stream: Buffer.from('q Q') }, { dict: '<< /Type /EmbeddedFile /Filter /FlateDecode >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['damaged deflated data', false, pdf({ dict: '<< /Filter /FlateDecode >>', stream: Buffer.concat([deflate(spaces(3 * LIMIT)).subarray(0, 800), Buffer.alloc(400, 0xff)]) })],
    ['an image drawn as a page content', true, pdf({ dict: '<< /Subtype /Image /Width 1 /Height 1 /Filter /FlateDecode >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['a content stream behind a filter PDF.js does not know', false, pdf({ dict: '<< /Filter /NoSuchDecode >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['a content stream behind a JPEG filter (PDF.js makes nothing of it)', false, pdf({ dict: '<< /Filter [/FlateDecode /DCTDecode] >>', stream: deflate(spaces(3 * LIMIT)) })],
    ['a stream behind Brotli (not measured: its largest size counts)', true, pdf({ dict: '<< /Filter /BrotliDecode >>', stream: Buffer.alloc(100) })],
  ])('%s: refused %s', async (_name, refused, file) => {
    expect((await oversizedStream(file, LIMIT)) !== null).toBe(refused);
  });

  // Each trick hides 3 MiB past a 1 MiB limit; the same file with 0.9 MiB is let through.
  it.each(HIDING_TRICKS)('a page content hidden by %s is measured', async (trick) => {
    const over = new Uint8Array(await hiddenContentPdf(trick, 3 * LIMIT));
    const found = await oversizedStream(over, LIMIT);
    expect(found).not.toBeNull();
    const under = new Uint8Array(await hiddenContentPdf(trick, 0.9 * LIMIT));
    expect(await oversizedStream(under, LIMIT)).toBeNull();
  });

  it('a file built to make reading it run away is refused once reading costs more than its size explains', async () => {
    // Each `obj` starts an array that runs to the end of the file, through every later `obj`.
    const file = new Uint8Array(Buffer.from(`%PDF-1.7\n${'1 0 obj [ /A '.repeat(50_000)}`, 'latin1'));
    expect((await oversizedStream(file, LIMIT))?.reason).toBe('the file takes too much work to check');
  });

  it('reads each stream of a file once, by its dictionary', () => {
    const image = Buffer.alloc(300, 7);
    const file = pdf({ dict: '<< /Filter [ /FlateDecode ] /DecodeParms << /Predictor 1 >> >>', stream: deflate(Buffer.from('BT ET endstream')) }, { dict: '<< /Type /XObject /Subtype /Image /Width 10 /Height 30 >>', stream: image });
    const streams = pdfStreams(file);
    expect(streams.map((s) => [s.num, s.dict.get('Width')])).toEqual([
      [4, undefined],
      [5, 10],
    ]);
    expect(Buffer.from(file.subarray(streams[1].start, streams[1].end))).toEqual(image);
  });

  // 40 KB of deflated noise could unpack to 40 MB by deflate's ratio: only decrypting tells.
  it.each(['rc4', 'aes128', 'aes256'] as const)('%s-encrypted content is decrypted to be measured', async (kind) => {
    const file = new Uint8Array(encryptedNoisyPdf(kind, 50_000));
    expect(await oversizedStream(file, 4 * LIMIT)).toBeNull();
  });

  it('an encrypted file whose empty password does not open it is left to PDF.js, which asks for one', async () => {
    const file = Buffer.from(await hiddenContentPdf('rc4', 3 * LIMIT)).toString('latin1');
    // Another user check value: the empty password no longer opens the file.
    const locked = file.replace(/\/U <([0-9a-f]{2})/, (_, b: string) => `/U <${((parseInt(b, 16) + 1) & 0xff).toString(16).padStart(2, '0')}`);
    expect(await oversizedStream(new Uint8Array(Buffer.from(locked, 'latin1')), LIMIT)).toBeNull();
  });
});

describe('the filters as PDF.js decodes them', () => {
  const text = Buffer.from('BT /F1 12 Tf (Hello, world) Tj ET '.repeat(400));
  const unpack = (name: string, data: Uint8Array) => {
    const source = decoder(name, new BytesSource(data));
    const pieces: Uint8Array[] = [];
    for (let p = source.read(); p; p = source.read()) pieces.push(p.slice());
    return Buffer.concat(pieces);
  };

  it.each([
    ['FlateDecode', deflate(text)],
    ['FlateDecode', zlib.deflateSync(text, { level: 1 })],
    ['ASCIIHexDecode', Buffer.from(`${text.toString('hex')}>`)],
    ['ASCII85Decode', a85(text)],
  ])('%s gives back the bytes', (name, data) => {
    expect(unpack(name, data)).toEqual(text);
  });

  it('inflates past what zlib refuses, as PDF.js does: a 64 KiB window, a distance before the start', () => {
    const raw = zlib.deflateRawSync(text);
    const header = Buffer.from([0x88, 31 - ((0x88 << 8) % 31)]);
    expect(() => zlib.inflateSync(Buffer.concat([header, raw]))).toThrow();
    expect(unpack('FlateDecode', Buffer.concat([header, raw]))).toEqual(text);
    // A fixed block: the literal 'a', then length 10 at distance 2 (one byte before the start).
    const bits: number[] = [1, 1, 0];
    const code = (value: number, length: number) => {
      for (let i = length - 1; i >= 0; i--) bits.push((value >> i) & 1);
    };
    code(0x30 + 0x61, 8);
    code(264 - 256, 7);
    code(1, 5);
    code(0, 7);
    const bytes = Buffer.alloc(Math.ceil(bits.length / 8));
    bits.forEach((b, i) => (bytes[i >> 3] |= b << (i & 7)));
    expect(() => zlib.inflateRawSync(bytes)).toThrow();
    expect(countBytes(new FlateDecoder(new BytesSource(Buffer.concat([Buffer.from([0x78, 0x9c]), bytes]))), 1e6)).toBe(11);
  });

  it('counts a gigabyte of LZW and RunLength in pieces, stopping past the limit', async () => {
    const { lzwSpaces, runLengthSpaces } = await import('../../../../fixtures/hostile-files.mjs');
    expect(countBytes(new LzwDecoder(new BytesSource(lzwSpaces(5_000_000, Buffer.from('end')))), 1e9)).toBe(5_000_003);
    expect(countBytes(new RunLengthDecoder(new BytesSource(runLengthSpaces(1_000_000, Buffer.from('end')))), 1e9)).toBe(1_000_003);
    expect(countBytes(new LzwDecoder(new BytesSource(lzwSpaces(1e9, Buffer.alloc(0)))), LIMIT)).toBeLessThan(LIMIT + 128 * 1024);
  });
});
