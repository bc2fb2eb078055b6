// Hostile and heavy files in the real program: for each, the peak memory of the web process
// and the longest time the page could not answer input while the file opened, beside the
// same figures for a small sound file of its kind (the baseline) and the goals. The longest
// block is split: while the file's bytes arrive from the host, and from then on (decoding and
// showing), which is what the goals are about. A fresh
// program opens each file, after a small picture so that the toolbar's search field is there;
// keys go into that field throughout, and each one's wait (from the key's time stamp to its
// handler) is kept.
//
// Run after ./tazu.sh build:  bench/hostile-files.sh [case-name ...]
import fs from 'node:fs';
import { By, Key } from 'selenium-webdriver';
import { samplePdf, samplePng, writeFixtures } from '../e2e/support/fixtures.mjs';
import { startTazu } from '../e2e/support/harness.mjs';
import { emptyDirectoriesTiff, formRepeatPdf, hiddenContentPdf, imageBombPdf, jpegFramePdf, longTjPdf, meshBombPdf, meshPatchBombPdf, meshShadingsPdf, packedSpacesPdf, spacesPdf, textRunsPdf } from '../fixtures/hostile-files.mjs';
import { imageFixture, openFile } from '../e2e/support/ink.mjs';
import { webProcesses } from '../e2e/support/outside.mjs';
import { ctrl } from '../e2e/support/page.mjs';
import { gradientTiff, hostileTiffs, unpackingTiffs } from '../fixtures/tiffs.mjs';
import { blackPng, greyJpeg, rleBmp } from '../fixtures/pictures.mjs';
import { manyPagesPdf } from '../fixtures/many-pages.mjs';

const GOAL_MEMORY_MIB = 2048;
const TIFF_GOAL_MS = 100;
const PDF_GOAL_MS = 1000;
const SETTLE_LIMIT_MS = 180000;
/** Pictures of any kind: no block of the page over a second. */
const PICTURE_GOAL_MS = 1000;

