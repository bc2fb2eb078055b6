// The PDF view in the real program: control bar, word-snapped highlights checked
// against poppler's own word boxes, regions, erasing, hovering, reopening.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { By, Origin } from 'selenium-webdriver';
import path from 'node:path';
import { artifacts, withTazu } from './harness.mjs';
import { ctrl, painted } from './page.mjs';
import {
  centre,
  chooseTool,
  control,
  controlLabels,
  drag,
  frameBox,
  marks,
  openPdf,
  pointOnPage,
  setZoom,
  textPdf,
  waitForMarks,
  waitForPage,
  word,
  wordBoxes,
} from './pdfview.mjs';

/** Page 3 carries /Rotate 90; page 4's crop box starts at 50, 100. */
const SHAPES = { rotate: { 3: 90 }, crop: { 4: [50, 100, 500, 600] } };

async function writeDoc(tazu, name = 'doc.pdf', options = SHAPES) {
  const file = `${tazu.folders.home}/${name}`;
  fs.writeFileSync(file, await textPdf(options));
  return file;
}

/** The program's output of the current start, where the page's console lines go. */
function logFile(tazu) {
  return path.join(artifacts, `${tazu.name}.${tazu.starts}.log`);
}

async function buttonStates(driver) {
  return driver.executeScript(
    "return ['Previous page', 'Next page'].map((n) => document.querySelector(`.viewer-controls button[aria-label=\"${n}\"]`).disabled)",
  );
}

/** A mark's box covers the word as poppler finds it: same left and right edges, same line. */
function assertCovers(rect, box, what) {
  const slack = 0.006;
  assert.ok(Math.abs(rect.x - box.x) < slack, `${what}: left ${rect.x} vs ${box.x}`);
  assert.ok(Math.abs(rect.x + rect.width - (box.x + box.width)) < slack, `${what}: right ${rect.x + rect.width} vs ${box.x + box.width}`);
  const middle = rect.y + rect.height / 2;
  assert.ok(middle > box.y && middle < box.y + box.height, `${what}: middle ${middle} outside ${box.y}..${box.y + box.height}`);
  assert.ok(rect.height < box.height * 1.6 && rect.height > box.height * 0.6, `${what}: height ${rect.height} vs ${box.height}`);
}

/** A frame box as it lies on the page turned upright again. */
function upright(r, rotation) {
  return rotation === 90 ? { x: r.y, y: 1 - r.x - r.width, width: r.height, height: r.width } : r;
}

async function click(driver, page, point) {
  const at = await pointOnPage(driver, page, point.x, point.y);
  await driver.actions({ async: true }).move({ x: at.x, y: at.y, origin: Origin.VIEWPORT }).press().release().perform();
}


