// Highlights on justified text, where a typesetter places every word on its own: each
// word's box lies on the printed word at every zoom, and a quote over a line end keeps
// the space that the line end stands for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { withTazu } from './harness.mjs';
import { justifiedPdf } from './justified.mjs';
import { centre, chooseTool, drag, openPdf, pageSize, setZoom, waitForMarks, waitForPage, wordBoxes } from './pdfview.mjs';
import { measureWords } from './wordclicks.mjs';

async function writeDoc(tazu) {
  const file = `${tazu.folders.home}/justified.pdf`;
  fs.writeFileSync(file, await justifiedPdf());
  return file;
}

/** Pairs of words where the second begins the next line of the same column. */
function lineEnds(words) {
  const pairs = [];
  for (let i = 0; i + 1 < words.length; i++) {
    const [a, b] = [words[i], words[i + 1]];
    if (b.y > a.y + a.height / 2 && b.x < a.x && Math.abs(b.y - a.y) < a.height * 2) pairs.push([a, b]);
  }
  return pairs;
}

test('every word of a justified page is highlighted where it is printed, at every zoom', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    await openPdf(tazu, file);
    await chooseTool(driver, 'highlight');
    for (const zoom of ['50%', '100%', '400%']) {
      await setZoom(driver, zoom);
      for (const page of [1, 2]) {
        const m = await measureWords(driver, file, page);
        const what = `page ${page} at ${zoom}: ${JSON.stringify(m)}`;
        assert.equal(m.missed, 0, what);
        assert.equal(m.overlaps, 0, what);
        assert.ok(m.within >= 0.98, what);
      }
    }
  });
});

test('a click far along a justified line stores the printed word; a quote over a line end keeps its space', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    const words = wordBoxes(file, 1);
    const { width } = pageSize(file, 1);
    await openPdf(tazu, file);
    await chooseTool(driver, 'highlight');
    await setZoom(driver, '125%');
    await waitForPage(driver, 1);

    // The last word of the first full line of the second column, clicked as a user does.
    const ends = lineEnds(words);
    const [[last]] = ends.filter(([a]) => a.x > 0.5);
    await drag(driver, 1, [centre(last)]);
    let rows = await waitForMarks(tazu, 1);
    assert.equal(rows[0].selectedText, last.text);
    assert.equal(rows[0].rects.length, 1);
    const r = rows[0].rects[0];
    assert.ok(Math.abs(r.x - last.x) * width < 1, `left ${r.x * width} vs ${last.x * width}`);
    assert.ok(Math.abs(r.x + r.width - last.x - last.width) * width < 1, `right ${(r.x + r.width) * width} vs ${(last.x + last.width) * width}`);

    // From the last word of a line to the first of the next: two boxes, one space between.
    const [a, b] = ends[0];
    await drag(driver, 1, [centre(a), centre(b)]);
    rows = await waitForMarks(tazu, 2);
    assert.equal(rows[1].selectedText, `${a.text} ${b.text}`);
    assert.equal(rows[1].rects.length, 2);

    // A word broken by a hyphen at the line end keeps its hyphen and runs on.
    const page2 = wordBoxes(file, 2);
    const [head, tail] = lineEnds(page2).find(([w]) => w.text.endsWith('-'));
    await driver.executeScript("document.querySelector('.page-frame[data-page-number=\"2\"]').scrollIntoView()");
    await waitForPage(driver, 2);
    await drag(driver, 2, [centre(head), centre(tail)]);
    rows = await waitForMarks(tazu, 3);
    assert.equal(rows[2].selectedText, `${head.text}${tail.text}`);
  });
});

test('while a drag selects words, only the selection tint shows over the page', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    await openPdf(tazu, file);
    await chooseTool(driver, 'highlight');
    const colours = await driver.executeScript(`
      const span = [...document.querySelectorAll('.page-frame[data-page-number="1"] .pdf-text-layer span')].find((s) => s.textContent.trim());
      const style = getComputedStyle(span, '::selection');
      return { text: style.color, background: style.backgroundColor };`);
    assert.equal(colours.text, 'rgba(0, 0, 0, 0)');
    assert.notEqual(colours.background, 'rgba(0, 0, 0, 0)');
  });
});
