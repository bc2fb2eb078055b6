// The notes pane beside the PDF view in the real program: a mark made on the page gets
// its note from the pane and keeps it through undo and redo; choosing a card scrolls the
// document to its page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { withTazu } from './harness.mjs';
import { cardAt, cardTexts, markRecord, openFile, storeMarks, storedMark, waitForCount, waitForStore } from './notes-helpers.mjs';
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

/**
 * Clicks a card (or chooses it by `choose`) and answers where page `page`'s top stands
 * once the document has scrolled and come to rest.
 */
async function chooseAndSettle(driver, index, page, choose = async () => (await cardAt(driver, index)).findElement(By.css('.kind')).click()) {
  const before = await pageTop(driver, page);
  await choose();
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

/** Presses Tab until `script` (run in the page) answers true. */
async function tabUntil(driver, script, what) {
  for (let presses = 0; presses < 150; presses++) {
    if (await driver.executeScript(script)) return;
    await driver.actions().sendKeys(Key.TAB).perform();
  }
  assert.fail(`Tab never reached ${what}`);
}

/** What has the focus: its class, role and name, whether it shows its focus, and its opacity once still. */
async function focused(driver) {
  return driver.executeScript(`
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return {
      className: el.className,
      role: el.getAttribute('role'),
      label: el.getAttribute('aria-label'),
      text: el.textContent,
      ring: el.matches(':focus-visible') && style.outlineStyle !== 'none',
      opacity: style.opacity,
    };`);
}

const isCard = (n) => `return document.activeElement === document.querySelectorAll('.notes-list > .note-card')[${n}]`;

test('with the keys alone a card is chosen, its note written and kept or dropped, and its mark deleted', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = await writeDoc(tazu, 9);
    await openFile(tazu, file);
    await waitForStore(tazu);
    const [onTwo, onSeven] = [markRecord(file, 'region', { page: 2, note: 'on page two' }), markRecord(file, 'region', { page: 7 })];
    await storeMarks(tazu, [onTwo, onSeven]);
    await openFile(tazu, file, 2);
    await driver.wait(async () => (await driver.findElements(By.css('.page-frame[data-page-number="7"]'))).length === 1, 10000);

    // Tab to the card of page 7: it shows its focus; Enter chooses it and the document goes to page 7.
    await tabUntil(driver, isCard(1), 'the card of page 7');
    const card = await focused(driver);
    assert.deepEqual([card.role, card.label, card.ring], ['group', 'Region, page 7', true]);
    await painted(driver);
    await tazu.screenshot('notes-keys-card');
    const top = await chooseAndSettle(driver, 1, 7, () => driver.actions().sendKeys(Key.ENTER).perform());
    assert.ok(Math.abs(top - 24) < 1.5, `page 7 stands ${top} px down after Enter on its card`);
    assert.deepEqual((await cardTexts(driver)).map((c) => c.active), [false, true]);

    // The delete button comes next and can be seen while it has the focus.
    await driver.actions().sendKeys(Key.TAB).perform();
    await driver.wait(async () => (await focused(driver)).opacity === '1', 5000, 'the focused delete button stayed hidden');
    assert.deepEqual(await focused(driver), { className: 'delete', role: null, label: 'Delete annotation', text: '×', ring: true, opacity: '1' });
    await painted(driver);
    await tazu.screenshot('notes-keys-delete-light');

    // Then the prompt: Enter opens the named note field; Ctrl+Enter saves and gives the focus back to the card.
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.deepEqual(await focused(driver), {
      className: 'note-card-body placeholder',
      role: 'button',
      label: null,
      text: 'Click to write a note…',
      ring: true,
      opacity: '1',
    });
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await focused(driver)).label === 'Note', 5000, 'the note field did not take the focus');
    await driver.actions().sendKeys('checked from the keyboard').perform();
    await painted(driver);
    await tazu.screenshot('notes-keys-editing');
    await ctrl(driver, Key.ENTER);
    await driver.wait(async () => (await storedMark(tazu, onSeven.id)).note === 'checked from the keyboard', 10000);
    await driver.wait(async () => driver.executeScript(isCard(1)), 5000, 'the focus did not come back to the card after saving');

    // The written note opens with Space; Escape drops the change and the focus is on the card again.
    await tabUntil(driver, "return document.activeElement.matches('.note-card-body:not(.placeholder)') && document.activeElement.textContent === 'checked from the keyboard'", 'the note');
    assert.equal((await focused(driver)).ring, true);
    await driver.actions().sendKeys(Key.SPACE).perform();
    await driver.wait(async () => (await focused(driver)).label === 'Note', 5000, 'the note field did not take the focus');
    await driver.actions().sendKeys(' and more').sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => driver.executeScript(isCard(1)), 5000, 'the focus did not come back to the card after Escape');
    assert.equal((await cardTexts(driver))[1].body, 'checked from the keyboard');
    assert.equal((await cardTexts(driver))[1].active, true, 'Escape in the note field keeps the chosen mark');
    assert.equal((await storedMark(tazu, onSeven.id)).note, 'checked from the keyboard');

    // In the dark theme: the focused delete button shows, and Enter deletes the mark.
    for (let i = 0; i < 3 && (await driver.executeScript("return document.documentElement.dataset.theme")) !== 'dark'; i++) {
      await ctrl(driver, 't');
    }
    assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');
    await driver.actions().sendKeys(Key.TAB).perform();
    await driver.wait(async () => (await focused(driver)).opacity === '1', 5000, 'the focused delete button stayed hidden');
    assert.equal((await focused(driver)).label, 'Delete annotation');
    await painted(driver);
    await tazu.screenshot('notes-keys-delete-dark');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitForCount(driver, '1');
    assert.equal(await storedMark(tazu, onSeven.id), undefined);
    assert.equal((await storedMark(tazu, onTwo.id)).note, 'on page two');

    // By pointer nothing of this shows: a clicked card, and the card the focus returns
    // to after a click on Cancel, have the focus without its ring.
    const left = await cardAt(driver, 0);
    await left.findElement(By.css('.kind')).click();
    assert.deepEqual([await driver.executeScript(isCard(0)), (await focused(driver)).ring], [true, false]);
    await left.findElement(By.css('.note-card-body')).click();
    await driver.findElement(By.css('.note-edit textarea'));
    await (await cardAt(driver, 0)).findElement(By.xpath(".//button[text()='Cancel']")).click();
    await driver.wait(async () => driver.executeScript(isCard(0)), 5000, 'the focus did not come back to the card after Cancel');
    assert.equal((await focused(driver)).ring, false);
  });
});
