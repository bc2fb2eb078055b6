// Highlight boxes against the printed words: presses on every word of a page with the
// highlight tool, in the real program at several zooms, and prints the share of words
// whose box lies within 1 pt of pdftotext's box for the word (left and right edges),
// the worst error, the presses that took no word or another word, and the boxes that
// reach over a letter of the word beside them. Goal: at least 98 % within 1 pt and no
// box over a neighbour, at every zoom.
//
// Run after ./tazu.sh build, under a display:  bench/word-boxes.sh [file.pdf pages...]
// Without a file it measures the two justified pages of e2e/justified.mjs. ZOOMS=100%,200%
// chooses other zooms.
import fs from 'node:fs';
import path from 'node:path';
import { startTazu } from '../e2e/harness.mjs';
import { justifiedPdf } from '../e2e/justified.mjs';
import { chooseTool, openPdf, setZoom } from '../e2e/pdfview.mjs';
import { measureWords } from '../e2e/wordclicks.mjs';

const ZOOMS = (process.env.ZOOMS ?? '50%,100%,125%,200%,400%').split(',');
const GOAL = 0.98;

const tazu = await startTazu('bench-word-boxes');
try {
  let file = process.argv[2];
  let pages = process.argv.slice(3).map(Number);
  if (!file) {
    file = path.join(tazu.folders.home, 'justified.pdf');
    fs.writeFileSync(file, await justifiedPdf());
    pages = [1, 2];
  }
  if (pages.length === 0) pages = [1];
  await openPdf(tazu, file, pages[0]);
  await chooseTool(tazu.driver, 'highlight');
  console.log(`${path.basename(file)}: share of words within 1 pt of pdftotext's box (goal ${GOAL * 100} %), worst error`);
  console.log('page  zoom   words  within 1 pt  worst (word)           no/other word  over a neighbour');
  for (const page of pages) {
    for (const zoom of ZOOMS) {
      await setZoom(tazu.driver, zoom);
      const m = await measureWords(tazu.driver, file, page);
      const verdict = m.within >= GOAL && m.overlaps === 0 && m.missed === 0 ? 'meets goal' : 'misses goal';
      console.log(
        `${String(page).padEnd(5)} ${zoom.padEnd(6)} ${String(m.words).padEnd(6)} ${`${(m.within * 100).toFixed(1)} %`.padEnd(12)} ` +
          `${`${m.worst.toFixed(2)} pt (${m.worstWord})`.padEnd(22)} ${String(m.missed).padEnd(14)} ${String(m.overlaps).padEnd(6)} ${verdict}`,
      );
      if (m.misses.length > 0) console.log(`      e.g. ${m.misses.join(', ')}`);
    }
  }
} finally {
  await tazu.stop();
}