test('the control bar pages through a 12-page document and steps the zoom within its bounds', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    await openPdf(tazu, await writeDoc(tazu));
    assert.deepEqual(await controlLabels(driver), ['1 / 12', '125%']);
    assert.deepEqual(await buttonStates(driver), [true, false]);
    const names = await driver.executeScript(
      "return [...document.querySelectorAll('.viewer-controls button')].map((b) => [b.textContent, b.getAttribute('aria-label'), b.title])",
    );
    assert.deepEqual(names, [
      ['‹', 'Previous page', ''],
      ['›', 'Next page', ''],
      ['−', 'Zoom out', ''],
      ['+', 'Zoom in', ''],
      ['↺', 'Reset zoom', ''],
    ]);

    // A second zoom change before the redraw is done cancels that redraw.
    const log = logFile(tazu);
    const logged = fs.readFileSync(log, 'utf8').length;
    await driver.executeScript(
      "const b = document.querySelector('.viewer-controls button[aria-label=\"Zoom in\"]'); b.click(); b.click();",
    );
    await waitForPage(driver, 1);
    await driver.sleep(300);
    const lines = fs.readFileSync(log, 'utf8').slice(logged).split('\n');
    const cancelled = lines.findIndex((l) => l.includes('[tazu] page render cancelled or errored:'));
    const rendered = lines.findIndex((l) => l.includes('[tazu] page 1 text layer rendered'));
    assert.ok(cancelled >= 0 && rendered > cancelled, lines.join('\n'));
    assert.equal(lines.filter((l) => l.includes('[tazu] page 1 text layer rendered')).length, 1);
    assert.equal((await controlLabels(driver))[1], '175%');
    await control(driver, 'Reset zoom');

    const seen = [];
    for (let i = 0; i < 4; i++) {
      await control(driver, 'Zoom out');
      seen.push((await controlLabels(driver))[1]);
    }
    assert.deepEqual(seen, ['100%', '75%', '50%', '50%']);
    await control(driver, 'Reset zoom');
    seen.length = 0;
    for (let i = 0; i < 12; i++) {
      await control(driver, 'Zoom in');
      seen.push((await controlLabels(driver))[1]);
    }
    assert.deepEqual(seen.slice(-3), ['375%', '400%', '400%']);
    await control(driver, 'Reset zoom');
    assert.equal((await controlLabels(driver))[1], '125%');

    // "›" scrolls page 2's top to 24 px below the top of the area, and the indicator follows.
    await control(driver, 'Next page');
    await driver.wait(async () => (await controlLabels(driver))[0] === '2 / 12', 5000);
    // The jump scrolls smoothly: wait for it to come to rest.
    let offset;
    await driver
      .wait(async () => {
        offset = await driver.executeScript(
          `const a = document.querySelector('.viewer-canvas').getBoundingClientRect();
           const p = document.querySelector('.page-frame[data-page-number="2"]').parentElement.getBoundingClientRect();
           return Math.round(p.top - a.top);`,
        );
        return offset === 24;
      }, 5000)
      .catch(() => {});
    assert.equal(offset, 24);
    assert.deepEqual(await buttonStates(driver), [false, false]);

    await driver.executeScript("const a = document.querySelector('.viewer-canvas'); a.scrollTop = a.scrollHeight;");
    await driver.wait(async () => (await controlLabels(driver))[0] === '12 / 12', 5000);
    assert.deepEqual(await buttonStates(driver), [false, true]);
    await waitForPage(driver, 12);
    // Far pages keep an empty frame at their size; pages near the view are drawn.
    const states = await driver.executeScript(
      "return [...document.querySelectorAll('.page-frame')].map((f) => [f.dataset.state, f.childElementCount, Math.round(f.getBoundingClientRect().height)])",
    );
    assert.deepEqual(states[0], ['blank', 0, 990]);
    assert.equal(states[11][0], 'ready');
  });
});

test('a click on one word highlights that word as the page draws it, at every zoom', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    const boxes = wordBoxes(file, 1);
    await openPdf(tazu, file);
    const rects = [];
    for (const [i, zoom] of ['125%', '50%', '200%'].entries()) {
      await setZoom(driver, zoom);
      await waitForPage(driver, 1);
      await click(driver, 1, centre(word(boxes, 'brown')));
      const rows = await waitForMarks(tazu, i + 1);
      const row = rows[i];
      assert.equal(row.type, 'highlight');
      assert.equal(row.selectedText, 'brown');
      assert.equal(row.page, 1);
      assert.equal(row.rects.length, 1);
      assertCovers(row.rects[0], word(boxes, 'brown'), zoom);
      rects.push(row.rects[0]);
    }
    // The same word gives the same box whatever the zoom it was made at.
    for (const r of rects.slice(1)) {
      for (const key of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(r[key] - rects[0][key]) < 0.003, key);
    }
    // A press where the page has no text makes nothing.
    await click(driver, 1, { x: 0.5, y: 0.8 });
    await driver.sleep(500);
    assert.equal(marks(tazu).length, 3);
  });
});

