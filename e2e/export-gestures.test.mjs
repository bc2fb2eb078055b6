// Marks made by hand in the real program come out of the export where the view showed them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, Origin } from 'selenium-webdriver';
import { GESTURE_CROP, checkMarksRendered, gesturePdf, pageBoxes, qpdfCheck, wordsOnPage } from './support/export-check.mjs';
import { writeFixtures } from './support/fixtures.mjs';
import { artifacts, withTazu } from './support/harness.mjs';
import { ctrl, painted } from './support/page.mjs';

const SELECT_MARKS = `SELECT id, page, type, color, opacity, rects, selectedText, region, stroke
FROM annotations WHERE filePath = $1 ORDER BY page, createdAt`;

async function storedMarks(tazu, file) {
  const reply = await tazu.invoke('plugin:sql|select', { db: 'sqlite:tazu.db', query: SELECT_MARKS, values: [file] });
  assert.equal(reply.status, 200, reply.body);
  return JSON.parse(reply.body).map((row) => {
    const mark = { ...row };
    for (const key of ['rects', 'region', 'stroke']) mark[key] = row[key] ? JSON.parse(row[key]) : undefined;
    return mark;
  });
}

/** The viewport position of the middle of `word` in the text layer of page `page`. */
async function wordCentre(driver, page, word) {
  return driver.executeScript(
    `const [page, word] = arguments;
     const layer = document.querySelectorAll('.page-frame')[page - 1].querySelector('.pdf-text-layer');
     const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const at = node.data.indexOf(word);
       if (at < 0) continue;
       const range = document.createRange();
       range.setStart(node, at);
       range.setEnd(node, at + word.length);
       const box = range.getBoundingClientRect();
       return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
     }
     return null;`,
    page,
    word,
  );
}

/** The viewport position of a point given as fractions of page `page`'s frame. */
async function framePoint(driver, page, u, v) {
  return driver.executeScript(
    `const box = document.querySelectorAll('.page-frame')[arguments[0] - 1].getBoundingClientRect();
     return { x: Math.round(box.left + arguments[1] * box.width), y: Math.round(box.top + arguments[2] * box.height) };`,
    page,
    u,
    v,
  );
}

async function drag(driver, points) {
  let actions = driver.actions().move({ x: points[0].x, y: points[0].y, origin: Origin.VIEWPORT }).press();
  for (const p of points.slice(1)) actions = actions.move({ x: p.x, y: p.y, origin: Origin.VIEWPORT, duration: 60 });
  await actions.release().perform();
}

async function markCount(tazu, file) {
  return (await storedMarks(tazu, file)).length;
}

async function showPage(driver, page) {
  await driver.executeScript("document.querySelectorAll('.page-frame')[arguments[0] - 1].scrollIntoView({ block: 'nearest' })", page);
  await driver.wait(
    async () => driver.executeScript("return document.querySelectorAll('.page-frame')[arguments[0] - 1].querySelectorAll('.pdf-text-layer span').length > 0", page),
    10000,
    `the text layer of page ${page} did not appear`,
  );
  await painted(driver);
}

/**
 * Where a displayed point (pixels of the page as shown, 1 per point) lies in the space
 * pdftotext reports words in: the media box turned by the page's rotation, top-left origin.
 * The second page is cropped and not turned; the first is turned and not cropped.
 */
function toTextSpace(page, x, y) {
  if (page === 2) return { x: x + GESTURE_CROP[0], y: y + (792 - GESTURE_CROP[3]) };
  return { x, y };
}

