// Helpers for the ink layer and image view scenarios: opening files, pointer gestures
// in frame fractions, the marks the program stored, what the ink canvas shows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Origin } from 'selenium-webdriver';
import { ctrl } from './page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The bytes of a committed image fixture. */
export function imageFixture(name) {
  return fs.readFileSync(path.join(here, '..', '..', 'fixtures', 'images', name));
}

/** Opens a file through the open dialog (Ctrl+O) and waits until the page shows `ready`. */
export async function openFile(tazu, filePath, ready = '.viewer-controls') {
  tazu.queueDialog({ open: [filePath] });
  await ctrl(tazu.driver, 'o');
  await tazu.driver.wait(
    async () =>
      tazu.driver.executeScript(
        // The workspace names a tool only once a file is open: until then the name may be the
        // placeholder's, shown while the file is read.
        'const [name, sel] = arguments; const f = document.querySelector(".viewer-controls .file-name"); return !!f && f.textContent === name && !!document.querySelector(sel) && document.querySelector(".workspace")?.dataset.tool !== undefined;',
        path.basename(filePath),
        ready,
      ),
    10000,
    `${filePath} did not open`,
  );
}

/** The first frame's box on the screen (CSS pixels of the viewport), or of the n-th frame. */
export async function frameBox(driver, index = 0) {
  return driver.executeScript(
    'const f = document.querySelectorAll(".page-frame")[arguments[0]]; if (!f) return null; const r = f.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };',
    index,
  );
}

/** Waits until the image frame has its natural size times the zoom. */
export async function waitForImageFrame(driver, width, height) {
  await driver.wait(
    async () => {
      const box = await frameBox(driver);
      return box && Math.abs(box.width - width) < 0.5 && Math.abs(box.height - height) < 0.5;
    },
    10000,
    `the image frame did not become ${width} × ${height}`,
  );
}

/**
 * Presses at the first point, moves through the others and releases at the last one,
 * all given as fractions of the frame. `button` 0 is the left button.
 */
export async function gesture(driver, points, { frame = 0, button = 0 } = {}) {
  const box = await frameBox(driver, frame);
  const to = ([x, y]) => ({
    x: Math.round(box.left + x * box.width),
    y: Math.round(box.top + y * box.height),
    origin: Origin.VIEWPORT,
  });
  let actions = driver.actions({ async: true }).move(to(points[0])).press(button);
  for (const point of points.slice(1)) actions = actions.move({ ...to(point), duration: 0 });
  await actions.release(button).perform();
}

/** Moves the pointer to a point of the frame, without pressing. */
export async function hover(driver, [x, y], frame = 0) {
  const box = await frameBox(driver, frame);
  await driver
    .actions({ async: true })
    .move({ x: Math.round(box.left + x * box.width), y: Math.round(box.top + y * box.height), origin: Origin.VIEWPORT })
    .perform();
}

const TOOL_KEYS = { highlight: 'h', draw: 'd', region: 'r', erase: 'e' };

/** Chooses a tool with its key, as the user would (a crowded toolbar may hide its button). */
export async function chooseTool(driver, tool) {
  await driver.actions().sendKeys(TOOL_KEYS[tool]).perform();
  await driver.wait(
    async () => (await driver.executeScript("return document.querySelector('.workspace').getAttribute('data-tool')")) === tool,
    5000,
    `the tool did not become ${tool}`,
  );
}

/** The marks stored for a file, read through the page's own bridge, in store order. */
export async function storedMarks(tazu, filePath) {
  const load = await tazu.invoke('plugin:sql|load', { db: 'sqlite:tazu.db' });
  assert.equal(load.status, 200, String(load.body));
  const reply = await tazu.invoke('plugin:sql|select', {
    db: 'sqlite:tazu.db',
    query: 'SELECT * FROM annotations WHERE filePath = $1 ORDER BY page, createdAt',
    values: [filePath],
  });
  assert.equal(reply.status, 200, String(reply.body));
  return JSON.parse(reply.body).map((row) => ({
    ...row,
    region: row.region ? JSON.parse(row.region) : null,
    stroke: row.stroke ? JSON.parse(row.stroke) : null,
    rects: row.rects ? JSON.parse(row.rects) : null,
  }));
}

/** Waits until the file has `count` stored marks and answers them. */
export async function waitForMarks(tazu, filePath, count) {
  let marks = [];
  await tazu.driver.wait(
    async () => {
      // A busy web view now and then fails one script call; the next poll asks again.
      marks = await storedMarks(tazu, filePath).catch(() => marks);
      return marks.length === count;
    },
    10000,
    `expected ${count} marks`,
  );
  return marks;
}

/**
 * What the n-th ink canvas shows: its backing size, the number of painted pixels, and the
 * painted pixels' bounding box as fractions of the canvas.
 */
export async function inkPicture(driver, index = 0) {
  return driver.executeScript(
    `const c = document.querySelectorAll('canvas.paint-canvas')[arguments[0]];
     const ctx = c.getContext('2d');
     const { data } = ctx.getImageData(0, 0, c.width, c.height);
     let count = 0, l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;
     for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
       if (data[(y * c.width + x) * 4 + 3] > 0) { count++; if (x < l) l = x; if (x > r) r = x; if (y < t) t = y; if (y > b) b = y; }
     }
     return { width: c.width, height: c.height, count,
       box: count ? { left: l / c.width, top: t / c.height, right: (r + 1) / c.width, bottom: (b + 1) / c.height } : null };`,
    index,
  );
}

/**
 * Waits until the n-th ink canvas shows what `check` accepts and answers that picture.
 * A stroke leaves the layer at its release and comes back once the reloaded list holds it.
 */
export async function waitForInk(driver, check, what, index = 0) {
  let picture = null;
  await driver.wait(
    async () => {
      picture = await inkPicture(driver, index);
      return check(picture);
    },
    10000,
    what,
  );
  return picture;
}
