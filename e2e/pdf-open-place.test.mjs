// Where a newly opened PDF stands in the real program: at the top of its column, on page 1,
// whatever the previous document was scrolled to.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { withTazu } from './support/harness.mjs';
import { ctrl, painted, settledScroll } from './support/page.mjs';
import { controlLabels, openPdf, textPdf, waitForPage } from './support/pdf-view.mjs';

/** What the area shows: its offset, and how far page 1's top edge stands below where it stands at the top of the column. */
async function place(driver) {
  return driver.executeScript(
    `const a = document.querySelector('.viewer-canvas');
     const f = document.querySelector('.page-frame[data-page-number="1"]');
     const below = f ? f.getBoundingClientRect().top - a.getBoundingClientRect().top - parseFloat(getComputedStyle(a).paddingTop) : null;
     return { top: a.scrollTop, left: a.scrollLeft, pageOne: below === null ? null : Math.round(below) };`,
  );
}

test('a newly opened PDF starts at the top of its column, after keys or the wheel scrolled the one before', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const first = `${tazu.folders.home}/first.pdf`;
    const second = `${tazu.folders.home}/second.pdf`;
    fs.writeFileSync(first, await textPdf({ pages: 30 }));
    fs.writeFileSync(second, await textPdf({ pages: 52 }));

    await openPdf(tazu, first);
    for (let i = 0; i < 6; i++) await driver.actions().sendKeys(Key.PAGE_DOWN).perform();
    const scrolled = await settledScroll(driver);
    assert.ok(scrolled > 3000, `PageDown x6 reached ${scrolled}`);

    // Ctrl+O, as the user opens the next file.
    tazu.queueDialog({ open: [second] });
    await ctrl(driver, 'o');
    await driver.wait(async () => (await controlLabels(driver))[0] === '1 / 52', 15000, 'the second document did not show');
    await waitForPage(driver, 1);
    await painted(driver);
    const opened = await place(driver);
    assert.deepEqual(opened, { top: 0, left: 0, pageOne: 0 }, `the second document opened at ${JSON.stringify(opened)}`);
    assert.equal((await controlLabels(driver))[0], '1 / 52');

    // A wheel scroll of 300 px, then the first file again: its title is in view.
    const area = await driver.findElement({ css: '.viewer-canvas' });
    await driver.actions().scroll(0, 0, 0, 300, area).perform();
    assert.ok((await settledScroll(driver)) > 0, 'the wheel did not scroll');
    await openPdf(tazu, first);
    await painted(driver);
    const again = await place(driver);
    assert.deepEqual(again, { top: 0, left: 0, pageOne: 0 }, `the first document opened at ${JSON.stringify(again)}`);
    assert.equal((await controlLabels(driver))[0], '1 / 30');
  });
});
