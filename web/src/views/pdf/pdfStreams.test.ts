import zlib from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { pdfWithStreams } from '../../../../fixtures/hostile-files.mjs';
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
  ])('%s: refused %s', async (_name, refused, file) => {
    expect((await oversizedStream(file, LIMIT)) !== null).toBe(refused);
  });

  it('reads each stream of a file once, by its dictionary', () => {
    const image = Buffer.alloc(300, 7);
    const file = pdf({ dict: '<< /Filter [ /FlateDecode ] /DecodeParms << /Predictor 1 >> >>', stream: deflate(Buffer.from('BT ET endstream')) }, { dict: '<< /Type /XObject /Subtype /Image /Width 10 /Height 30 >>', stream: image });
    const streams = pdfStreams(file);
    expect(streams.map((s) => [s.type, s.subtype, s.filters])).toEqual([
      [null, null, ['FlateDecode']],
      ['XObject', 'Image', []],
    ]);
    expect(Buffer.from(file.subarray(streams[1].start, streams[1].end))).toEqual(image);
  });
});