test('drags select whole words, one box per line, forwards and backwards', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    const boxes = wordBoxes(file, 1);
    await openPdf(tazu, file);

    await drag(driver, 1, [centre(word(boxes, 'brown')), centre(word(boxes, 'five')), centre(word(boxes, 'quartz,'))]);
    let [row] = await waitForMarks(tazu, 1);
    assert.match(row.selectedText, /^brown fox .* of black quartz,$/s);
    assert.equal(row.rects.length, 3);
    assertCovers({ ...row.rects[0], width: word(boxes, 'brown').width }, word(boxes, 'brown'), 'first line starts at the anchor');
    const lastLine = row.rects[2];
    const quartz = word(boxes, 'quartz,');
    assert.ok(Math.abs(lastLine.x + lastLine.width - (quartz.x + quartz.width)) < 0.006, 'last line ends after quartz,');
    assert.ok(row.rects[0].y < row.rects[1].y && row.rects[1].y < row.rects[2].y, 'top to bottom');

    // Dragged on to the next page, the selection keeps to the words of the first
    // (at 50 %, so that both pages' words are in view at once).
    await setZoom(driver, '50%');
    await waitForPage(driver, 1);
    await waitForPage(driver, 2);
    await drag(driver, 1, [centre(word(boxes, 'zebras')), { x: 0.5, y: 0.98 }, { x: 0.2, y: 1.1 }, { x: 0.15, y: 1.12 }]);
    [, row] = await waitForMarks(tazu, 2);
    assert.equal(row.page, 1);
    assert.match(row.selectedText, /^zebras/);
    assert.doesNotMatch(row.selectedText, /Page 2/);

    // Backwards: from the anchor "box" up to "quick".
    await setZoom(driver, '125%');
    await waitForPage(driver, 1);
    await drag(driver, 1, [centre(word(boxes, 'box')), centre(word(boxes, 'quick'))]);
    const rows = await waitForMarks(tazu, 3);
    row = rows[2];
    // The line break between the two runs counts as one space.
    assert.match(row.selectedText, /^quick brown .* river bank\. Pack my box$/);
    assert.equal(row.rects.length, 2);
    assertCovers({ ...row.rects[0], width: word(boxes, 'quick').width }, word(boxes, 'quick'), 'starts at the earlier word');
    const box = word(boxes, 'box');
    assert.ok(Math.abs(row.rects[1].x + row.rects[1].width - (box.x + box.width)) < 0.006, 'ends at the anchor word');
  });
});

test('words on a turned page and on a cropped page are found where they are drawn', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    await openPdf(tazu, file);
    for (const [page, text] of [
      [3, 'quartz,'],
      [4, 'liquor'],
    ]) {
      const boxes = wordBoxes(file, page, { turned: page === 3 });
      await pointOnPage(driver, page, 0.5, 0.5);
      await waitForPage(driver, page);
      const count = marks(tazu).length;
      await click(driver, page, centre(word(boxes, text)));
      const rows = await waitForMarks(tazu, count + 1);
      const row = rows[rows.length - 1];
      assert.equal(row.page, page);
      assert.equal(row.selectedText, text);
      assertCovers(row.rects[0], word(boxes, text), `page ${page}`);

      // A drag over two lines still gives one box per line, in page order.
      const before = page === 3 ? 'black' : 'dozen';
      const after = page === 3 ? 'zebras' : 'vow';
      await drag(driver, page, [centre(word(boxes, before)), centre(word(boxes, after))]);
      const more = await waitForMarks(tazu, count + 2);
      const spread = more[more.length - 1];
      assert.equal(spread.rects.length, 2, `page ${page}: ${JSON.stringify(spread.rects)}`);
      // Read along the text: on the turned page its lines run down the frame.
      const turn = page === 3 ? 90 : 0;
      const first = upright(spread.rects[0], turn);
      const start = upright(word(boxes, before), turn);
      assertCovers({ ...first, width: start.width }, start, `page ${page} drag start`);
      assert.ok(upright(spread.rects[0], turn).y < upright(spread.rects[1], turn).y, `page ${page}: lines in reading order`);
    }
    const frame = await frameBox(driver, 3);
    assert.ok(frame.width > frame.height, 'the turned page is shown in landscape');
  });
});