const hostile = hostileTiffs();
const CASES = [
  // name, file, bytes, goal for the longest block (ms), what the view must end with
  ['TIFF baseline 130x90', 'sample.tif', () => imageFixture('sample.tif'), TIFF_GOAL_MS, 'picture'],
  ['TIFF 6000x4000', 'photo.tif', () => gradientTiff(6000, 4000), TIFF_GOAL_MS, 'picture'],
  ['TIFF next IFD = itself', 'loop.tif', () => hostile['loop.tif'], PDF_GOAL_MS, 'message'],
  ['TIFF strips 0xFFFFFFF0', 'counts.tif', () => hostile['counts.tif'], PDF_GOAL_MS, 'message'],
  ['TIFF 20000x20000 in 1 KB', 'huge.tif', () => hostile['huge.tif'], PDF_GOAL_MS, 'message'],
  // Deflate TIFFs, image bombs in the other kinds, and TIFFs whose data unpacks past the picture.
  ['TIFF Deflate 6000x4000', 'deflate.tif', () => gradientTiff(6000, 4000, { deflate: true }), PICTURE_GOAL_MS, 'picture'],
  ['BMP RLE 23000x23000', 'rle.bmp', () => rleBmp(23000, 23000), PICTURE_GOAL_MS, 'message'],
  ['PNG 23000x23000', 'huge.png', () => blackPng(23000, 23000), PICTURE_GOAL_MS, 'message'],
  ['PNG 16384x16384', 'big.png', () => blackPng(16384, 16384), PICTURE_GOAL_MS, 'message'],
  ['JPEG 20000x20000', 'huge.jpg', () => greyJpeg(20000, 20000), PICTURE_GOAL_MS, 'message'],
  ['PNG 8192x8192 (the limit)', 'limit.png', () => blackPng(8192, 8192), PICTURE_GOAL_MS, 'picture'],
  ['JPEG 8192x8192 (the limit)', 'limit.jpg', () => greyJpeg(8192, 8192), PICTURE_GOAL_MS, 'picture'],
  ['TIFF 16x16 in 46000^2 tile', 'tile-bomb.tif', () => unpackingTiffs({ inflated: 0 })['tile-bomb.tif'], PICTURE_GOAL_MS, 'message'],
  ['TIFF JPEG strip 30000^2', 'jpeg-bomb.tif', () => unpackingTiffs({ inflated: 0, jpeg: greyJpeg(30000, 30000) })['jpeg-bomb.tif'], PICTURE_GOAL_MS, 'message'],
  ['TIFF 64x64 Deflate 1.5 GB', 'inflate-bomb.tif', () => unpackingTiffs()['inflate-bomb.tif'], PICTURE_GOAL_MS, 'picture'],
  ['PDF baseline 1 page', 'sample.pdf', () => samplePdf(), PDF_GOAL_MS, 'page'],
  ['PDF 20000x20000 image', 'bomb.pdf', () => imageBombPdf(), PDF_GOAL_MS, 'page'],
  // A page whose content unpacks past the bound says so on the page.
  ['PDF 1 GB of spaces', 'spaces.pdf', () => spacesPdf(), PDF_GOAL_MS, 'page too large'],
  // A gigabyte of page content hidden from a stream check that reads dictionaries naively,
  // one trick each; RunLength (15 MB); eight content streams of 250 MB on one page; a stream's
  // end, length or filter found as only PDF.js finds them; a predictor's 268 MB rows.
  ...[
    ['LZW', 'lzw'],
    ['LZW after Flate', 'flate-lzw'],
    ['/F before /Filter', 'f-key'],
    ['# in the filter name', 'name-escape'],
    ['filter as an object', 'indirect-filter'],
    ['filter in object stream', 'packed-filter'],
    ['length as an object', 'indirect-length'],
    ['comment before stream', 'comment'],
    ['dictionary over 64 KiB', 'long-dict'],
    ['zlib window code 8', 'window-8'],
    ['image subtype on content', 'image-subtype'],
    ['RC4, empty password', 'rc4'],
    ['AES-256, empty password', 'aes256'],
    ['1 GB RunLength', 'runlength'],
    ['8 x 250 MB content streams', 'split'],
    ['PNG predictor of 268 MB rows', 'predictor'],
    ['stream ended by endstrea', 'short-end'],
    ['length 1-234', 'minus-length'],
    ['object stream /Filter twice', 'filter-twice'],
  ].map(([label, trick]) => [`PDF hidden: ${label}`, `hidden-${trick}.pdf`, () => hiddenContentPdf(trick, trick === 'split' ? 2e9 : 1e9), PDF_GOAL_MS, 'page too large']),
  // The image is left out, the rest of the page drawn.
  ['PDF JPEG 100x100, frame 20000x20000', 'jpeg-frame.pdf', () => jpegFramePdf(greyJpeg(20000, 20000)), PDF_GOAL_MS, 'page'],
  // A document that cannot be opened within the bound: the view's message that it is too large.
  ['PDF catalogue before 1 GB of spaces', 'packed-spaces.pdf', () => packedSpacesPdf(), PDF_GOAL_MS, 'file too large'],
  // More pages than the view shows: refused with the view's message before any page is read.
  ['PDF 100,000 pages', 'pages.pdf', () => manyPagesPdf(100_000), PDF_GOAL_MS, 'message'],
  // Pages whose text or drawing is huge: the page shows (its text layer left out over the limits).
  ['PDF 5,000 text runs', 'runs-5k.pdf', () => textRunsPdf(5000), PDF_GOAL_MS, 'page'],
  ['PDF 20,000 text runs', 'runs-20k.pdf', () => textRunsPdf(20000), PDF_GOAL_MS, 'page'],
  ['PDF 200,000 text runs', 'runs-200k.pdf', () => textRunsPdf(200000), PDF_GOAL_MS, 'page'],
  ['PDF form drawn 1e6 times', 'forms.pdf', () => formRepeatPdf(1e6), PDF_GOAL_MS, 'page'],
  ['PDF one TJ of 1e6 items', 'tj.pdf', () => longTjPdf(1e6), PDF_GOAL_MS, 'page'],
  // Mesh shadings, which PDF.js fills triangle by triangle in one drawing operation: two
  // ordinary ones, 10 KB of triangles that each cover half of the largest raster, and 1.6 KB
  // of patches that PDF.js's worker cuts into 4.4 million vertices.
  ['PDF mesh shadings, ordinary', 'meshes.pdf', () => meshShadingsPdf(), PDF_GOAL_MS, 'page'],
  ['PDF 10 KB mesh shading', 'mesh-bomb.pdf', () => meshBombPdf(10_000), PDF_GOAL_MS, 'page'],
  ['PDF 10,000 mesh patches', 'mesh-patches.pdf', () => meshPatchBombPdf(10_000), PDF_GOAL_MS, 'page'],
  // A sound picture followed by 12 million empty directories (72 MB): only the picture is read.
  ['TIFF + 12e6 empty directories', 'directories.tif', () => emptyDirectoriesTiff(), PICTURE_GOAL_MS, 'picture'],
];

