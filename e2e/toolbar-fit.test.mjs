// The toolbar at every window width from the 880 px minimum up: no control cut off or
// out of the pointer's reach, also with every control shown, one line from 1280 px, and
// a height that whatever it shows leaves the document and the notes where they are.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, Key, Origin } from 'selenium-webdriver';
import { samplePdf, samplePng } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { ctrl, painted, setViewportWidth } from './support/page.mjs';
import { chooseTool, openFile as openShown, textPdf, waitForMarks, waitForPage } from './support/pdf-view.mjs';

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
  // The page is opening the same database at this moment; a load that meets it mid-way is asked again.
  let loaded;
  await tazu.driver
    .wait(async () => (loaded = await tazu.invoke('plugin:sql|load', db)).status === 200, 10000)
    .catch(() => {});
  assert.equal(loaded.status, 200, String(loaded.body));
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
    values: [file, JSON.stringify({ x: 0.1, y: 0.1, width: 0.3, height: 0.2 }), now],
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
    const items = [...document.querySelectorAll('.toolbar-title, .toolbar button, .toolbar .search')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          name: el.getAttribute('aria-label') || el.querySelector('input')?.placeholder || el.textContent,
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

/** The search field's width at a window width: folded to its glyph from 1280 px to 1599 px. */
function searchWidth(width) {
  if (width <= 880) return null;
  if (width <= 1100) return 160;
  if (width < 1280) return 220;
  if (width < 1600) return 34;
  return 'between 140 and 220';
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

    // No file: title, Open and the theme toggle; below 1280 px the toolbar keeps the
    // height of its two lines already.
    await setViewportWidth(d, 880);
    let layout = await controls(d);
    assert.deepEqual(layout.items.map((item) => item.name), ['Tazu', 'Open', 'Cycle theme']);
    assertAllReachable(layout);
    assert.equal(layout.toolbar.height, 104);

    // The widest toolbar: a PDF with a mark (both export buttons) under the draw tool (brushes).
    await openFile(tazu, pdf, 1);
    await seedMark(tazu, pdf);
    await openFile(tazu, pdf, 3);
    await d.findElement(By.css('.segmented button[title="Freehand draw (D)"]')).click();
    await d.findElement(By.css('.brushes'));

    for (const width of [880, 960, 1024, 1100, 1101, 1279, 1280, 1440, 1599, 1600]) {
      await setViewportWidth(d, width);
      await painted(d);
      layout = await controls(d);
      const names = layout.items.map((item) => item.name);
      for (const name of ['Tazu', 'Open', 'Undo', 'Redo', 'Erase', 'Amber', 'Brush XL', 'Opacity H', 'Export PDF', 'Export Notes', 'Cycle theme']) {
        assert.ok(names.includes(name), `${name} is shown at ${width} px`);
      }
      assertAllReachable(layout);
      assert.equal(layout.toolbar.height, width < 1280 ? 104 : 52, `toolbar height at ${width} px`);
      assert.equal(lineCount(layout.items), width < 1280 ? 2 : 1, `lines at ${width} px`);
      const search = layout.search !== null && layout.search >= 140 && layout.search <= 220 && width >= 1600 ? 'between 140 and 220' : layout.search;
      assert.equal(search, searchWidth(width), `search width at ${width} px`);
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

    // From 1280 px to 1599 px the search field opens over the controls to its left while
    // it has the focus and folds back to its glyph, with a dot and as much of its query as
    // the line has free while a search is in force; nothing else in the toolbar moves.
    await setViewportWidth(d, 1280);
    await painted(d);
    const folded = await controls(d);
    const themeAt = (layout) => layout.items.find((item) => item.name === 'Cycle theme');
    await d.findElement(By.css('.toolbar .search')).click();
    await d.wait(async () => (await controls(d)).search === 220, 5000, 'the search field did not open');
    const input = d.findElement(By.css('.search input'));
    assert.equal(await d.executeScript("return document.activeElement === document.querySelector('.search input')"), true);
    await input.sendKeys('seeded');
    await d.wait(async () => (await d.findElement(By.css('.notes-count')).getText()) === '1 / 1', 5000);
    const opened = await controls(d);
    assert.deepEqual([opened.toolbar, themeAt(opened)], [folded.toolbar, themeAt(folded)]);
    await painted(d);
    await tazu.screenshot('toolbar-fit-search-open-1280');
    const searchDot = () => d.executeScript("return getComputedStyle(document.querySelector('.search'), '::after').content");
    await d.findElement(By.css('.notes-title')).click();
    // Folded with a search in force, the field keeps what the line has free for its query.
    let withQuery = null;
    await d.wait(
      async () => {
        withQuery = await controls(d);
        return withQuery.search >= 34 && withQuery.search <= 160 && !(await d.executeScript("return document.querySelector('.search').matches(':focus-within')"));
      },
      5000,
      'the search field did not fold',
    );
    await painted(d);
    withQuery = await controls(d);
    assert.deepEqual([withQuery.toolbar, themeAt(withQuery), lineCount(withQuery.items)], [folded.toolbar, themeAt(folded), 1]);
    assertAllReachable(withQuery);
    assert.notEqual(await searchDot(), 'none');
    await ctrl(d, 'f');
    await d.wait(async () => (await controls(d)).search === 220, 5000, 'Ctrl+F did not open the search field');
    await input.sendKeys(Key.BACK_SPACE);
    await d.findElement(By.css('.notes-title')).click();
    await d.wait(async () => (await controls(d)).search === 34, 5000, 'the search field did not fold');
    assert.equal(await searchDot(), 'none');
    assert.equal(await d.findElement(By.css('.notes-count')).getText(), '1');

    // At its minimum width this toolbar has two lines.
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

/** Where the document's first page, the viewer pane and the notes stand in the window. */
async function anchors(driver) {
  return driver.executeScript(`
    const top = (selector) => {
      const el = document.querySelector(selector);
      return el ? el.getBoundingClientRect().top : null;
    };
    return {
      toolbar: document.querySelector('.toolbar').getBoundingClientRect().height,
      viewer: top('.viewer-pane'),
      notes: top('.notes-header'),
      page1: top('.page-frame[data-page-number="1"]'),
      scrolled: document.querySelector('.viewer-canvas')?.scrollTop ?? null,
    };`);
}

/** Waits until the toolbar shows `count` outlined buttons (Open and the export buttons). */
async function waitForGhostButtons(driver, count) {
  await driver.wait(async () => (await driver.findElements(By.css('.toolbar .btn-ghost'))).length === count, 10000, `${count} outlined buttons`);
}

test('the document and the notes stay put while the toolbar changes what it shows', async (t) => {
  await withTazu(t, async (tazu) => {
    const d = tazu.driver;
    const pdf = path.join(tazu.folders.home, 'paper.pdf');
    const png = path.join(tazu.folders.home, 'photo.png');
    writeFileSync(pdf, await textPdf({ pages: 2 }));
    writeFileSync(png, samplePng());
    const widths = [880, 1280, 1600];

    // Before any file: where the notes stand at each width.
    const before = {};
    for (const width of widths) {
      await setViewportWidth(d, width);
      before[width] = await anchors(d);
    }

    await openShown(tazu, pdf);
    await waitForPage(d, 1);
    let marks = 0;
    for (const width of widths) {
      await setViewportWidth(d, width);
      await chooseTool(d, 'highlight');
      await painted(d);
      const base = await anchors(d);
      assert.equal(base.toolbar, before[width].toolbar, `opening the first file keeps the toolbar's height at ${width} px`);
      assert.equal(base.notes, before[width].notes, `opening the first file leaves the notes at ${width} px`);
      assert.equal(base.scrolled, 0);
      const stays = async (change) => {
        await painted(d);
        assert.deepEqual(await anchors(d), base, `${change} at ${width} px`);
      };

      await chooseTool(d, 'draw');
      await d.findElement(By.css('.brushes'));
      await stays('the draw tool with its brushes');

      // The first mark, a region near the top of page 1, brings the export buttons.
      await chooseTool(d, 'region');
      await stays('the region tool');
      const frame = await d.executeScript(
        "const r = document.querySelector('.page-frame[data-page-number=\"1\"]').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };",
      );
      const at = (x, y) => ({ x: Math.round(frame.x + x * frame.w), y: Math.round(frame.y + y * frame.h), origin: Origin.VIEWPORT });
      await d
        .actions({ async: true })
        .move(at(0.2, 0.05))
        .press()
        .move({ ...at(0.4, 0.1), duration: 50 })
        .release()
        .perform();
      await waitForMarks(tazu, ++marks);
      await waitForGhostButtons(d, 3);
      await stays('the first mark');

      // The last mark taken away again: the export buttons go.
      await ctrl(d, 'z');
      await waitForMarks(tazu, --marks);
      await waitForGhostButtons(d, 1);
      await stays('removing the last mark');

      // An image (no highlight tool), then the PDF again.
      await openShown(tazu, png);
      await painted(d);
      const image = await anchors(d);
      assert.deepEqual(
        [image.toolbar, image.viewer, image.notes],
        [base.toolbar, base.viewer, base.notes],
        `opening an image at ${width} px`,
      );
      assert.equal((await d.findElements(By.css('.segmented button'))).length, 3);
      await openShown(tazu, pdf);
      await waitForPage(d, 1);
      await chooseTool(d, 'highlight');
      await stays('opening the PDF again');
      await tazu.screenshot(`toolbar-steady-${width}`);
    }
  });
});