test('regions, tooltips, hover, erasing, and every mark back after a restart', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    const boxes = wordBoxes(file, 1);
    await openPdf(tazu, file);
    await click(driver, 1, centre(word(boxes, 'lazy')));
    await waitForMarks(tazu, 1);

    await chooseTool(driver, 'region');
    // Too small in height: nothing. Then a real one, dragged past the frame's right edge.
    await drag(driver, 1, [{ x: 0.3, y: 0.6 }, { x: 0.5, y: 0.602 }]);
    await drag(driver, 1, [{ x: 0.6, y: 0.5 }, { x: 0.8, y: 0.55 }, { x: 1.02, y: 0.7 }]);
    const rows = await waitForMarks(tazu, 2);
    const region = rows[1];
    assert.equal(region.type, 'region');
    assert.equal(region.opacity, 1);
    assert.ok(Math.abs(region.region.x - 0.6) < 0.01 && Math.abs(region.region.y - 0.5) < 0.01);
    assert.ok(region.region.x + region.region.width > 1, 'kept beyond the frame');

    await driver.wait(async () => (await driver.findElements(By.css('.ann-region'))).length === 1, 5000);
    const titles = await driver.executeScript(
      "return [...document.querySelectorAll('.ann-rect, .ann-region')].map((b) => [b.className, b.title, b.style.pointerEvents])",
    );
    assert.deepEqual(titles, [
      ['ann-rect', 'lazy', 'none'],
      ['ann-region', 'Region', 'none'],
    ]);

    // Under the eraser both take the pointer; hovering emphasises.
    await chooseTool(driver, 'erase');
    const regionBox = await driver.findElement(By.css('.ann-region'));
    await driver.actions({ async: true }).move({ origin: regionBox }).perform();
    await driver.wait(async () => (await regionBox.getAttribute('class')) === 'ann-region active', 5000);
    await painted(driver);
    await tazu.screenshot('pdf-erase-hover');

    const positions = async (d = driver) =>
      d.executeScript(
        "return [...document.querySelectorAll('.ann-rect, .ann-region')].map((b) => [b.className.split(' ')[0], b.style.left, b.style.top, b.style.width, b.style.height])",
      );
    const before = await positions();

    await tazu.restart();
    const again = tazu.driver;
    await openPdf(tazu, file);
    await again.wait(async () => (await again.findElements(By.css('.ann-rect, .ann-region'))).length === 2, 10000);
    assert.deepEqual(await positions(again), before);

    await chooseTool(again, 'erase');
    await again.findElement(By.css('.ann-region')).click();
    await waitForMarks(tazu, 1);
    const rect = await again.findElement(By.css('.ann-rect'));
    await again.actions({ async: true }).move({ origin: rect }).press().release().perform();
    await waitForMarks(tazu, 0);
  });
});

test('a marked page in the light and the dark theme', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu);
    const boxes = wordBoxes(file, 1);
    await openPdf(tazu, file);
    await drag(driver, 1, [centre(word(boxes, 'quick')), centre(word(boxes, 'five'))]);
    await waitForMarks(tazu, 1);
    await click(driver, 1, centre(word(boxes, 'quartz,')));
    await waitForMarks(tazu, 2);
    await chooseTool(driver, 'region');
    await drag(driver, 1, [{ x: 0.15, y: 0.42 }, { x: 0.6, y: 0.55 }]);
    await waitForMarks(tazu, 3);
    await driver.wait(async () => (await driver.findElements(By.css('.ann-rect, .ann-region'))).length === 4, 5000);
    await chooseTool(driver, 'highlight');
    await driver.executeScript("document.querySelector('.viewer-canvas').scrollTop = 0");

    const frameColour = () => driver.executeScript("return getComputedStyle(document.querySelector('.page-frame')).backgroundColor");
    await ctrl(driver, 't');
    await driver.wait(async () => (await driver.executeScript("return document.documentElement.getAttribute('data-theme')")) === 'light');
    assert.equal(await frameColour(), 'rgb(255, 255, 255)');
    await painted(driver);
    await tazu.screenshot('pdf-marked-light');
    await ctrl(driver, 't');
    await driver.wait(async () => (await driver.executeScript("return document.documentElement.getAttribute('data-theme')")) === 'dark');
    assert.equal(await frameColour(), 'rgb(240, 236, 226)');
    await painted(driver);
    await tazu.screenshot('pdf-marked-dark');
  });
});
