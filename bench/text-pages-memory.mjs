// Memory of the web process while a reader goes through pages just under the text limits
// (24,999 runs and 199,992 characters each) at 50 %, page by page, staying on each until it is
// drawn and its words are placed (or for 5 s where its drawing was cut short). Pages far from the
// view give back their text layer and word data, pages this dense keep their text layer only while
// they are in view, so the peak after the last page should stand near
// the peak after the first few: both are printed, with the memory after the first page as the
// baseline. The figure after each page is printed too: what the engine has not yet collected
// comes and goes with its collections, so one run's peak says less than the run of figures.
//
// Run after ./tazu.sh build:  bench/text-pages-memory.sh [pages]
import fs from 'node:fs';
import zlib from 'node:zlib';
import { startTazu } from '../e2e/support/harness.mjs';
import { pdfWithStreams } from '../fixtures/hostile-files.mjs';
import { control, openFile, waitForPage } from '../e2e/support/pdf-view.mjs';
import { webProcesses } from '../e2e/support/outside.mjs';

const PAGES = Number(process.argv[2] ?? 40);
const RUNS = 24_999;

/** A page of RUNS runs of 8 characters in 3 pt type, on a grid. */
function pageContent(page) {
  const columns = Math.ceil(Math.sqrt(RUNS / 2));
  const rows = Math.ceil(RUNS / columns);
  const dx = 540 / columns;
  const dy = 720 / rows;
  const lines = ['BT /F1 3 Tf'];
  for (let i = 0; i < RUNS; i++) {
    const x = 36 + (i % columns) * dx;
    const y = 756 - Math.floor(i / columns) * dy;
    lines.push(`1 0 0 1 ${x.toFixed(2)} ${y.toFixed(2)} Tm (${String.fromCharCode(97 + (page % 26))}${String(i).padStart(7, '0')}) Tj`);
  }
  lines.push('ET');
  return zlib.deflateSync(Buffer.from(lines.join('\n')));
}

function textPagesPdf(count) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let p = 0; p < count; p++) {
    const pageNum = objects.length + 1;
    kids.push(`${pageNum} 0 R`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${pageNum + 1} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
    objects.push({ dict: '<< /Filter /FlateDecode >>', stream: pageContent(p) });
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return pdfWithStreams(objects);
}

/** Resident size of the web processes (MiB), sampled; the largest seen so far, and now. */
function memoryWatch(session) {
  let peak = 0;
  let now = 0;
  const sample = () => {
    let total = 0;
    for (const pid of webProcesses(session)) {
      try {
        total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
      } catch {
        // ended meanwhile
      }
    }
    now = total;
    peak = Math.max(peak, total);
  };
  const timer = setInterval(sample, 100);
  return {
    peak: () => (sample(), peak),
    now: () => (sample(), now),
    stop: () => clearInterval(timer),
  };
}

const tazu = await startTazu('bench-text-pages-memory');
try {
  const { driver } = tazu;
  const file = `${tazu.folders.home}/text-pages.pdf`;
  fs.writeFileSync(file, textPagesPdf(PAGES));
  const memory = memoryWatch(tazu);
  const started = Date.now();
  await openFile(tazu, file);
  await waitForPage(driver, 1, 120_000);
  for (let i = 0; i < 3; i++) await control(driver, 'Zoom out');
  const frameState = (page) =>
    driver.executeScript(`const f = document.querySelector('.page-frame[data-page-number="${page}"]'); return f ? [f.dataset.state, f.dataset.words ?? ''] : [];`);
  let wordsPlaced = 0;
  const rows = [];
  for (let page = 1; page <= PAGES; page++) {
    await driver.executeScript(
      `const f = document.querySelector('.page-frame[data-page-number="${page}"]');
       const a = document.querySelector('.viewer-canvas');
       a.scrollTop += f.getBoundingClientRect().top - a.getBoundingClientRect().top - 24;`,
    );
    await driver.wait(async () => (await frameState(page))[0] === 'ready', 120_000, `page ${page} was not drawn`);
    // A drawing stopped for taking too long leaves its words unplaced; the others are placed after a short stay.
    const placedNow = await driver.wait(async () => (await frameState(page))[1] === 'placed', 5_000).then(
      () => true,
      () => false,
    );
    if (placedNow) wordsPlaced += 1;
    rows.push({ page, now: memory.now(), peak: memory.peak() });
    console.log(`page ${String(page).padStart(3)}: ${Math.round(memory.now())} MiB now, ${Math.round(memory.peak())} MiB at most (${Math.round((Date.now() - started) / 1000)} s)`);
  }
  memory.stop();
  const first = rows[0];
  const early = rows[Math.min(4, rows.length - 1)];
  const last = rows.at(-1);
  console.log('');
  console.log(`${PAGES} pages of ${RUNS} runs (${RUNS * 8} characters) each, at 50 %; words placed on ${wordsPlaced} of them:`);
  console.log(`  baseline, after page 1:          ${Math.round(first.peak)} MiB`);
  console.log(`  peak after page ${String(early.page).padEnd(3)}:            ${Math.round(early.peak)} MiB`);
  console.log(`  peak after page ${String(last.page).padEnd(3)}:            ${Math.round(last.peak)} MiB (goal: near the figure above, and under 2048)`);
  console.log(`  growth per page after page ${early.page}: ${((last.peak - early.peak) / Math.max(1, last.page - early.page)).toFixed(1)} MiB`);
  await tazu.screenshot('bench-text-pages-memory');
} finally {
  await tazu.stop();
}
