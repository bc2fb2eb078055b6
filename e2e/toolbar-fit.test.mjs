// The toolbar at every window width from the 880 px minimum up: no control cut off or
// out of the pointer's reach, also with every control shown.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { samplePdf } from './fixtures.mjs';
import { withTazu } from './harness.mjs';
import { painted, setViewportWidth } from './page.mjs';

/** Opens `file` through the Open button and waits until the toolbar shows `ghostButtons` outlined buttons. */
async function openFile(tazu, file, ghostButtons) {
  const d = tazu.driver;
  tazu.queueDialog({ open: [file] });
  await d.findElement(By.css('.toolbar .btn-ghost')).click();
  await d.wait(async () => (await d.findElements(By.css('.toolbar .btn-ghost'))).length === ghostButtons, 10000);
}

/** Stores a region mark on `file` straight into the annotation database. */
async function seedMark(tazu, file) {
  const db = { db: 'sqlite:tazu.db' };
  assert.equal((await tazu.invoke('plugin:sql|load', db)).status, 200);
  // The page creates the table (and its later columns) when it first lists a file's marks.
  const ready = async () =>
    (await tazu.invoke('plugin:sql|select', { ...db, query: 'SELECT opacity FROM annotations LIMIT 0', values: [] }))
      .status === 200;
  await tazu.driver.wait(ready, 10000, 'the page did not create the annotations table');
  const now = new Date().toISOString();
  const inserted = await tazu.invoke('plugin:sql|execute', {
    ...db,
    query:
      'INSERT INTO annotations (id, filePath, page, type, color, note, region, opacity, createdAt, updatedAt) ' +
      "VALUES ('seeded', $1, 1, 'region', '#E8A547', 'seeded', $2, 0.5, $3, $3)",
    values: [file, JSON.stringify({ x: 0.1, y: 0.1, w: 0.3, h: 0.2 }), now],
  });
  assert.equal(inserted.status, 200, inserted.body);
}

/**
 * Where each toolbar control is, and whether the pointer reaches it: the element at the
 * centre of its box must be the control itself (or a part of it).
 */
async function controls(driver) {
  return driver.executeScript(`
    const toolbar = document.querySelector('.toolbar').getBoundingClientRect();
    const workspace = document.querySelector('.workspace').getBoundingClientRect();
    const items = [...document.querySelectorAll('.toolbar-title, .toolbar button, .toolbar .search input')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          name: el.getAttribute('aria-label') || el.textContent || el.placeholder,
          left: r.left, right: r.right, top: r.top, bottom: r.bottom,
          reached: !!hit && (hit === el || el.contains(hit)),
        };
      });
    const search = document.querySelector('.search');
    return {
      width: window.innerWidth,
      toolbar: { top: toolbar.top, bottom: toolbar.bottom, height: toolbar.height },
      workspaceTop: workspace.top,
      search: search && getComputedStyle(search).display !== 'none' ? Math.round(search.getBoundingClientRect().width) : null,
      items,
    };`);
}

function assertAllReachable(layout) {
  const { width, toolbar, items } = layout;
  assert.equal(layout.workspaceTop, toolbar.bottom, 'the workspace starts right under the toolbar');
  for (const item of items) {
    const where = `${item.name} at ${width} px: ${JSON.stringify(item)}`;
    assert.ok(item.left >= 0 && item.right <= width, `cut off at the side: ${where}`);
    assert.ok(item.top >= toolbar.top && item.bottom <= toolbar.bottom, `outside the toolbar: ${where}`);
    assert.ok(item.reached, `covered: ${where}`);
  }
}

/** The distinct lines the controls stand on, by the middle of their boxes. */
function lineCount(items) {
  return new Set(items.map((item) => Math.round((item.top + item.bottom) / 2 / 20))).size;
}

test('every toolbar control stays whole and reachable by pointer from 880 px up', async (t) => {
  await withTazu(t, async (tazu) => {
    const d = tazu.driver;
    const pdf = path.join(tazu.folders.home, 'paper.pdf');
    writeFileSync(pdf, samplePdf());

    // No file: title, Open and the theme toggle on one 52 px line even at the minimum width.
    await setViewportWidth(d, 880);
    let layout = await controls(d);
    assert.deepEqual(layout.items.map((item) => item.name), ['Tazu', 'Open', 'Cycle theme']);
    assertAllReachable(layout);
    assert.equal(layout.toolbar.height, 52);

    // The widest toolbar: a PDF with a mark (both export buttons) under the draw tool (brushes).
    await openFile(tazu, pdf, 1);
    await seedMark(tazu, pdf);
    await openFile(tazu, pdf, 3);
    await d.findElement(By.css('.segmented button[title="Freehand draw (D)"]')).click();
    await d.findElement(By.css('.brushes'));

    for (const width of [880, 960, 1024, 1100, 1101, 1280, 1440, 1600]) {
      await setViewportWidth(d, width);
      await painted(d);
      layout = await controls(d);
      const names = layout.items.map((item) => item.name);
      for (const name of ['Tazu', 'Open', 'Undo', 'Redo', 'Erase', 'Amber', 'Brush XL', 'Opacity H', 'Export PDF', 'Export Notes', 'Cycle theme']) {
        assert.ok(names.includes(name), `${name} is shown at ${width} px`);
      }
      assertAllReachable(layout);
      // The search field keeps its width wherever it is shown.
      assert.equal(layout.search, width <= 880 ? null : width <= 1100 ? 160 : 220, `search width at ${width} px`);
      await tazu.screenshot(`toolbar-fit-draw-${width}`);

      // A real pointer click reaches the last tool and the theme toggle at the right end.
      await d.findElement(By.css('.segmented button[title="Click an annotation to remove it (E)"]')).click();
      assert.equal(await d.findElement(By.css('.segmented .active')).getText(), 'ERASE');
      await d.findElement(By.css('.segmented button[title="Freehand draw (D)"]')).click();
      await d.findElement(By.css('.brushes'));
      const theme = d.findElement(By.css('.theme-toggle'));
      await theme.click();
      assert.equal(await theme.getAttribute('title'), 'Theme: light');
      await theme.click();
      await theme.click();
      assert.equal(await theme.getAttribute('title'), 'Theme: system');
    }

    // At its minimum width this toolbar takes a second line; where everything fits, one 52 px line.
    await setViewportWidth(d, 880);
    layout = await controls(d);
    assert.equal(lineCount(layout.items), 2);
    // The bright-colour popover opens over what lies below and its swatches take the pointer.
    await d.findElement(By.css('.palette-toggle')).click();
    await painted(d);
    await tazu.screenshot('toolbar-fit-popover-880');
    await d.findElement(By.css('.bright-palette button[title="Yellow"]')).click();
    assert.equal((await d.findElements(By.css('.bright-palette'))).length, 0);
    assert.match(await d.findElement(By.css('.palette-toggle')).getAttribute('class'), /in-bright/);
    await d.findElement(By.css('.segmented button[title="Mark words on the page (H)"]')).click();
    await setViewportWidth(d, 1600);
    await painted(d);
    layout = await controls(d);
    assertAllReachable(layout);
    assert.equal(lineCount(layout.items), 1);
    assert.equal(layout.toolbar.height, 52);
    await tazu.screenshot('toolbar-fit-highlight-1600');
  });
});
