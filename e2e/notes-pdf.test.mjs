// The notes pane beside the PDF view in the real program: a mark made on the page gets
// its note from the pane and keeps it through undo and redo; choosing a card scrolls the
// document to its page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { withTazu } from './harness.mjs';
import { cardAt, cardTexts, markRecord, storeMarks, storedMark, waitForCount, waitForStore } from './notes-helpers.mjs';
import { ctrl, painted } from './page.mjs';
import { chooseTool, drag, openPdf, textPdf, waitForMarks } from './pdfview.mjs';

async function writeDoc(tazu, pages) {
  const file = `${tazu.folders.home}/long.pdf`;
  fs.writeFileSync(file, await textPdf({ pages }));
  return file;
}

test('a region made on the page, given a note, is undone and redone with its note', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu, 2);
    await openPdf(tazu, file);
    await chooseTool(driver, 'region');
    await drag(driver, 1, [
      { x: 0.2, y: 0.3 },
      { x: 0.5, y: 0.4 },
      { x: 0.6, y: 0.5 },
    ]);
    const [made] = await waitForMarks(tazu, 1);
    await waitForCount(driver, '1');
    assert.deepEqual(
      (await cardTexts(driver)).map((c) => [c.kind, c.page, c.body]),
      [['Region', '· p.1', 'Click to write a note…']],
    );

    await (await cardAt(driver, 0)).findElement(By.css('.note-card-body')).click();
    await driver.findElement(By.css('.note-edit textarea')).sendKeys('the figure to redraw');
    await ctrl(driver, Key.ENTER);
    await driver.wait(async () => (await storedMark(tazu, made.id)).note === 'the figure to redraw', 10000);

    await ctrl(driver, 'z');
    await waitForCount(driver, '0');
    assert.equal(await storedMark(tazu, made.id), undefined);

    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('z').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitForCount(driver, '1');
    const back = await storedMark(tazu, made.id);
    assert.equal(back.note, 'the figure to redraw');
    assert.equal(back.createdAt, made.createdAt);
    assert.equal((await cardTexts(driver))[0].body, 'the figure to redraw');
    await painted(driver);
  });
});

/** Where page `page`'s top stands below the top of the scrolling area. */
async function pageTop(driver, page) {
  return driver.executeScript(
    `const frame = document.querySelector('.page-frame[data-page-number="' + arguments[0] + '"]');
     const area = document.querySelector('.viewer-canvas');
     return frame.getBoundingClientRect().top - area.getBoundingClientRect().top;`,
    page,
  );
}

/** Clicks a card and answers where page `page`'s top stands once the document has scrolled and come to rest. */
async function chooseAndSettle(driver, index, page) {
  const before = await pageTop(driver, page);
  await (await cardAt(driver, index)).findElement(By.css('.kind')).click();
  let last = before;
  let still = 0;
  let moved = Math.abs(before - 24) < 0.5;
  await driver.wait(
    async () => {
      await driver.sleep(100);
      const now = await pageTop(driver, page);
      moved ||= Math.abs(now - before) >= 0.5;
      still = moved && Math.abs(now - last) < 0.5 ? still + 1 : 0;
      last = now;
      return still >= 3;
    },
    15000,
    'the document did not scroll and come to rest',
  );
  return last;
}

test('choosing a card of page 7 brings the top of page 7 to 24 px below the top of the document area, every time', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu, 12);
    await openPdf(tazu, file);
    await waitForStore(tazu);
    await storeMarks(tazu, [
      markRecord(file, 'region', { page: 2, note: 'on page two' }),
      markRecord(file, 'region', { page: 7, note: 'first on page seven' }),
      markRecord(file, 'draw', { page: 7, note: 'second on page seven' }),
    ]);
    await openPdf(tazu, file);
    await waitForCount(driver, '3');

    const first = await chooseAndSettle(driver, 1, 7);
    assert.ok(Math.abs(first - 24) < 1.5, `page 7 stands ${first} px down after the first card`);
    assert.deepEqual(
      (await cardTexts(driver)).map((c) => c.active),
      [false, true, false],
    );
    await painted(driver);
    await tazu.screenshot('notes-pdf-page-7');

    // Elsewhere in the document, then the other card of page 7.
    await driver.executeScript("document.querySelector('.viewer-canvas').scrollTop = 0");
    const second = await chooseAndSettle(driver, 2, 7);
    assert.ok(Math.abs(second - 24) < 1.5, `page 7 stands ${second} px down after the second card`);

    // The same card again, after the user scrolled away.
    await driver.executeScript("document.querySelector('.viewer-canvas').scrollTop = 200");
    const again = await chooseAndSettle(driver, 2, 7);
    assert.ok(Math.abs(again - 24) < 1.5, `page 7 stands ${again} px down after the same card again`);
  });
});
