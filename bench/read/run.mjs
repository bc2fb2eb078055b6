// The read path of a large file in the program's test build (Xvfb): the bridge's read_file,
// the copy PDF.js is given (in one step, and in pieces as the PDF view makes it), its hand-over
// to a worker, and the program's own open from the Open button to page 1 drawn, each with the
// longest block of the page's main thread; beside floors measured in the same run: a plain
// program reading the file, the same bytes fetched in the page from a blob address, and PDF.js
// given the bytes. Prints figures; asserts nothing.
//
//   npm run bench:read -- [--runs N] [--file PDF] [--mib N]
//
// Without --file it reads a scanned book of about 190 MiB, made once under build/bench-read/
// from the R manual of Debian's r-doc-pdf (fetched with apt-get download, never committed).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startTazu } from '../../e2e/support/harness.mjs';
import { ensureDisplay, median } from '../common.mjs';
import { makeScannedBook } from './make-scan.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const require = createRequire(import.meta.url);

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    file: { type: 'string' },
    mib: { type: 'string', default: '190' },
  },
});

ensureDisplay(import.meta.url);

/** The R manual from Debian's r-doc-pdf, unpacked under build/bench-read/. */
function rManual(folder) {
  const manual = path.join(folder, 'r', 'usr', 'share', 'R', 'doc', 'manual', 'R-intro.pdf');
  if (fs.existsSync(manual)) return manual;
  fs.mkdirSync(folder, { recursive: true });
  execFileSync('apt-get', ['download', 'r-doc-pdf'], { cwd: folder, stdio: 'ignore' });
  const deb = fs.readdirSync(folder).find((name) => name.startsWith('r-doc-pdf_') && name.endsWith('.deb'));
  if (!deb) throw new Error('apt-get download r-doc-pdf left no package');
  execFileSync('dpkg', ['-x', deb, 'r'], { cwd: folder });
  return manual;
}

function benchFile() {
  if (options.file) return path.resolve(options.file);
  const folder = path.join(top, 'build', 'bench-read');
  const file = path.join(folder, `scan-${options.mib}.pdf`);
  if (!fs.existsSync(file)) {
    process.stdout.write(`making ${path.relative(top, file)} ... `);
    const pages = makeScannedBook(rManual(folder), file, Number(options.mib));
    console.log(`${pages} pages`);
  }
  return file;
}

/** A plain program's read of the whole file (the page cache warm, as for the program). */
function plainRead(file) {
  const start = process.hrtime.bigint();
  const bytes = fs.readFileSync(file);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  return { ms, size: bytes.length };
}

async function measure(file, run) {
  const session = await startTazu(`bench-read-${run}`);
  try {
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 300_000 });
    await driver.executeScript(fs.readFileSync(path.join(here, 'page', 'read-path.js'), 'utf8'));
    const library = fs.readFileSync(path.join(path.dirname(require.resolve('pdfjs-dist/package.json')), 'build', 'pdf.mjs'), 'utf8');
    await driver.executeAsyncScript('const done = arguments[1]; window.__readBench.loadPdfjs(arguments[0]).then(() => done(), (e) => done(String(e)));', library);
    session.queueDialog({ open: [file] });
    const result = await driver.executeAsyncScript(
      'const done = arguments[0]; window.__readBench.run().then((r) => done(JSON.stringify(r)), (e) => done(JSON.stringify({ error: String(e) })));',
    );
    const figures = JSON.parse(result);
    if (!figures.error) figures.program = await programOpen(session, file);
    return figures;
  } finally {
    await session.stop();
  }
}

/**
 * The program's own open of the file: from the Open button to page 1 drawn, and the longest
 * block of the page's main thread meanwhile.
 */
async function programOpen(session, file) {
  const { driver } = session;
  session.queueDialog({ open: [file] });
  await driver.executeScript('window.__readBench.reset()');
  const start = Date.now();
  await driver.executeScript("(document.querySelector('.toolbar .btn-ghost') ?? document.querySelector('.welcome button, button')).click()");
  await driver.wait(
    async () =>
      driver.executeScript(
        "const f = document.querySelector('.page-frame[data-page-number=\"1\"]'); return !!f && (f.dataset.state === 'drawn' || f.dataset.state === 'ready');",
      ),
    300_000,
    'page 1 was not drawn',
  );
  const ms = Date.now() - start;
  const blockMs = await driver.executeScript('return window.__readBench.blocked()');
  return { ms, blockMs };
}

