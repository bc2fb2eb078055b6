// The ink layer on a PDF page in the real program: strokes stay on their spot of the page
// and line up with the page's highlights and regions at every zoom; strokes are selected
// under the highlight and the region tool and erased through their hit boxes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, Key, Origin } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { chooseTool, gesture, inkPicture, openFile, storedMarks, waitForInk, waitForMarks } from './support/ink.mjs';
import { ctrl, painted } from './support/page.mjs';

async function waitForPage(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.page-frame[data-state="ready"] canvas.paint-canvas'))).length > 0,
    15000,
    'the page was not drawn',
  );
}

async function setZoom(driver, label) {
  const read = () => driver.findElement(By.css('.viewer-controls .group:last-child .label')).getText();
  for (let i = 0; i < 20 && (await read()) !== label; i++) {
    const now = parseInt(await read(), 10);
    const name = now < parseInt(label, 10) ? 'Zoom in' : 'Zoom out';
    await driver.findElement(By.css(`.viewer-controls button[aria-label="${name}"]`)).click();
  }
  assert.equal(await read(), label);
  await waitForPage(driver);
  await painted(driver);
}

/** The first box of the given class as fractions of the first page frame. */
async function boxInFrame(driver, selector) {
  return driver.executeScript(
    `const f = document.querySelector('.page-frame').getBoundingClientRect();
     const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { left: (r.left - f.left) / f.width, top: (r.top - f.top) / f.height,
              right: (r.right - f.left) / f.width, bottom: (r.bottom - f.top) / f.height, frameWidth: f.width };`,
    selector,
  );
}

const near = (actual, expected, slack, what) =>
  assert.ok(Math.abs(actual - expected) <= slack, `${what}: ${actual} is not within ${slack} of ${expected}`);

test('ink on a PDF page stays on its spot and lines up with highlights and regions at every zoom', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf('Tazu sample page') });
    const file = files['paper.pdf'];
    await openFile(tazu, file);
    await waitForPage(driver);
    assert.equal(await driver.findElement(By.css('.viewer-controls .group:last-child .label')).getText(), '125%');

    // A highlight over the line of text near the top left, and a region further down.
    await gesture(driver, [[0.125, 0.105], [0.2, 0.105], [0.45, 0.105]]);
    const [highlight] = await waitForMarks(tazu, file, 1);
    assert.equal(highlight.type, 'highlight');
    await chooseTool(driver, 'region');
    await gesture(driver, [[0.5, 0.3], [0.7, 0.45]]);
    await waitForMarks(tazu, file, 2);

    // Ink: a press and release without moving makes nothing; one move makes a two-point stroke.
    await chooseTool(driver, 'draw');
    await gesture(driver, [[0.3, 0.5]]);
    await driver.sleep(300);
    await waitForMarks(tazu, file, 2);
    await gesture(driver, [[0.2, 0.55], [0.4, 0.62]]);
    let marks = await waitForMarks(tazu, file, 3);
    assert.deepEqual(marks.map((m) => m.stroke?.points.length ?? null), [null, null, 2]);
    await ctrl(driver, 'z');
    await waitForMarks(tazu, file, 2);

    // A stroke from the highlight's top-left corner to the region's bottom-right corner.
    const hl = highlight.rects[0];
    await gesture(driver, [[hl.x, hl.y], [0.3, 0.2], [0.55, 0.35], [0.7, 0.45]]);
    marks = await waitForMarks(tazu, file, 3);
    const stroke = marks[2].stroke;
    // Painted once the reloaded list holds it, and the undone stroke gone.
    await waitForInk(driver, (ink) => ink.box && ink.box.bottom > 0.44 && ink.box.bottom < 0.5, 'the corner stroke is not painted alone');

    const seen = {};
    for (const zoom of ['125%', '200%', '50%']) {
      await setZoom(driver, zoom);
      const ink = await inkPicture(driver);
      const highlightBox = await boxInFrame(driver, '.ann-rect');
      const regionBox = await boxInFrame(driver, '.ann-region');
      const W = highlightBox.frameWidth;
      // Half the line, antialiasing and a pixel of rounding, as a fraction of the frame.
      const slack = (Math.max(1, stroke.width * W) / 2 + 2) / W;
      near(highlightBox.left, hl.x, 1.5 / W, `${zoom}: highlight left`);
      near(ink.box.left, highlightBox.left - stroke.width / 2, slack, `${zoom}: ink starts at the highlight's left edge`);
      near(ink.box.top, highlightBox.top - (stroke.width * W) / 2 / (W * (ink.height / ink.width)), 2 * slack, `${zoom}: ink starts at the highlight's top edge`);
      near(ink.box.right, regionBox.right, 2 * slack + 2 / W, `${zoom}: ink ends at the region's right edge`);
      near(ink.box.bottom, regionBox.bottom, 2 * slack + 2 / W, `${zoom}: ink ends at the region's bottom edge`);
      seen[zoom] = ink.box;
      if (zoom === '200%') await tazu.screenshot('ink-pdf-200');
    }
    // The same spot of the page at 125 % and at 200 %.
    for (const side of ['left', 'top', 'right', 'bottom']) near(seen['200%'][side], seen['125%'][side], 0.004, side);
    await setZoom(driver, '125%');
    await tazu.screenshot('ink-pdf-125');
  });
});

test('on a PDF page, a click inside a stroke\'s hit box selects it under "highlight" and "region" and erases it under "erase"', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf('Tazu sample page') });
    const file = files['paper.pdf'];
    await openFile(tazu, file);
    await waitForPage(driver);
    await chooseTool(driver, 'draw');
    await gesture(driver, [[0.2, 0.5], [0.3, 0.55], [0.5, 0.6]]);
    await waitForMarks(tazu, file, 1);
    const plain = (await waitForInk(driver, (ink) => ink.count > 0, 'the stroke is not painted')).count;

    // Under "highlight" the click lands on the hit box (away from the ink) and selects the stroke.
    await chooseTool(driver, 'highlight');
    await gesture(driver, [[0.45, 0.51]]);
    // The selection scrolls the page into view; then the pointer leaves the page for the notes pane.
    await driver.sleep(300);
    await driver.actions({ async: true }).move({ x: 1100, y: 400, origin: Origin.VIEWPORT }).perform();
    await driver.wait(async () => (await inkPicture(driver)).count > plain * 1.5, 5000, 'the selected stroke is not emphasised');
    assert.equal((await storedMarks(tazu, file)).length, 1, 'the click made no highlight');

    // Under "region" the press starts a drag on the frame; a click without one still selects the stroke.
    await driver.actions({ async: true }).keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform();
    await driver.wait(async () => (await inkPicture(driver)).count === plain, 5000, 'the stroke is still emphasised');
    await chooseTool(driver, 'region');
    await gesture(driver, [[0.45, 0.51]]);
    await driver.sleep(300);
    await driver.actions({ async: true }).move({ x: 1100, y: 400, origin: Origin.VIEWPORT }).perform();
    await driver.wait(async () => (await inkPicture(driver)).count > plain * 1.5, 5000, 'the stroke is not selected under the region tool');
    assert.equal((await storedMarks(tazu, file)).length, 1, 'the click made no region');

    await chooseTool(driver, 'erase');
    await gesture(driver, [[0.8, 0.3]]);
    await driver.sleep(300);
    await waitForMarks(tazu, file, 1);
    await gesture(driver, [[0.45, 0.51]]);
    await waitForMarks(tazu, file, 0);
    await driver.wait(async () => (await inkPicture(driver)).count === 0, 5000, 'the erased stroke is still painted');
  });
});