// In the page: a heartbeat that notes the longest gap, and each key's wait for its handler.
const MONITOR = `
  const field = document.querySelector('input[placeholder="Search notes…"]');
  // Blocks are kept apart by phase: while the file's bytes arrive (the bridge's read), and
  // after they have arrived (decoding and showing).
  const m = { read: 0, after: 0, readAt: null, keys: [], on: true };
  window.__firstSrc = document.querySelector('.page-frame img').src;
  window.__monitor = m;
  const arrayBuffer = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = async function () {
    const bytes = await arrayBuffer.call(this);
    if (bytes.byteLength === window.__fileSize) m.readAt = performance.now();
    return bytes;
  };
  const channel = new MessageChannel();
  let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (m.readAt === null) m.read = Math.max(m.read, now - last);
    else m.after = Math.max(m.after, now - Math.max(last, m.readAt));
    last = now;
    if (m.on) setTimeout(() => channel.port2.postMessage(0), 0);
  };
  channel.port2.postMessage(0);
  field.addEventListener('keydown', (event) => { m.keys.push(performance.now() - event.timeStamp); });`;

const SETTLED = `
  const name = arguments[0];
  const alert = document.querySelector('.viewer-canvas [role=alert]');
  if (alert) return alert.textContent.includes('too large to open') ? 'file too large' : 'message';
  const img = document.querySelector('.page-frame img');
  const frameWidth = parseFloat(document.querySelector('.page-frame')?.style.width ?? '0');
  if (img && img.src !== window.__firstSrc && img.complete && img.naturalWidth > 0 && frameWidth > 0) return 'picture';
  const picture = document.querySelector('.page-frame .image-picture');
  if (picture && picture.getAttribute('aria-label') === name && frameWidth > 0) return 'picture';
  const note = document.querySelector('.page-frame .page-note');
  if (note && note.textContent === 'This page is too large to draw.') return 'page too large';
  const frame = document.querySelector('.page-frame[data-state]');
  if (frame && frame.dataset.state === 'ready') return 'page';
  return null;`;

/** The largest resident size (MiB) of the web processes, sampled; and their kernel-kept peaks. */
function memoryWatch(session) {
  let peak = 0;
  const peaks = new Map();
  const sample = () => {
    for (const pid of webProcesses(session)) {
      try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
        const hwm = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
        peak = Math.max(peak, rss);
        peaks.set(pid, hwm);
      } catch {
        // ended meanwhile
      }
    }
  };
  const timer = setInterval(sample, 50);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return Math.max(peak, ...peaks.values());
    },
  };
}

