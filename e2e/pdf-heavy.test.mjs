// Pages whose words are placed late, and pages of very much text: a press on a page whose
// words are not placed yet still takes the printed word; a page of 20,000 text runs gets
// its text layer in parts and its words placed in idle time, and a press there takes the
// run's word; a page over the text limit keeps its picture and says that its text is too
// large to select; pages of dense text have a text layer only while they are in view. (How
// long such pages hold the main thread is measured by bench/hostile-files.sh, not asserted here.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { textRunsPdf } from '../fixtures/hostile-files.mjs';
import { samplePdf } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { justifiedPdf } from './support/justified.mjs';
import { centre, chooseTool, drag, marks, openFile, pageSize, waitForMarks, waitForPage, wordBoxes } from './support/pdf-view.mjs';

/**
 * Waits in the page until page 1 is ready and, in the same turn (before its words can be
 * placed in idle time), presses and releases at a page-normalised point as the pointer
 * does. Answers whether the words had been placed before the press.
 */
const PRESS_WHEN_READY = `
  const [x, y, done] = arguments;
  const wait = () => {
    const f = document.querySelector('.page-frame[data-page-number="1"]');
    if (!f || f.dataset.state !== 'ready') return requestAnimationFrame(wait);
    const placed = f.dataset.words === 'placed';
    const r = f.getBoundingClientRect();
    const point = { clientX: r.left + x * r.width, clientY: r.top + y * r.height, button: 0, buttons: 1, pointerId: 1, isPrimary: true, bubbles: true };
    const target = document.elementFromPoint(point.clientX, point.clientY);
    target.dispatchEvent(new PointerEvent('pointerdown', point));
    // The press replaces the run's span by the spans of its words: the release lands on what is there now.
    document.elementFromPoint(point.clientX, point.clientY).dispatchEvent(new PointerEvent('pointerup', { ...point, buttons: 0 }));
    done({ placed, target: target.tagName });
  };
  wait();
`;

/** Opens a small PDF first: the tools show once a file is open. */
async function highlightTool(tazu) {
  const first = `${tazu.folders.home}/first.pdf`;
  fs.writeFileSync(first, samplePdf());
  await openFile(tazu, first);
  await chooseTool(tazu.driver, 'highlight');
}

test('the first press on a word of a page whose words are not placed yet takes that printed word', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/justified.pdf`;
    fs.writeFileSync(file, await justifiedPdf());
    const words = wordBoxes(file, 1);
    const { width } = pageSize(file, 1);
    // A word far along a justified line, where the text layer's own layout drifts most.
    const far = words.filter((w) => w.x > 0.75 && w.text.length > 3)[0];
    await highlightTool(tazu);
    await openFile(tazu, file);
    await driver.manage().setTimeouts({ script: 20000 });
    const pressed = await driver.executeAsyncScript(PRESS_WHEN_READY, centre(far).x, centre(far).y);
    assert.equal(pressed.placed, false, 'the words were placed before the press');
    const [row] = await waitForMarks(tazu, 1);
    assert.equal(row.selectedText, far.text);
    assert.equal(row.rects.length, 1);
    const r = row.rects[0];
    assert.ok(Math.abs(r.x - far.x) * width < 1, `left ${r.x * width} vs ${far.x * width}`);
    assert.ok(Math.abs(r.x + r.width - far.x - far.width) * width < 1, `right ${(r.x + r.width) * width} vs ${(far.x + far.width) * width}`);
    assert.equal(await driver.executeScript('return document.querySelector(\'.page-frame[data-page-number="1"]\').dataset.words'), 'placed');
  });
});

test('a page of 20,000 text runs is placed in idle time and takes presses; a page over the limit keeps its picture and says its text is too large', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const dense = `${tazu.folders.home}/runs-20000.pdf`;
    const over = `${tazu.folders.home}/runs-30000.pdf`;
    fs.writeFileSync(dense, textRunsPdf(20000));
    fs.writeFileSync(over, textRunsPdf(30000));
    await highlightTool(tazu);

    await openFile(tazu, dense);
    await waitForPage(driver, 1, 120000);
    // Words placed in idle slices.
    await driver.wait(
      () => driver.executeScript('return document.querySelector(\'.page-frame[data-page-number="1"]\').dataset.words === "placed"'),
      60000,
      'the words of the dense page were never placed',
    );
    assert.ok(
      await driver.executeScript("return document.querySelectorAll('.page-frame[data-page-number=\"1\"] .pdf-text-layer > .text-part').length > 1"),
      'the dense text layer did not come in parts',
    );
    // A press on one run takes that run's word.
    const words = wordBoxes(dense, 1);
    const target = words.find((w) => w.text === 'w5050');
    await driver.manage().setTimeouts({ script: 20000 });
    await driver.executeAsyncScript(PRESS_WHEN_READY, centre(target).x, centre(target).y);
    const [row] = await waitForMarks(tazu, 1);
    assert.equal(row.selectedText, 'w5050');

    await openFile(tazu, over);
    await waitForPage(driver, 1, 120000);
    const shown = await driver.executeScript(`
      const f = document.querySelector('.page-frame[data-page-number="1"]');
      const c = f.querySelector('canvas');
      return { spans: f.querySelectorAll('.pdf-text-layer span').length, canvas: c.width > 0 };`);
    assert.deepEqual(shown, { spans: 0, canvas: true });
    await driver.executeAsyncScript(PRESS_WHEN_READY, 0.5, 0.5);
    const note = await driver.executeScript("const n = document.querySelector('.page-frame .page-note'); return n && n.textContent;");
    assert.equal(note, "This page's text is too large to select.");
    assert.equal(marks(tazu).length, 1);
    await tazu.screenshot('pdf-heavy-text-too-large');
  });
});

test('pages of dense text have a text layer only in view: a page scrolled into view gets one and takes a press, the page above gives its back', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/dense-pages.pdf`;
    fs.writeFileSync(file, textRunsPdf(6000, { pages: 3 }));
    await highlightTool(tazu);
    await openFile(tazu, file);
    await waitForPage(driver, 1, 120000);
    const layers = () =>
      driver.executeScript(`return [1, 2].map((n) => {
        const f = document.querySelector('.page-frame[data-page-number="' + n + '"]');
        return [f.dataset.state, f.querySelectorAll('.pdf-text-layer span').length > 0, f.querySelector('canvas').width > 0];
      });`);
    // Page 2, below the view, is drawn without a text layer.
    await driver.wait(async () => (await layers())[1][0] === 'drawn', 60000, 'page 2 was never drawn');
    assert.deepEqual(await layers(), [
      ['ready', true, true],
      ['drawn', false, true],
    ]);
    await driver.executeScript(`
      const f = document.querySelector('.page-frame[data-page-number="2"]');
      const a = document.querySelector('.viewer-canvas');
      a.scrollTop += f.getBoundingClientRect().top - a.getBoundingClientRect().top - 24;`);
    await waitForPage(driver, 2, 120000);
    assert.deepEqual(await layers(), [
      ['drawn', false, true],
      ['ready', true, true],
    ]);
    const target = wordBoxes(file, 2).find((w) => w.text === 'w3030');
    await drag(driver, 2, [centre(target)]);
    const [row] = await waitForMarks(tazu, 1);
    assert.deepEqual([row.page, row.selectedText], [2, 'w3030']);
    await tazu.screenshot('pdf-heavy-dense-pages');
  });
});
