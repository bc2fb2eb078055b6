// Helpers for the PDF view scenarios: documents made on the fly, independent word
// boxes from poppler's pdftotext, the marks in the database, pointer gestures at
// page-normalised positions.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PDFDocument, StandardFonts, degrees, rgb } from 'pdf-lib';
import { By, Origin } from 'selenium-webdriver';
import { painted } from './page.mjs';

export const LINES = [
  'The quick brown fox jumps over the lazy dog near the river bank.',
  'Pack my box with five dozen liquor jugs before the evening train.',
  'Sphinx of black quartz, judge my vow while the candles burn low.',
  'How vexingly quick daft zebras jump across the dusty road today.',
  'Bright vixens jump; dozy fowl quack as the morning mist lifts.',
];

/**
 * A text document: `pages` pages of Letter size, each headed "Page n" and holding
 * LINES in 14 pt Helvetica. `rotate` maps a page number to its /Rotate entry,
 * `crop` a page number to a crop box [x, y, width, height].
 */
export async function textPdf({ pages = 12, rotate = {}, crop = {} } = {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${n}`, { x: 72, y: 720, size: 20, font, color: rgb(0.2, 0.2, 0.2) });
    LINES.forEach((line, i) => page.drawText(line, { x: 72, y: 680 - i * 24, size: 14, font }));
    if (rotate[n]) page.setRotation(degrees(rotate[n]));
    if (crop[n]) page.setCropBox(...crop[n]);
  }
  return Buffer.from(await doc.save());
}

function bboxHtml(file, page) {
  return execFileSync('pdftotext', ['-bbox', '-cropbox', '-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' });
}

/** A page's size in points as pdftotext gives it (crop box, not turned). */
export function pageSize(file, page) {
  const size = bboxHtml(file, page).match(/<page width="([\d.]+)" height="([\d.]+)"/);
  assert.ok(size, 'pdftotext gave no page');
  return { width: Number(size[1]), height: Number(size[2]) };
}

/**
 * The words of one page as pdftotext finds them, each with its box as fractions
 * of the page as it is shown (crop box, rotation applied).
 */
export function wordBoxes(file, page, { turned = false } = {}) {
  const html = bboxHtml(file, page);
  const size = html.match(/<page width="([\d.]+)" height="([\d.]+)"/);
  assert.ok(size, 'pdftotext gave no page');
  // On a page turned by a quarter, pdftotext gives the words in the turned page's
  // coordinates but the page's size unturned.
  const [width, height] = turned ? [Number(size[2]), Number(size[1])] : [Number(size[1]), Number(size[2])];
  const words = [];
  for (const m of html.matchAll(/<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)<\/word>/g)) {
    const [x0, y0, x1, y1] = m.slice(1, 5).map(Number);
    words.push({ text: m[5], x: x0 / width, y: y0 / height, width: (x1 - x0) / width, height: (y1 - y0) / height });
  }
  return words;
}

/** The word `text` of a page (the `nth` one when it occurs more than once). */
export function word(words, text, nth = 0) {
  const found = words.filter((w) => w.text === text);
  assert.ok(found.length > nth, `no word ${text}`);
  return found[nth];
}

/** The rows of the annotations table, oldest first, with their JSON columns parsed. */
export function marks(tazu) {
  const db = path.join(tazu.folders.config, 'com.tazu.app', 'tazu.db');
  if (!fs.existsSync(db)) return [];
  const out = execFileSync('sqlite3', ['-json', db, 'SELECT * FROM annotations ORDER BY createdAt'], { encoding: 'utf8' });
  if (out.trim() === '') return [];
  return JSON.parse(out).map((row) => ({
    ...row,
    rects: row.rects ? JSON.parse(row.rects) : null,
    region: row.region ? JSON.parse(row.region) : null,
  }));
}

/**
 * Waits until the store holds `count` marks, and then for the page to show the
 * reloaded list (the toolbar can change its height when the first mark comes,
 * moving the pages); answers the marks.
 */
export async function waitForMarks(tazu, count) {
  let rows = [];
  await tazu.driver.wait(
    async () => {
      rows = marks(tazu);
      return rows.length === count;
    },
    10000,
    `the store did not reach ${count} marks`,
  );
  await painted(tazu.driver);
  return rows;
}

/**
 * Opens a file through the toolbar's open button and the queued dialog answer;
 * resolves once the view shows the new file (its pages may still be loading).
 */
export async function openFile(tazu, file) {
  const { driver } = tazu;
  const opened = tazu.dialogRequests().length;
  // Frames of the document shown now; the new document's frames come without the mark.
  await driver.executeScript("document.querySelectorAll('.page-frame').forEach((f) => (f.dataset.earlier = 'yes'))");
  tazu.queueDialog({ open: [file] });
  const open = await driver.findElements(By.css('.toolbar .btn-ghost'));
  if (open.length > 0) await open[0].click();
  else await driver.findElement(By.css('.welcome button, button')).click();
  await driver.wait(async () => tazu.dialogRequests().length > opened, 10000, 'the open dialog was not asked for');
  const name = path.basename(file);
  await driver.wait(
    async () =>
      driver.executeScript(
        `const shown = document.querySelector('.viewer-controls .file-name');
         const open = document.querySelector('.workspace')?.dataset.tool !== undefined;
         return open && !!shown && shown.textContent === arguments[0] && !document.querySelector('.page-frame[data-earlier]');`,
        name,
      ),
    10000,
    `${name} was not shown`,
  );
}

/** Opens a PDF and waits until page `page` has its text layer. */
export async function openPdf(tazu, file, page = 1) {
  await openFile(tazu, file);
  await waitForPage(tazu.driver, page);
}

/** Waits until a page's canvas is drawn and its text layer built. */
export async function waitForPage(driver, page, timeout = 15000) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const f = document.querySelector('.page-frame[data-page-number="${page}"]:not([data-earlier])'); return !!f && f.dataset.state === 'ready';`,
      ),
    timeout,
    `page ${page} was not drawn`,
  );
}

