// Makes a large scanned book: pages of a real manual rendered by pdftoppm at 300 dpi into
// grey JPEGs, one image per page, written as a PDF of DCT images until it reaches the wanted
// size (about 190 MiB unless told). Each page holds an image object of its own, as a scan does.
//
//   node bench/read/make-scan.mjs SOURCE.pdf OUT.pdf [MiB]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** Width and height from a JPEG's start-of-frame marker. */
function jpegSize(bytes) {
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) throw new Error('not a JPEG marker');
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7), components: bytes[at + 9] };
    }
    at += 2 + length;
  }
  throw new Error('no frame in the JPEG');
}

/** Writes the book and answers its page count. */
export function makeScannedBook(source, out, mebibytes = 190) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tazu-scan-'));
  try {
    execFileSync('pdftoppm', ['-jpeg', '-jpegopt', 'quality=95', '-r', '300', '-gray', '-f', '1', '-l', '24', source, path.join(scratch, 'p')]);
    const scans = fs
      .readdirSync(scratch)
      .sort()
      .map((name) => fs.readFileSync(path.join(scratch, name)));
    const target = mebibytes * 1024 * 1024;
    const fd = fs.openSync(out, 'w');
    let written = 0;
    const offsets = [];
    const write = (chunk) => {
      const bytes = typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : chunk;
      fs.writeSync(fd, bytes);
      written += bytes.length;
    };
    const object = (number, ...parts) => {
      offsets[number] = written;
      write(`${number} 0 obj\n`);
      for (const part of parts) write(part);
      write('\nendobj\n');
    };
    write('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n');
    // Objects 1 and 2 (catalogue, page tree) are written last, when the count is known.
    const kids = [];
    let next = 3;
    for (let page = 0; written < target; page++) {
      const scan = scans[page % scans.length];
      const { width, height, components } = jpegSize(scan);
      const [image, content, leaf] = [next, next + 1, next + 2];
      next += 3;
      object(image, `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /${components === 1 ? 'DeviceGray' : 'DeviceRGB'} /BitsPerComponent 8 /Filter /DCTDecode /Length ${scan.length} >>\nstream\n`, scan, '\nendstream');
      const draw = `q 612 0 0 792 0 0 cm /Im0 Do Q`;
      object(content, `<< /Length ${draw.length} >>\nstream\n${draw}\nendstream`);
      object(leaf, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 ${image} 0 R >> >> /Contents ${content} 0 R >>`);
      kids.push(leaf);
    }
    object(1, '<< /Type /Catalog /Pages 2 0 R >>');
    object(2, `<< /Type /Pages /Count ${kids.length} /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] >>`);
    const xref = written;
    let table = `xref\n0 ${next}\n0000000000 65535 f \n`;
    for (let n = 1; n < next; n++) table += `${String(offsets[n]).padStart(10, '0')} 00000 n \n`;
    write(table);
    write(`trailer\n<< /Size ${next} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
    fs.closeSync(fd);
    return kids.length;
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [source, out, size] = process.argv.slice(2);
  if (!source || !out) {
    console.error('usage: node bench/read/make-scan.mjs SOURCE.pdf OUT.pdf [MiB]');
    process.exit(2);
  }
  const pages = makeScannedBook(source, out, size ? Number(size) : 190);
  console.log(`${out}: ${pages} pages, ${(fs.statSync(out).size / 2 ** 20).toFixed(1)} MiB`);
}
