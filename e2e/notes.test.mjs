// The notes pane in the real program: stored marks as cards, the search, writing notes,
// links to the system's browser, deleting and undoing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import {
  cardAt,
  cardTexts,
  emptyText,
  markRecord,
  openFile,
  search,
  storeMarks,
  storedMark,
  useTheme,
  waitForStore,
  waitForCount,
} from './support/notes.mjs';
import { ctrl, painted } from './support/page.mjs';

const EMPTY_FILE = 'Highlight a stroke or mark a region — your notes appear here.';
const NO_MATCH = 'No notes match that search.';

/** Opens a fresh PDF, stores `marks` for it and opens it again so that the pane lists them. */
async function pdfWithMarks(tazu, makeMarks) {
  const { 'paper.pdf': pdf } = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
  await openFile(tazu, pdf);
  await waitForStore(tazu);
  const marks = makeMarks(pdf);
  await storeMarks(tazu, marks);
  await openFile(tazu, pdf, marks.length);
  return { pdf, marks };
}

async function activeElementTag(driver) {
  return driver.executeScript('return document.activeElement.tagName.toLowerCase()');
}

/** Moves the pointer off the pane, so that no card is hovered. */
async function pointerAway(driver) {
  await driver.actions().move({ origin: await driver.findElement(By.css('.toolbar-title')) }).perform();
}

test('stored marks show as cards in store order, and the count and the empty texts follow the search', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    await waitForCount(driver, '0');
    assert.equal(await emptyText(driver), EMPTY_FILE);

    await pdfWithMarks(tazu, (pdf) => [
      markRecord(pdf, 'highlight', { page: 2, selectedText: 'the quick brown fox', note: 'A fox.' }),
      markRecord(pdf, 'draw', { page: 1, color: '#9A8BAA', note: 'circled the title' }),
      markRecord(pdf, 'region', { page: 1, color: '#7B9AA8', createdAt: '2024-01-01T00:00:00.000Z' }),
    ]);
    assert.deepEqual(
      (await cardTexts(driver)).map(({ kind, page, quote, body }) => [kind, page, quote, body]),
      [
        ['Region', '· p.1', null, 'Click to write a note…'],
        ['Draw', '· p.1', null, 'circled the title'],
        ['Highlight', '· p.2', '"the quick brown fox"', 'A fox.'],
      ],
    );
    assert.equal(await emptyText(driver), null);
    // The style shows the kind in capitals.
    assert.equal(await (await cardAt(driver, 2)).findElement(By.css('.kind')).getText(), 'HIGHLIGHT');

    await useTheme(driver, 'light');
    await painted(driver);
    await tazu.screenshot('notes-cards-light');
    await useTheme(driver, 'dark');
    await painted(driver);
    await tazu.screenshot('notes-cards-dark');

    // A highlight is found by its words, an ink mark by its note; capitals do not matter.
    for (const [query, count, kinds, empty] of [
      ['BROWN', '1 / 3', ['Highlight'], null],
      ['circled', '1 / 3', ['Draw'], null],
      ['zzz', '0 / 3', [], NO_MATCH],
      ['   ', '3', ['Region', 'Draw', 'Highlight'], null],
    ]) {
      await search(driver, query);
      await waitForCount(driver, count);
      assert.deepEqual(
        (await cardTexts(driver)).map((c) => c.kind),
        kinds,
        query,
      );
      assert.equal(await emptyText(driver), empty, query);
      if (query === 'BROWN') {
        await painted(driver);
        await tazu.screenshot('notes-search-dark');
        await useTheme(driver, 'light');
        await painted(driver);
        await tazu.screenshot('notes-search-light');
      }
    }
  });
});

test('a note written with Ctrl+Enter is stored; Escape stores nothing; a link opens in the browser without selecting', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const { marks } = await pdfWithMarks(tazu, (pdf) => [
      markRecord(pdf, 'highlight', { selectedText: 'words' }),
      markRecord(pdf, 'region', { note: 'first thoughts' }),
    ]);
    const [highlight, region] = marks;

    await (await cardAt(driver, 0)).findElement(By.css('.note-card-body.placeholder')).click();
    const editor = await driver.findElement(By.css('.note-edit textarea'));
    assert.equal(await activeElementTag(driver), 'textarea');
    await editor.sendKeys('See https://example.org/paper?id=7 later', Key.ENTER, '  second line ');
    await useTheme(driver, 'dark');
    await painted(driver);
    await tazu.screenshot('notes-editing-dark');
    await useTheme(driver, 'light');
    await painted(driver);
    await tazu.screenshot('notes-editing-light');
    await driver.findElement(By.css('.note-edit textarea')).click();
    await ctrl(driver, Key.ENTER);
    const typed = 'See https://example.org/paper?id=7 later\n  second line ';
    await driver.wait(async () => (await storedMark(tazu, highlight.id)).note === typed, 10000, 'the note was not stored');
    const saved = await storedMark(tazu, highlight.id);
    assert.notEqual(saved.updatedAt, highlight.updatedAt);
    assert.equal(saved.createdAt, highlight.createdAt);
    assert.match(saved.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await driver.wait(async () => (await driver.findElements(By.css('.note-edit'))).length === 0, 10000);
    assert.equal((await cardTexts(driver))[0].body, typed);

    // Escape closes the editor and sends nothing.
    await (await cardAt(driver, 1)).findElement(By.css('.note-card-body')).click();
    await driver.findElement(By.css('.note-edit textarea')).sendKeys(' and more', Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css('.note-edit'))).length === 0, 5000);
    assert.deepEqual(await storedMark(tazu, region.id), { id: region.id, note: 'first thoughts', updatedAt: region.updatedAt, createdAt: region.createdAt });
    assert.equal((await cardTexts(driver))[1].body, 'first thoughts');

    const link = await (await cardAt(driver, 0)).findElement(By.css('.note-card-body a'));
    assert.equal(await link.getText(), 'https://example.org/paper?id=7');
    await link.click();
    await driver.wait(() => tazu.openedLinks().length === 1, 10000, 'the link did not reach the browser');
    assert.deepEqual(tazu.openedLinks(), ['https://example.org/paper?id=7']);
    await pointerAway(driver);
    await driver.sleep(200);
    const after = await cardTexts(driver);
    assert.deepEqual(
      after.map((c) => [c.active, c.editing]),
      [
        [false, false],
        [false, false],
      ],
    );
    // The page itself stayed where it was.
    assert.equal(await driver.executeScript('return location.pathname'), '/index.html');
  });
});

