// Helpers for the notes pane scenarios: marks written straight into the program's
// database through the page's bridge, documents to hang them on, and reading the pane.
import { By, Key } from 'selenium-webdriver';
import { pdfFromObjects } from './fixtures.mjs';
import { ctrl } from './page.mjs';

export const DB = 'sqlite:tazu.db';

const COLUMNS = ['id', 'filePath', 'page', 'type', 'color', 'note', 'rects', 'selectedText', 'region', 'stroke', 'opacity', 'createdAt', 'updatedAt'];

/** A PDF of `pages` US Letter pages, each saying its number. */
export function longPdf(pages) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let n = 1; n <= pages; n++) {
    const content = `BT /F1 36 Tf 72 700 Td (Page ${n}) Tj ET`;
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const contentRef = objects.length;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${contentRef} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  return pdfFromObjects(objects);
}

let serial = 0;

/** A mark record as the store keeps it; `fields` override the defaults of its kind. */
export function markRecord(filePath, type, fields = {}) {
  serial += 1;
  const at = new Date(Date.UTC(2025, 0, 1, 0, 0, serial)).toISOString();
  const id = `00000000-0000-4000-8000-${String(serial).padStart(12, '0')}`;
  const base = { id, filePath, page: 1, type, color: '#E8A547', note: '', createdAt: at, updatedAt: at };
  if (type === 'highlight') {
    Object.assign(base, { opacity: 0.5, rects: [{ x: 0.1, y: 0.1, width: 0.3, height: 0.02 }], selectedText: 'highlighted words' });
  } else if (type === 'draw') {
    Object.assign(base, { opacity: 0.92, stroke: { points: [{ x: 0.2, y: 0.2 }, { x: 0.4, y: 0.3 }], width: 0.0028 } });
  } else {
    Object.assign(base, { opacity: 1, region: { x: 0.5, y: 0.5, width: 0.2, height: 0.1 } });
  }
  return { ...base, ...fields };
}

/** Runs one statement on the program's database through the page's bridge. */
export async function sql(tazu, query, values = []) {
  const reply = await tazu.invoke('plugin:sql|execute', { db: DB, query, values });
  if (reply.status !== 200) throw new Error(`${query}: ${reply.body}`);
  return JSON.parse(reply.body);
}

/** Rows of the program's database through the page's bridge. */
export async function select(tazu, query, values = []) {
  const reply = await tazu.invoke('plugin:sql|select', { db: DB, query, values });
  if (reply.status !== 200) throw new Error(`${query}: ${reply.body}`);
  return JSON.parse(reply.body);
}

/** Waits until the page's store has opened the database and brought its table up to date. */
export async function waitForStore(tazu) {
  await tazu.driver.wait(
    async () => (await tazu.invoke('plugin:sql|select', { db: DB, query: 'SELECT opacity FROM annotations LIMIT 1', values: [] })).status === 200,
    10000,
    'the store did not open the database',
  );
}

/** Stores marks as the store itself writes them (geometry as JSON text). */
export async function storeMarks(tazu, marks) {
  for (const m of marks) {
    const values = COLUMNS.map((c) => {
      const v = m[c];
      if (v === undefined) return null;
      return typeof v === 'object' ? JSON.stringify(v) : v;
    });
    await sql(tazu, `INSERT OR REPLACE INTO annotations (${COLUMNS.join(', ')}) VALUES (${COLUMNS.map((_, i) => `$${i + 1}`).join(', ')})`, values);
  }
}

/** The stored row of one mark, or undefined. */
export async function storedMark(tazu, id) {
  const [row] = await select(tazu, 'SELECT id, note, updatedAt, createdAt FROM annotations WHERE id = $1', [id]);
  return row;
}

/** Opens a file through the open dialog (Ctrl+O) and waits until the pane counts `count` marks. */
export async function openFile(tazu, path, count) {
  tazu.queueDialog({ open: [path] });
  await ctrl(tazu.driver, 'o');
  if (count !== undefined) await waitForCount(tazu.driver, String(count));
}

export async function waitForCount(driver, text) {
  await driver.wait(
    async () => (await driver.executeScript("return document.querySelector('.notes-count')?.textContent")) === text,
    10000,
    `the notes count did not read ${text}`,
  );
}

/** The cards as their texts read in the page (before the style's capitals). */
export async function cardTexts(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('.notes-list > .note-card')].map((card) => ({
      kind: card.querySelector('.kind').textContent,
      page: card.querySelector('.note-card-meta > span:nth-child(3)').textContent,
      quote: card.querySelector('.note-card-quote')?.textContent ?? null,
      body: card.querySelector('.note-card-body')?.textContent ?? null,
      editing: card.querySelector('.note-edit textarea') !== null,
      active: card.classList.contains('active'),
    }));`);
}

export async function emptyText(driver) {
  return driver.executeScript("return document.querySelector('.notes-empty')?.textContent ?? null");
}

/** The n-th card (from 0). */
export async function cardAt(driver, index) {
  const cards = await driver.findElements(By.css('.notes-list > .note-card'));
  return cards[index];
}

/** Sets the theme through the toolbar's theme button until the page shows `mode`. */
export async function useTheme(driver, mode) {
  for (let i = 0; i < 3; i++) {
    const now = await driver.executeScript("return document.documentElement.getAttribute('data-theme')");
    if (now === mode) return;
    await driver.findElement(By.css('.theme-toggle')).click();
  }
  throw new Error(`the theme did not become ${mode}`);
}

/** Types into the toolbar's search field, replacing what it holds. */
export async function search(driver, text) {
  const field = await driver.findElement(By.css('input[placeholder="Search notes…"]'));
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await field.sendKeys(text);
}
