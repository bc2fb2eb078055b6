// The toolbar, the welcome view and the About view in the real program.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { withTazu } from './support/harness.mjs';
import { painted, setViewportWidth } from './support/page.mjs';

async function measure(driver) {
  return driver.executeScript(`
    const search = document.querySelector('.search');
    return {
      notes: Math.round(document.querySelector('.notes-pane').getBoundingClientRect().width),
      search: search ? getComputedStyle(search).display : null,
      toolbarRight: getComputedStyle(document.querySelector('.toolbar')).paddingRight,
    };`);
}

test('the toolbar and the welcome view in both themes at 1280 and 880 pixels', async (t) => {
  await withTazu(t, async (tazu) => {
    // A file of no known kind keeps the welcome view while the toolbar shows its file controls.
    const unknown = path.join(tazu.folders.home, 'reading-list.txt');
    writeFileSync(unknown, 'not a document\n');
    for (const theme of ['light', 'dark']) {
      await tazu.driver.executeScript("localStorage.setItem('tazu.theme', arguments[0])", theme);
      await tazu.restart();
      const d = tazu.driver;
      for (const [width, notes] of [
        [1280, 340],
        [880, 240],
      ]) {
        await setViewportWidth(d, width);
        assert.equal(await d.findElement(By.css('.welcome-mark')).getText(), 'Tazu');
        assert.deepEqual(await measure(d), { notes, search: null, toolbarRight: width === 880 ? '12px' : '24px' });
        await painted(d);
        await tazu.screenshot(`toolbar-welcome-${theme}-${width}`);
      }
      tazu.queueDialog({ open: [unknown] });
      await d.findElement(By.css('.toolbar .btn-ghost')).click();
      await d.wait(async () => (await d.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
      for (const [width, notes, search] of [
        [1280, 340, 'flex'],
        [880, 240, 'none'],
      ]) {
        await setViewportWidth(d, width);
        assert.equal(await d.findElement(By.css('.welcome-mark')).getText(), 'Tazu');
        assert.deepEqual(await measure(d), { notes, search, toolbarRight: width === 880 ? '12px' : '24px' });
        await painted(d);
        await tazu.screenshot(`toolbar-file-${theme}-${width}`);
      }
      const background = await d.executeScript('return getComputedStyle(document.body).backgroundColor');
      assert.equal(background, theme === 'dark' ? 'rgb(26, 24, 21)' : 'rgb(245, 242, 234)');
    }
  });
});

test('the About view opens from the title and closes with Escape', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    await driver.findElement(By.css('.toolbar-title')).click();
    const modal = await driver.wait(async () => (await driver.findElements(By.css('.modal-overlay .modal')))[0], 5000);
    assert.equal(await driver.executeScript('return arguments[0].querySelector(".meta").textContent', modal), 'v0.1.0 · Distractionless');
    await driver.sleep(300); // let the dialog finish rising into place
    await tazu.screenshot('about-open');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.modal-overlay'))).length === 0, 5000);
    await painted(driver);
  });
});