async function runCase([name, fileName, make, goalMs, expected]) {
  const tazu = await startTazu(`bench-hostile-${fileName.replace(/\W+/g, '-')}`);
  try {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'first.png': samplePng(120, 80), [fileName]: await make() });
    await openFile(tazu, files['first.png'], '.page-frame img');
    const field = await driver.findElement(By.css('input[placeholder="Search notes…"]'));
    await driver.executeScript(`window.__fileSize = ${fs.statSync(files[fileName]).size};`);
    await driver.executeScript(MONITOR);
    const memory = memoryWatch(tazu);
    const started = Date.now();
    tazu.queueDialog({ open: [files[fileName]] });
    await ctrl(driver, 'o');
    let outcome = null;
    let worstRoundTrip = 0;
    let keys = 0;
    while (!outcome && Date.now() - started < SETTLE_LIMIT_MS) {
      const before = Date.now();
      await field.sendKeys(keys % 2 ? Key.BACK_SPACE : '7');
      keys += 1;
      worstRoundTrip = Math.max(worstRoundTrip, Date.now() - before);
      const shown = await driver.executeScript(`const f = document.querySelector('.viewer-controls .file-name');
        if (!f || f.textContent !== arguments[0]) return null; ${SETTLED}`, fileName);
      outcome = shown;
    }
    const settledMs = Date.now() - started;
    // The page keeps working after the file has settled (drawing, freeing): watch a while longer.
    const tail = Date.now();
    while (Date.now() - tail < 3000) {
      const before = Date.now();
      await field.sendKeys(keys++ % 2 ? Key.BACK_SPACE : '7');
      worstRoundTrip = Math.max(worstRoundTrip, Date.now() - before);
    }
    const peakMiB = memory.stop();
    const page = await driver.executeScript('window.__monitor.on = false; const m = window.__monitor; return { read: m.read, after: m.after, keys: m.keys };');
    await tazu.screenshot(`bench-hostile-${fileName.replace(/\W+/g, '-')}`);
    return {
      name,
      size: fs.statSync(files[fileName]).size,
      outcome: outcome ?? 'nothing',
      expected,
      settledMs,
      peakMiB,
      longestRead: page.read,
      longest: page.after,
      worstKey: Math.max(0, ...page.keys),
      keys: page.keys.length,
      worstRoundTrip,
      goalMs,
    };
  } finally {
    await tazu.stop();
  }
}

const chosen = process.argv.slice(2);
const cases = chosen.length ? CASES.filter(([name, file]) => chosen.some((c) => name.includes(c) || file.includes(c))) : CASES;
const rows = [];
for (const c of cases) {
  const row = await runCase(c);
  rows.push(row);
  console.error(`${row.name}: ${row.outcome} after ${row.settledMs} ms`);
}

const kib = (n) => (n >= 1 << 20 ? `${(n / (1 << 20)).toFixed(1)} MiB` : `${(n / 1024).toFixed(1)} KiB`);
const line = (cells, widths) => cells.map((c, i) => String(c).padEnd(widths[i])).join('  ');
const head = ['case', 'file', 'shows', 'settled', 'peak web MiB', 'block reading ms', 'block after ms', 'key wait ms', 'key round trip ms', 'keys', 'goal block', 'goal MiB', 'met'];
const widths = [38, 10, 8, 8, 12, 16, 14, 11, 17, 5, 10, 8, 3];
console.log(line(head, widths));
for (const r of rows) {
  const met = r.outcome === r.expected && r.peakMiB < GOAL_MEMORY_MIB && r.longest < r.goalMs && r.worstKey < r.goalMs;
  console.log(
    line(
      [r.name, kib(r.size), r.outcome, `${(r.settledMs / 1000).toFixed(1)} s`, r.peakMiB.toFixed(0), r.longestRead.toFixed(0), r.longest.toFixed(0), r.worstKey.toFixed(0), r.worstRoundTrip, r.keys, `< ${r.goalMs}`, `< ${GOAL_MEMORY_MIB}`, met ? 'yes' : 'NO'],
      widths,
    ),
  );
}