test('a card deleted from the pane comes back with its note on Ctrl+Z', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const { marks } = await pdfWithMarks(tazu, (pdf) => [
      markRecord(pdf, 'draw', { note: 'keep this note' }),
      markRecord(pdf, 'region', { note: 'other' }),
    ]);
    const card = await cardAt(driver, 0);
    await driver.actions().move({ origin: card }).perform();
    await driver.sleep(200);
    await card.findElement(By.css('button.delete')).click();
    await waitForCount(driver, '1');
    assert.equal(await storedMark(tazu, marks[0].id), undefined);
    assert.deepEqual(
      (await cardTexts(driver)).map((c) => c.body),
      ['other'],
    );

    await pointerAway(driver);
    await ctrl(driver, 'z');
    await waitForCount(driver, '2');
    assert.equal((await storedMark(tazu, marks[0].id)).note, 'keep this note');
    assert.deepEqual(
      (await cardTexts(driver)).map((c) => c.body),
      ['keep this note', 'other'],
    );
  });
});

test('in a long list the edited card keeps its editor and text while the list scrolls away and back', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const { marks } = await pdfWithMarks(tazu, (pdf) =>
      Array.from({ length: 300 }, (_, i) => markRecord(pdf, i % 2 ? 'region' : 'draw', { page: i + 1, note: i % 3 ? `note of mark ${i + 1}` : '' })),
    );
    const inPage = () => driver.executeScript("return document.querySelectorAll('.notes-list > .note-card').length");
    assert.ok((await inPage()) < 100, 'every card of a long list is in the page');
    const scrollList = (to) =>
      driver.executeScript(
        "const list = document.querySelector('.notes-list'); list.scrollTop = arguments[0] === 'end' ? list.scrollHeight : arguments[0];",
        to,
      );

    await scrollList('end');
    await driver.wait(async () => (await cardTexts(driver)).at(-1).page === '· p.300', 5000, 'the last card did not come into the page');
    const cards = await driver.findElements(By.css('.notes-list > .note-card'));
    const last = cards[cards.length - 1];
    await last.findElement(By.css('.note-card-body')).click();
    await driver.findElement(By.css('.note-edit textarea')).sendKeys(' — written far down');
    await painted(driver);
    await tazu.screenshot('notes-long-list-editing');

    await scrollList(0);
    await driver.wait(async () => (await cardTexts(driver))[0].page === '· p.1', 5000);
    await scrollList('end');
    await driver.wait(async () => (await cardTexts(driver)).at(-1).page === '· p.300', 5000);
    const editor = await driver.findElement(By.css('.note-edit textarea'));
    assert.equal(await editor.getAttribute('value'), 'note of mark 300 — written far down');
    // The last card sits at the end of the list, above its bottom padding: the space of the others is kept.
    const gap = await driver.executeScript(
      "const list = document.querySelector('.notes-list'); const cards = list.querySelectorAll('.note-card'); return list.scrollHeight - (cards[cards.length - 1].getBoundingClientRect().bottom - list.getBoundingClientRect().top + list.scrollTop);",
    );
    assert.ok(Math.abs(gap - 24) < 2, `space below the last card: ${gap}`);

    await editor.click();
    await ctrl(driver, Key.ENTER);
    await driver.wait(async () => (await storedMark(tazu, marks[299].id)).note === 'note of mark 300 — written far down', 10000);

    // Scrolled to the end, a search that keeps two thirds of the cards still shows cards in view.
    await search(driver, 'note of');
    await waitForCount(driver, '200 / 300');
    await painted(driver);
    const inView = await driver.executeScript(`
      const list = document.querySelector('.notes-list').getBoundingClientRect();
      return [...document.querySelectorAll('.notes-list > .note-card')]
        .filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > list.top && r.top < list.bottom; })
        .map((c) => c.querySelector('.note-card-meta > span:nth-child(3)').textContent);`);
    assert.ok(inView.length >= 3, `cards in view: ${inView}`);
    assert.equal(inView.at(-1), '· p.300');
    await tazu.screenshot('notes-long-list-search');
  });
});
