// The document view beside the notes pane in the real program: hovering a card emphasises
// its mark on the page and only while hovered, a search filters the pane but leaves every
// mark on the page, and a mark clicked on the page after searches and hovers still acts on
// the marks as they are now.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { withTazu } from './support/harness.mjs';
import { inkPicture } from './support/ink.mjs';
import { cardAt, longPdf, markRecord, openFile, search, storeMarks, storedMark, waitForCount, waitForStore } from './support/notes.mjs';
import { chooseTool, openPdf, waitForPage } from './support/pdf-view.mjs';

const emphasised = (driver) =>
  driver.executeScript(
    "return [...document.querySelectorAll('.ann-rect.active, .ann-region.active')].map((b) => b.closest('.page-frame').dataset.pageNumber + ':' + b.className)",
  );

async function hoverCard(driver, index) {
  await driver.actions().move({ origin: await cardAt(driver, index) }).perform();
}

async function leavePane(driver) {
  await driver.actions().move({ origin: await driver.findElement(By.css('.toolbar')) }).perform();
}

test('hover emphasis follows the card, a search leaves the page alone, and a page click acts on the current marks', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/two.pdf`;
    fs.writeFileSync(file, longPdf(2));
    await openPdf(tazu, file);
    await waitForStore(tazu);
    const words = markRecord(file, 'highlight', { note: 'alpha' });
    const ink = markRecord(file, 'draw', { note: 'beta', stroke: { points: [{ x: 0.2, y: 0.5 }, { x: 0.7, y: 0.6 }], width: 0.004 } });
    const box = markRecord(file, 'region', { note: 'gamma', page: 2 });
    await storeMarks(tazu, [words, ink, box]);
    await openFile(tazu, file, 3);
    await waitForPage(driver, 1);
    await leavePane(driver);

    const plain = await inkPicture(driver, 0);
    assert.ok(plain.count > 0, 'the stroke is painted');
    assert.deepEqual(await emphasised(driver), []);

    await hoverCard(driver, 0);
    await driver.wait(async () => (await emphasised(driver)).length === 1, 5000, 'the highlight was not emphasised');
    assert.deepEqual(await emphasised(driver), ['1:ann-rect active']);
    assert.equal((await inkPicture(driver, 0)).count, plain.count, 'hovering a highlight leaves the ink alone');

    await hoverCard(driver, 1);
    await driver.wait(async () => (await inkPicture(driver, 0)).count !== plain.count, 5000, 'the stroke was not emphasised');
    assert.deepEqual(await emphasised(driver), []);
    await tazu.screenshot('view-emphasis-ink-hovered');

    await leavePane(driver);
    await driver.wait(async () => (await inkPicture(driver, 0)).count === plain.count, 5000, 'the stroke kept its emphasis');

    await search(driver, 'alpha');
    await waitForCount(driver, '1 / 3');
    assert.equal(await driver.executeScript("return document.querySelectorAll('.page-frame[data-page-number=\"1\"] .ann-rect').length"), 1);
    assert.deepEqual(await inkPicture(driver, 0), plain);
    await tazu.screenshot('view-emphasis-searched');

    // Erasing on the page after the search and the hovers removes the mark clicked, and only it.
    await chooseTool(driver, 'erase');
    await driver.findElement(By.css('.page-frame[data-page-number="1"] .ann-rect')).click();
    await driver.wait(async () => (await storedMark(tazu, words.id)) === undefined, 10000, 'the highlight was not erased');
    await waitForCount(driver, '0 / 2');
    assert.ok(await storedMark(tazu, ink.id));
    assert.ok(await storedMark(tazu, box.id));
  });
});
