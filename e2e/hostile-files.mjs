// PDFs whose few hundred kilobytes unpack into gigabytes, made on the spot.
import zlib from 'node:zlib';

/**
 * A PDF of the given objects (object 1 the catalogue). Each is a dictionary text, or
 * { dict, stream } whose stream bytes follow the dictionary, its /Length added.
 */
export function pdfWithStreams(objects) {
  const parts = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = parts[0].length;
  const offsets = [];
  const push = (bytes) => {
    parts.push(bytes);
    length += bytes.length;
  };
  objects.forEach((object, i) => {
    offsets.push(length);
    if (typeof object === 'string') {
      push(Buffer.from(`${i + 1} 0 obj\n${object}\nendobj\n`, 'latin1'));
      return;
    }
    const dict = object.dict.replace(/>>\s*$/, ` /Length ${object.stream.length} >>`);
    push(Buffer.from(`${i + 1} 0 obj\n${dict}\nstream\n`, 'latin1'));
    push(object.stream);
    push(Buffer.from('\nendstream\nendobj\n', 'latin1'));
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) tail += `${String(offset).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`;
  push(Buffer.from(tail, 'latin1'));
  return Buffer.concat(parts);
}

/** Deflates `prefix` and then `total` bytes of `fill`, without holding them all: a bomb's stream. */
function deflateRepeated(prefix, fill, total) {
  const piece = Buffer.alloc(Math.min(Math.max(total, 1), 1 << 24), fill);
  const deflate = zlib.createDeflate({ level: 9 });
  const out = [];
  deflate.on('data', (bytes) => out.push(bytes));
  return new Promise((resolve, reject) => {
    deflate.on('end', () => resolve(Buffer.concat(out)));
    deflate.on('error', reject);
    deflate.write(prefix);
    let left = total;
    const more = () => {
      while (left > 0) {
        const n = Math.min(left, piece.length);
        left -= n;
        if (!deflate.write(n === piece.length ? piece : piece.subarray(0, n))) return deflate.once('drain', more);
      }
      deflate.end();
    };
    more();
  });
}

function onePage(content, resources, extra = []) {
  return [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> ${resources} >> >>`,
    content,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    ...extra,
  ];
}

/** One page with a line of text and a side x side grey image of zeros, deflated once (20000: about 390 KB). */
export async function imageBombPdf(side = 20000) {
  const content = 'BT /F1 24 Tf 72 720 Td (A page with a huge image) Tj ET q 400 0 0 400 106 200 cm /Im1 Do Q';
  const image = await deflateRepeated(Buffer.alloc(0), 0, side * side);
  const dict = `<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>`;
  return pdfWithStreams(onePage({ dict: '<< >>', stream: Buffer.from(content) }, '/XObject << /Im1 6 0 R >>', [{ dict, stream: image }]));
}

/** One page whose content stream is a line of text and then `spaces` spaces, deflated (1e9: about 1 MB). */
export async function spacesPdf(spaces = 1e9) {
  const text = Buffer.from('BT /F1 24 Tf 72 720 Td (A page of a gigabyte of spaces) Tj ET\n');
  const stream = await deflateRepeated(text, 0x20, spaces);
  return pdfWithStreams(onePage({ dict: '<< /Filter /FlateDecode >>', stream }, ''));
}