test('a highlight on a word, a stroke and a region drawn in the program are exported where the view showed them', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'hand.pdf': Buffer.from(await gesturePdf()) });
    const source = files['hand.pdf'];
    tazu.queueDialog({ open: [source] });
    await ctrl(driver, 'o');
    await driver.wait(async () => (await driver.findElements(By.css('.page-frame'))).length === 2, 15000);

    // Page 1, turned a quarter: a highlight on "charlie", a stroke and a region.
    await showPage(driver, 1);
    const charlie = await wordCentre(driver, 1, 'charlie');
    assert.ok(charlie, 'the word is in the text layer');
    await drag(driver, [charlie, charlie]);
    await driver.wait(async () => (await markCount(tazu, source)) === 1, 10000, 'no highlight was made');

    await driver.findElement(By.css('.segmented button[title="Freehand draw (D)"]')).click();
    await driver.findElement(By.css('button[aria-label="Slate"]')).click();
    const stroke = [];
    for (const [u, v] of [
      [0.1, 0.75],
      [0.3, 0.75],
      [0.5, 0.75],
      [0.5, 0.9],
    ]) stroke.push(await framePoint(driver, 1, u, v));
    await drag(driver, stroke);
    await driver.wait(async () => (await markCount(tazu, source)) === 2, 10000, 'no stroke was made');

    await driver.findElement(By.css('.segmented button[title="Drag to mark a region (R)"]')).click();
    await drag(driver, [await framePoint(driver, 1, 0.6, 0.55), await framePoint(driver, 1, 0.75, 0.62), await framePoint(driver, 1, 0.9, 0.7)]);
    await driver.wait(async () => (await markCount(tazu, source)) === 3, 10000, 'no region was made');

    // Page 2, cropped away from 0,0: a highlight on "hotel".
    await driver.findElement(By.css('.segmented button[title="Mark words on the page (H)"]')).click();
    await showPage(driver, 2);
    const hotel = await wordCentre(driver, 2, 'hotel');
    await drag(driver, [hotel, hotel]);
    await driver.wait(async () => (await markCount(tazu, source)) === 4, 10000, 'no highlight was made on page 2');
    await painted(driver);
    await tazu.screenshot('export-gestures-page-2');
    await showPage(driver, 1);
    await tazu.screenshot('export-gestures-page-1');

    const marks = await storedMarks(tazu, source);
    assert.deepEqual(
      marks.map((m) => [m.page, m.type, m.selectedText ?? null]),
      [
        [1, 'highlight', 'charlie'],
        [1, 'draw', null],
        [1, 'region', null],
        [2, 'highlight', 'hotel'],
      ],
    );

    const target = path.join(tazu.folders.home, 'hand-annotated.pdf');
    tazu.queueDialog({ save: target });
    await driver.findElement(By.xpath("//button[normalize-space(.)='Export PDF']")).click();
    await driver.wait(async () => fs.existsSync(target), 20000, 'the export was not written');

    // Kept beside the screenshots, to set the export beside the view.
    execFileSync('pdftoppm', ['-r', '72', '-cropbox', '-png', target, path.join(artifacts, 'export-gestures-rendered')]);
    qpdfCheck(target);
    assert.deepEqual(pageBoxes(target), pageBoxes(source));
    const checked = checkMarksRendered(source, target, marks, tazu.folders.home);
    assert.deepEqual(
      checked.map((c) => [c.page, c.width, c.height]),
      [
        [1, 792, 612],
        [2, 460, 550],
      ],
    );

    // The copy opens in the program's own view, its pages as the source's.
    tazu.queueDialog({ open: [target] });
    await ctrl(driver, 'o');
    await driver.wait(async () => (await driver.executeScript("return document.querySelector('.file-name')?.textContent")) === 'hand-annotated.pdf', 15000, 'the copy did not open');
    await driver.wait(async () => (await driver.findElements(By.css('.page-frame'))).length === 2, 15000, 'the copy has not two pages');
    await showPage(driver, 1);
    await tazu.screenshot('export-gestures-reopened');

    // The word under each exported highlight is the word that was clicked.
    for (const [mark, { width, height }] of marks.filter((m) => m.type === 'highlight').map((m) => [m, checked.find((c) => c.page === m.page)])) {
      const [r] = mark.rects;
      const centre = toTextSpace(mark.page, (r.x + r.width / 2) * width, (r.y + r.height / 2) * height);
      const under = wordsOnPage(target, mark.page).filter(
        (w) => centre.x >= w.xMin && centre.x <= w.xMax && centre.y >= w.yMin && centre.y <= w.yMax,
      );
      assert.deepEqual(
        under.map((w) => w.text),
        [mark.selectedText],
        `page ${mark.page}: the highlight's centre ${JSON.stringify(centre)} lies on ${JSON.stringify(under)}`,
      );
    }
  });
});
