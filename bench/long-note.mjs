// One mark with a very long note on a one-page PDF: the time from opening the file to its
// card painted, and the longest the page is blocked in that time (the longest gap between
// two animation frames), beside the same file with a short note, measured in the same run.
//
// Run after ./tazu.sh build, under a display:  bench/long-note.sh [runs]
import { samplePdf, writeFixtures } from '../e2e/fixtures.mjs';
import { startTazu } from '../e2e/harness.mjs';
import { markRecord, openFile, sql, storeMarks, waitForCount, waitForStore } from '../e2e/notes-helpers.mjs';
import { ctrl } from '../e2e/page.mjs';

const RUNS = Number(process.argv[2] ?? 3);
const SIZE = 10_000_000;
const GOAL_BLOCK_MS = 1000;

// Each note is made inside the database, so that only the program carries it.
const NOTES = {
  'short note (baseline)': "'A short note, see https://example.org/ref/1.'",
  '10 MB in lines of 60': `replace(hex(zeroblob(${SIZE / 2})), printf('%.60c', '0'), 'lorem ipsum dolor sit amet consectetur https://example.org x' || char(10))`,
  '10 MB unbroken': `replace(hex(zeroblob(${SIZE / 2})), '0', 'x')`,
};

// In the page: from now on, the longest gap between two frames, until the card is painted.
const MEASURE = `
  const done = arguments[arguments.length - 1];
  const start = performance.now();
  let last = start;
  let longest = 0;
  const frame = (now) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (document.querySelector('.note-card .note-card-body:not(.placeholder)')) {
      requestAnimationFrame((after) => done({ painted: after - start, longest: Math.max(longest, after - last) }));
      return;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.__benchReady = true;`;

async function measure(name, note) {
  const tazu = await startTazu(`bench-long-note-${Object.keys(NOTES).indexOf(name)}`);
  try {
    const { driver } = tazu;
    const { 'paper.pdf': pdf, 'other.pdf': other } = writeFixtures(tazu.folders.home, {
      'paper.pdf': samplePdf(),
      'other.pdf': samplePdf('Another page'),
    });
    await openFile(tazu, pdf);
    await waitForStore(tazu);
    const mark = markRecord(pdf, 'region');
    await storeMarks(tazu, [mark]);
    await sql(tazu, `UPDATE annotations SET note = ${note} WHERE id = $1`, [mark.id]);
    await openFile(tazu, other, 0);
    await driver.manage().setTimeouts({ script: 600_000 });
    const result = driver.executeAsyncScript(MEASURE);
    await driver.wait(async () => driver.executeScript('return window.__benchReady === true'), 10000);
    tazu.queueDialog({ open: [pdf] });
    await ctrl(driver, 'o');
    const figures = await result;
    await waitForCount(driver, '1');
    return figures;
  } finally {
    await tazu.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const rows = [];
for (const [name, note] of Object.entries(NOTES)) {
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await measure(name, note));
  rows.push({ name, painted: median(runs.map((r) => r.painted)), longest: median(runs.map((r) => r.longest)) });
}
const base = rows[0];
console.log(`\nOpening a file whose mark holds a long note (median of ${RUNS}; goal: blocked under ${GOAL_BLOCK_MS} ms)`);
console.log('note                     card painted   longest block   vs baseline');
for (const row of rows) {
  console.log(
    `${row.name.padEnd(24)} ${`${row.painted.toFixed(0)} ms`.padStart(12)}   ${`${row.longest.toFixed(0)} ms`.padStart(13)}   ${`x${(row.painted / base.painted).toFixed(1)}`.padStart(11)}`,
  );
}
