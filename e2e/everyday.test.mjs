// Faults a new user meets in everyday use, in the real program: several presses of one
// double- or triple-click, a drag over two columns, the scroll keys, a search filter at
// narrow widths, and the keyboard's focus ring.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { By, Key, Origin } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { markRecord, openFile, search, storeMarks, useTheme, waitForCount, waitForStore } from './support/notes.mjs';
import { painted, setViewportWidth, settledScroll } from './support/page.mjs';
import { centre, chooseTool, drag, marks, openPdf, pointOnPage, textPdf, waitForMarks, word, wordBoxes } from './support/pdf-view.mjs';

/** Presses `count` times at one point of a page, as a double- or triple-click does. */
async function multiClick(driver, page, point, count) {
  const at = await pointOnPage(driver, page, point.x, point.y);
  let actions = driver.actions({ async: true }).move({ x: at.x, y: at.y, origin: Origin.VIEWPORT });
  for (let i = 0; i < count; i++) actions = actions.press().release().pause(60);
  await actions.perform();
}

test('the presses of a double- or triple-click make one highlight; separate presses make one each', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/words.pdf`;
    fs.writeFileSync(file, await textPdf({ pages: 1 }));
    const words = wordBoxes(file, 1);
    await openPdf(tazu, file);
    await chooseTool(driver, 'highlight');

    await multiClick(driver, 1, centre(word(words, 'quick')), 2);
    await driver.sleep(800);
    assert.deepEqual((await waitForMarks(tazu, 1)).map((m) => m.selectedText), ['quick']);

    await multiClick(driver, 1, centre(word(words, 'liquor')), 3);
    await driver.sleep(800);
    assert.deepEqual((await waitForMarks(tazu, 2)).map((m) => m.selectedText), ['quick', 'liquor']);

    // Two presses on one word, further apart than a double-click: two marks.
    await multiClick(driver, 1, centre(word(words, 'quartz,')), 1);
    await driver.sleep(800);
    await multiClick(driver, 1, centre(word(words, 'quartz,')), 1);
    await driver.sleep(800);
    const rows = await waitForMarks(tazu, 4);
    assert.deepEqual(rows.map((m) => m.selectedText), ['quick', 'liquor', 'quartz,', 'quartz,']);
    assert.equal(await driver.executeScript("return document.querySelectorAll('.note-card').length"), 4);
  });
});

/**
 * One Letter page set in two columns of tightly spaced 10 pt lines, 36 pt of gutter
 * between them. The left column is written first, so a selection from the left column
 * into the right one holds lines of both columns at the same heights.
 */
async function twoColumnPdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  const left = ['alpha bravo charlie delta echo foxtrot', 'golf hotel india juliet kilo lima', 'mike november oscar papa quebec', 'romeo sierra tango uniform victor', 'whiskey xray yankee zulu alpha bravo', 'charlie delta echo foxtrot golf hotel'];
  const right = ['one two three four five six seven', 'eight nine ten eleven twelve', 'thirteen fourteen fifteen sixteen', 'seventeen eighteen nineteen twenty', 'red orange yellow green blue indigo', 'violet black white grey brown pink'];
  for (const [column, lines] of [[72, left], [324, right]]) {
    lines.forEach((line, i) => page.drawText(line, { x: column, y: 700 - i * 11, size: 10, font }));
  }
  return Buffer.from(await doc.save());
}

test('a highlight dragged from one column into the next keeps to its columns and paints no part twice', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/columns.pdf`;
    fs.writeFileSync(file, await twoColumnPdf());
    const words = wordBoxes(file, 1);
    // The gutter: between the left column's widest line and the right column's start.
    const leftEdge = Math.max(...words.filter((w) => w.x < 0.5).map((w) => w.x + w.width));
    const rightStart = Math.min(...words.filter((w) => w.x >= 0.5).map((w) => w.x));
    await openPdf(tazu, file);
    await chooseTool(driver, 'highlight');
    await drag(driver, 1, [centre(word(words, 'hotel')), centre(word(words, 'twelve')), centre(word(words, 'sixteen'))]);
    const [mark] = await waitForMarks(tazu, 1);
    assert.ok(mark.rects.length >= 8, `${mark.rects.length} boxes`);
    for (const r of mark.rects) {
      assert.ok(r.x + r.width <= leftEdge + 0.01 || r.x >= rightStart - 0.01, `a box crosses the gutter: ${JSON.stringify(r)}`);
    }
    mark.rects.forEach((p, i) => {
      for (const q of mark.rects.slice(i + 1)) {
        const overlap = Math.min(p.x + p.width, q.x + q.width) - Math.max(p.x, q.x) > 1e-9 && Math.min(p.y + p.height, q.y + q.height) - Math.max(p.y, q.y) > 1e-9;
        assert.ok(!overlap, `boxes overlap: ${JSON.stringify(p)} ${JSON.stringify(q)}`);
      }
    });
    assert.equal(marks(tazu).length, 1);
    await painted(driver);
  });
});

async function press(driver, key) {
  await driver.actions().sendKeys(key).perform();
  return settledScroll(driver);
}

