// Zooming a long PDF keeps the reading place: the point of the document at the middle of the
// view stays there, the page counter names the page shown, and the page is drawn again soon.
// Long documents give frames only to the pages near the view; the column keeps its length.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { withTazu } from './support/harness.mjs';
import { control, controlLabels, openPdf, textPdf, waitForPage } from './support/pdf-view.mjs';

const PAGES = 300;

/** Where the middle of the view falls: the page under it and how far down that page (0 to 1). */
async function middlePoint(driver) {
  return driver.executeScript(`
    const area = document.querySelector('.viewer-canvas');
    const box = area.getBoundingClientRect();
    const y = box.top + area.clientHeight / 2;
    for (const f of document.querySelectorAll('.page-frame')) {
      const r = f.getBoundingClientRect();
      if (y >= r.top && y <= r.bottom) return { page: Number(f.dataset.pageNumber), fraction: (y - r.top) / r.height };
    }
    return null;`);
}

/** Brings page n's top 24 px below the top of the view: first by its share of the column, then exactly once it has a frame. */
async function scrollToPage(driver, n) {
  await driver.executeScript('const a = document.querySelector(".viewer-canvas"); a.scrollTop = ((arguments[0] - 1) / arguments[1]) * a.scrollHeight;', n, PAGES);
  await driver.wait(
    async () =>
      driver.executeScript(
        `const a = document.querySelector('.viewer-canvas');
         const f = document.querySelector('.page-frame[data-page-number="' + arguments[0] + '"]');
         if (!f) return false;
         a.scrollTop += f.getBoundingClientRect().top - a.getBoundingClientRect().top - 24;
         return true;`,
        n,
      ),
    5000,
    `page ${n} got no frame`,
  );
}

/** Waits until page n is drawn at the zoom shown: its canvas has as many pixels as its frame's width needs. */
async function waitDrawnAtZoom(driver, n) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const f = document.querySelector('.page-frame[data-page-number="' + arguments[0] + '"]');
         const c = f && f.querySelector('canvas');
         return !!c && f.dataset.state === 'ready' && Math.abs(c.width / f.clientWidth - devicePixelRatio) < 0.05;`,
        n,
      ),
    5000,
    `page ${n} was not drawn at the new zoom`,
  );
}

test('zoom steps at page 30 of a long document keep page 30 in the middle and the counter at 30', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/long.pdf`;
    fs.writeFileSync(file, await textPdf({ pages: PAGES }));
    await openPdf(tazu, file);

    // Only the pages near the view have frames; the column is as long as all pages.
    const [frames, height] = await driver.executeScript(
      "return [document.querySelectorAll('.page-frame').length, document.querySelector('.viewer-canvas').scrollHeight]",
    );
    assert.ok(frames < 40, `${frames} frames for ${PAGES} pages`);
    assert.ok(height > PAGES * 990, `column of ${height} px`);

    await scrollToPage(driver, 30);
    await driver.wait(async () => (await controlLabels(driver))[0] === `30 / ${PAGES}`, 5000, 'the counter did not reach 30');
    await waitForPage(driver, 30);
    const start = await middlePoint(driver);
    assert.equal(start.page, 30);

    const steps = [
      ['Zoom in', '150%'],
      ['Zoom in', '175%'],
      ['Zoom out', '150%'],
      ['Zoom out', '125%'],
      ['Zoom out', '100%'],
      ['Zoom out', '75%'],
      ['Reset zoom', '125%'],
    ];
    for (const [button, zoom] of steps) {
      await control(driver, button);
      await driver.wait(async () => (await controlLabels(driver))[1] === zoom, 5000, `the zoom did not reach ${zoom}`);
      const [counter] = await controlLabels(driver);
      assert.equal(counter, `30 / ${PAGES}`, `${button} to ${zoom}: the counter`);
      const point = await middlePoint(driver);
      assert.ok(point, `${zoom}: no page at the middle of the view`);
      assert.equal(point.page, 30, `${zoom}: the page at the middle of the view`);
      assert.ok(Math.abs(point.fraction - start.fraction) < 0.01, `${zoom}: the middle moved from ${start.fraction} to ${point.fraction} of the page`);
      const asked = Date.now();
      await waitDrawnAtZoom(driver, 30);
      t.diagnostic(`${zoom}: page 30 drawn ${Date.now() - asked} ms after the counter showed the zoom`);
      // The counter still names page 30 once the page is drawn (no late move).
      assert.equal((await controlLabels(driver))[0], `30 / ${PAGES}`, `${zoom}: the counter after drawing`);
    }
    await tazu.screenshot();
  });
});