/** The frame of a page on screen: its client box. */
export async function frameBox(driver, page) {
  return driver.executeScript(
    `const f = document.querySelector('.page-frame[data-page-number="${page}"]');
     f.scrollIntoView({ block: 'nearest' });
     const r = f.getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height };`,
  );
}

/** Scrolls so that a frame-normalised point of a page is in view; answers its client position. */
export async function pointOnPage(driver, page, x, y) {
  return driver.executeScript(
    `const [page, x, y] = arguments;
     const f = document.querySelector('.page-frame[data-page-number="' + page + '"]');
     const area = document.querySelector('.viewer-canvas');
     let r = f.getBoundingClientRect();
     const a = area.getBoundingClientRect();
     const py = r.top + y * r.height;
     if (py < a.top + 40 || py > a.bottom - 40) area.scrollTop += py - (a.top + a.height / 2);
     const px = r.left + x * r.width;
     if (px < a.left + 20 || px > a.right - 20) area.scrollLeft += px - (a.left + a.width / 2);
     r = f.getBoundingClientRect();
     return { x: Math.round(r.left + x * r.width), y: Math.round(r.top + y * r.height) };`,
    page,
    x,
    y,
  );
}

/**
 * Presses at one frame-normalised point of a page, moves through the others, and
 * releases at the last; the area is scrolled first so that every point is in view.
 */
export async function drag(driver, page, points, { button = 0 } = {}) {
  const client = await driver.executeScript(
    `const [page, points] = arguments;
     const f = document.querySelector('.page-frame[data-page-number="' + page + '"]');
     const area = document.querySelector('.viewer-canvas');
     let r = f.getBoundingClientRect();
     const a = area.getBoundingClientRect();
     const ys = points.map((p) => r.top + p.y * r.height);
     area.scrollTop += (Math.min(...ys) + Math.max(...ys)) / 2 - (a.top + a.height / 2);
     const xs = points.map((p) => r.left + p.x * r.width);
     if (Math.min(...xs) < a.left + 20 || Math.max(...xs) > a.right - 20) {
       area.scrollLeft += (Math.min(...xs) + Math.max(...xs)) / 2 - (a.left + a.width / 2);
     }
     r = f.getBoundingClientRect();
     return points.map((p) => ({ x: Math.round(r.left + p.x * r.width), y: Math.round(r.top + p.y * r.height) }));`,
    page,
    points,
  );
  let actions = driver.actions({ async: true }).move({ x: client[0].x, y: client[0].y, origin: Origin.VIEWPORT }).press(button);
  for (const c of client.slice(1)) actions = actions.move({ x: c.x, y: c.y, origin: Origin.VIEWPORT, duration: 50 });
  await actions.release(button).perform();
}

/** The centre of a word box. */
export const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

/** Clicks the toolbar's tool button with this label. */
export async function chooseTool(driver, label) {
  const found = await driver.executeScript(
    `const b = [...document.querySelectorAll('.toolbar .segmented button')].find((b) => b.textContent.toLowerCase() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    label,
  );
  assert.ok(found, `no tool ${label}`);
  await driver.wait(
    async () => driver.executeScript("return document.querySelector('.workspace').dataset.tool === arguments[0]", label),
    5000,
  );
}

/** The text of the control bar's labels: page indicator and zoom. */
export async function controlLabels(driver) {
  return driver.executeScript("return [...document.querySelectorAll('.viewer-controls .label')].map((l) => l.textContent)");
}

/** Clicks a control bar button by its accessible name. */
export async function control(driver, name) {
  await driver.findElement(By.css(`.viewer-controls button[aria-label="${name}"]`)).click();
}

/** Steps the view's zoom with its controls until it shows `label` ("50%" ... "400%"). */
export async function setZoom(driver, label) {
  await control(driver, 'Reset zoom');
  for (let i = 0; i < 16 && (await controlLabels(driver))[1] !== label; i++) {
    const now = parseInt((await controlLabels(driver))[1], 10);
    await control(driver, parseInt(label, 10) < now ? 'Zoom out' : 'Zoom in');
  }
  assert.equal((await controlLabels(driver))[1], label);
}