test('the scroll keys scroll the document from its opening, and after a click on a bar button', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/long.pdf`;
    fs.writeFileSync(file, await textPdf({ pages: 6 }));
    await openPdf(tazu, file);
    const top = await settledScroll(driver);
    assert.equal(top, 0);
    const down = await press(driver, Key.PAGE_DOWN);
    assert.ok(down > top, `PageDown: ${top} to ${down}`);
    const end = await press(driver, Key.END);
    const bottom = await driver.executeScript("const a = document.querySelector('.viewer-canvas'); return a.scrollHeight - a.clientHeight");
    assert.ok(Math.abs(end - bottom) <= 1, `End: ${end} of ${bottom}`);
    const home = await press(driver, Key.HOME);
    assert.equal(home, 0);

    await driver.findElement(By.css('.viewer-controls button[aria-label="Next page"]')).click();
    const next = await settledScroll(driver);
    assert.ok(next > 0, 'Next page did not scroll');
    assert.equal(await driver.executeScript('return document.activeElement.getAttribute("aria-label")'), null);
    const spaced = await press(driver, Key.SPACE);
    assert.ok(spaced > next, `Space: ${next} to ${spaced}`);
    // Space scrolled the document rather than pressing "Next page" again: the page shown follows the scroll alone.
    await driver.findElement(By.css('.toolbar .segmented button:nth-child(2)')).click();
    const afterTool = await press(driver, Key.PAGE_UP);
    assert.ok(afterTool < spaced, `PageUp after a tool button: ${spaced} to ${afterTool}`);
  });
});

test('a search in force shows its query where its field is folded, and is cleared where the field is hidden', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    await setViewportWidth(driver, 1600);
    const { 'paper.pdf': pdf } = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
    await openFile(tazu, pdf);
    await waitForStore(tazu);
    await storeMarks(tazu, [
      markRecord(pdf, 'highlight', { selectedText: 'the quick brown fox', note: 'A fox.' }),
      markRecord(pdf, 'draw', { note: 'circled the title' }),
      markRecord(pdf, 'region', { note: '' }),
    ]);
    await openFile(tazu, pdf, 3);
    await search(driver, 'brown fox');
    await waitForCount(driver, '1 / 3');

    // Folded, with the focus in the document: the query still reads beside the glyph.
    await setViewportWidth(driver, 1440);
    await driver.findElement(By.css('.viewer-canvas')).click();
    const shown = () =>
      driver.executeScript(`
        const input = document.querySelector('.search input');
        const box = input.getBoundingClientRect();
        return { focused: document.activeElement === input, width: box.width, text: input.value };`);
    let field = await shown();
    assert.equal(field.focused, false);
    assert.equal(field.text, 'brown fox');
    assert.ok(field.width >= 60, `the folded field shows ${field.width} px of its query`);
    for (const theme of ['light', 'dark']) {
      await useTheme(driver, theme);
      await painted(driver);
      await tazu.screenshot(`search-folded-${theme}`);
    }

    // Hidden: the query no longer filters, and every card shows.
    await setViewportWidth(driver, 880);
    await waitForCount(driver, '3');
    field = await shown();
    assert.equal(field.text, '');
    assert.equal(await driver.executeScript("return document.querySelectorAll('.note-card').length"), 3);
    for (const theme of ['light', 'dark']) {
      await useTheme(driver, theme);
      await painted(driver);
      await tazu.screenshot(`search-hidden-${theme}`);
    }
  });
});

// In the page: where the focused control's ring lies, and what cuts it: an ancestor that
// clips its overflow, or a neighbour that paints its own box over the ring.
const FOCUS_RING = `
const el = document.activeElement;
const style = getComputedStyle(el);
const width = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) || 0;
const reach = (parseFloat(style.outlineOffset) || 0) + width;
const r = el.getBoundingClientRect();
const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
const cuts = [];
for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
  if (getComputedStyle(up).overflow === 'visible') continue;
  const b = up.getBoundingClientRect();
  if (ring.left < b.left || ring.top < b.top || ring.right > b.right || ring.bottom > b.bottom) cuts.push('clipped by ' + up.className);
}
for (const other of el.parentElement.children) {
  if (other === el) continue;
  // Only a neighbour that paints a box of its own colour hides a ring; round ones leave their corners clear.
  const look = getComputedStyle(other);
  const clear = look.backgroundColor === 'transparent' || look.backgroundColor.replaceAll(' ', '').endsWith(',0)');
  if (clear || parseFloat(look.borderTopLeftRadius) > 0) continue;
  const b = other.getBoundingClientRect();
  if (b.width === 0 || b.height === 0) continue;
  if (Math.min(ring.right, b.right) - Math.max(ring.left, b.left) > 0.5 && Math.min(ring.bottom, b.bottom) - Math.max(ring.top, b.top) > 0.5) cuts.push('covered by ' + (other.getAttribute('aria-label') || other.textContent || other.className));
}
return { name: el.getAttribute('aria-label') || el.textContent || el.tagName, visible: style.outlineStyle !== 'none' || el.matches('.search input'), cuts };`;

test('every control of the toolbar and the view bar shows its whole focus ring under the keyboard, in both themes', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/ring.pdf`;
    fs.writeFileSync(file, await textPdf({ pages: 2 }));
    await openPdf(tazu, file);
    for (const theme of ['light', 'dark']) {
      await useTheme(driver, theme);
      await driver.executeScript("document.querySelector('.toolbar .btn').focus()");
      const seen = [];
      for (let i = 0; i < 40; i++) {
        await driver.actions().sendKeys(Key.TAB).perform();
        const ring = await driver.executeScript(FOCUS_RING);
        if (ring.name === 'Open') break;
        seen.push(ring.name);
        assert.ok(ring.visible, `${ring.name} shows no ring (${theme})`);
        assert.deepEqual(ring.cuts, [], `${ring.name} (${theme})`);
        if (ring.name === 'Highlight' || ring.name === 'Draw') {
          await painted(driver);
          await tazu.screenshot(`focus-ring-${ring.name.toLowerCase()}-${theme}`);
        }
      }
      for (const name of ['Highlight', 'Draw', 'Region', 'Erase', 'Amber', 'More highlighter colors', 'Opacity H', 'Cycle theme', 'Next page', 'Reset zoom']) {
        assert.ok(seen.includes(name), `Tab reached ${name} (${theme}): ${seen.join(', ')}`);
      }
    }
  });
});