const ms = (value) => (value == null ? 'n/a' : `${Math.round(value)} ms`);

const file = benchFile();
const size = fs.statSync(file).size;
console.log(`read path: ${path.relative(top, file)}, ${(size / 2 ** 20).toFixed(1)} MiB, ${options.runs} run(s)`);
plainRead(file); // warms the page cache
const results = [];
for (let run = 1; run <= Number(options.runs); run++) {
  const plain = plainRead(file);
  const page = await measure(file, run);
  if (page.error) {
    console.log(`run ${run}: ${page.error}`);
    continue;
  }
  results.push({ plain, page });
  console.log(
    `run ${run}: plain read ${ms(plain.ms)}; bridge read ${ms(page.bridgeRead.ms)} (block ${ms(page.bridgeRead.blockMs)}); ` +
      `taken whole ${ms(page.schemeRead.ms)} (block ${ms(page.schemeRead.blockMs)}); ` +
      `blob fetch ${ms(page.blobFetch.ms)}; copy ${ms(page.copy.ms)} (block ${ms(page.copy.blockMs)}), in pieces ${ms(page.copyPieces.ms)} (block ${ms(page.copyPieces.blockMs)}); ` +
      `hand-over ${ms(page.handOver.ms)}; PDF.js page 1 from the bytes ${ms(page.pdfjsFirstPage.ms)} (block ${ms(page.pdfjsFirstPage.blockMs)}); ` +
      `the program, Open to page 1 ${ms(page.program.ms)} (block ${ms(page.program.blockMs)})`,
  );
}
const figure = (pick) => median(results.map(pick));
const rows = [
  ['whole file into the page', figure((r) => r.page.bridgeRead.ms), 'plain program read', figure((r) => r.plain.ms)],
  ['', figure((r) => r.page.bridgeRead.ms), 'blob fetch in the page', figure((r) => r.page.blobFetch.ms)],
  ['', figure((r) => r.page.bridgeRead.ms), 'taken whole (before)', figure((r) => r.page.schemeRead.ms)],
  ['Open to page 1, program', figure((r) => r.page.program.ms), 'read + PDF.js page 1', figure((r) => r.page.bridgeRead.ms + r.page.pdfjsFirstPage.ms)],
  ['', figure((r) => r.page.program.ms), 'plain read + PDF.js', figure((r) => r.plain.ms + r.page.pdfjsFirstPage.ms)],
  ['copy for PDF.js, in pieces', figure((r) => r.page.copyPieces.ms), 'in one step (before)', figure((r) => r.page.copy.ms)],
  ['hand-over to a worker', figure((r) => r.page.handOver.ms), null, null],
  ['longest block, reading', figure((r) => r.page.bridgeRead.blockMs), 'goal', 100],
  ['', figure((r) => r.page.bridgeRead.blockMs), 'taken whole (before)', figure((r) => r.page.schemeRead.blockMs)],
  ['', figure((r) => r.page.bridgeRead.blockMs), 'blob fetch in the page', figure((r) => r.page.blobFetch.blockMs)],
  ['longest block, copying', figure((r) => r.page.copyPieces.blockMs), 'in one step (before)', figure((r) => r.page.copy.blockMs)],
  ['longest block, open', figure((r) => r.page.program.blockMs), 'PDF.js given the bytes', figure((r) => r.page.pdfjsFirstPage.blockMs)],
];
console.log('');
console.log(`${'figure'.padEnd(28)}${'Tazu'.padStart(10)}  ${'baseline'.padEnd(24)}${'value'.padStart(10)}${'ratio'.padStart(9)}`);
for (const [label, value, baseLabel, base] of rows) {
  const ratio = value != null && base ? `${(value / base).toFixed(1)}x` : '';
  console.log(`${label.padEnd(28)}${ms(value).padStart(10)}  ${(baseLabel ?? '').padEnd(24)}${(base == null ? '' : ms(base)).padStart(10)}${ratio.padStart(9)}`);
}
console.log('(medians of the runs)');
