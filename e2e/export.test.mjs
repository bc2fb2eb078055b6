// Both exports in the real program, the exported PDFs checked with qpdf and poppler.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { checkMarksRendered, frameMarks, framesPdf, pageBoxes, qpdfCheck, seedMarks } from './exportcheck.mjs';
import { pdfFromObjects, samplePdf, writeFixtures } from './fixtures.mjs';
import { withTazu } from './harness.mjs';
import { ctrl, painted } from './page.mjs';

const exportButton = (label) => By.xpath(`//button[normalize-space(.)='${label}']`);

/** Opens the file through the open dialog and waits until the toolbar shows its controls. */
async function openFile(tazu, file) {
  tazu.queueDialog({ open: [file] });
  await ctrl(tazu.driver, 'o');
  await tazu.driver.wait(async () => (await tazu.driver.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
}

/** Opens the file, stores the marks for it, and opens it again so that the page lists them. */
async function openWithMarks(tazu, file, marks) {
  await openFile(tazu, file);
  // The first listing opens the database and makes the table; the marks go in beside the store.
  const ready = { db: 'sqlite:tazu.db', query: 'SELECT opacity FROM annotations LIMIT 1', values: [] };
  await tazu.driver.wait(async () => (await tazu.invoke('plugin:sql|select', ready)).status === 200, 10000);
  await seedMarks(tazu, marks);
  await openFile(tazu, file);
  await tazu.driver.wait(async () => (await tazu.driver.findElements(exportButton('Export Notes'))).length === 1, 10000);
}

async function waitForFile(tazu, file, timeout = 20000) {
  await tazu.driver.wait(async () => fs.existsSync(file), timeout, `${file} was not written`);
  return fs.readFileSync(file);
}

async function waitForDialogs(tazu, count) {
  await tazu.driver.wait(async () => tazu.dialogRequests().length >= count, 20000, `${count} dialogs were not asked for`);
  return tazu.dialogRequests();
}

test('the annotated PDF shows every mark where the view showed it, on turned and cropped pages', async (t) => {
  await withTazu(t, async (tazu) => {
    const files = writeFixtures(tazu.folders.home, { 'Frames.PDF': Buffer.from(await framesPdf()) });
    const source = files['Frames.PDF'];
    const marks = frameMarks(source);
    await openWithMarks(tazu, source, marks);
    // A search that hides every card leaves the export whole.
    await tazu.driver.findElement(By.css('.search input')).sendKeys('nothing matches this');

    const target = path.join(tazu.folders.home, 'out', 'annotated.pdf');
    fs.mkdirSync(path.dirname(target));
    tazu.queueDialog({ save: target });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    await waitForFile(tazu, target);
    const requests = tazu.dialogRequests().filter((r) => r.kind === 'save');
    assert.equal(requests.length, 1);
    assert.equal(requests[0].defaultPath, 'Frames-annotated.pdf');
    assert.deepEqual(requests[0].filters, [{ name: 'PDF', extensions: ['pdf'] }]);

    qpdfCheck(target);
    assert.deepEqual(pageBoxes(target), pageBoxes(source));
    const checked = checkMarksRendered(source, target, marks, path.dirname(target), { pages: [1, 2, 3, 4, 5, 6, 7, 8] });
    assert.deepEqual(
      checked.map((c) => [c.page, c.width, c.height]),
      [
        [1, 612, 792],
        [2, 792, 612],
        [3, 612, 792],
        [4, 792, 612],
        [5, 468, 612],
        [6, 612, 468],
        [7, 684, 504],
        [8, 612, 792],
      ],
    );
    await painted(tazu.driver);
  });
});

const NOTE_MARKS = [
  {
    id: 'n-1',
    page: 10,
    type: 'region',
    color: '#9A8BAA',
    note: 'Résumé auf Seite zehn — 東京',
    opacity: 1,
    region: { x: 0.1, y: 0.1, width: 0.2, height: 0.2 },
    createdAt: '2026-01-01T00:00:01.000Z',
  },
  {
    id: 'n-2',
    page: 2,
    type: 'highlight',
    color: '#E8A547',
    note: 'first *note*\nsecond line',
    opacity: 0.5,
    rects: [{ x: 0.1, y: 0.1, width: 0.2, height: 0.02 }],
    selectedText: 'quoted across\ntwo lines',
    createdAt: '2026-01-01T00:00:02.000Z',
  },
  {
    id: 'n-3',
    page: 2,
    type: 'draw',
    color: '#7B9AA8',
    note: '',
    opacity: 0.92,
    stroke: { points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2 }], width: 0.0028 },
    createdAt: '2026-01-01T00:00:03.000Z',
  },
];

const EXPECTED_NOTES = (date) =>
  [
    '# naïve paper.pdf',
    '',
    `*Exported ${date}*`,
    '',
    '## Page 2',
    '',
    '**Highlight**',
    '',
    '> quoted across two lines',
    '',
    'first *note*',
    'second line',
    '',
    '---',
    '',
    '**Draw**',
    '',
    '---',
    '',
    '## Page 10',
    '',
    '**Region**',
    '',
    'Résumé auf Seite zehn — 東京',
    '',
    '---',
    '',
  ].join('\n');

test('the Markdown notes hold the sections by page number, as UTF-8 with one final line feed', async (t) => {
  await withTazu(t, async (tazu) => {
    const files = writeFixtures(tazu.folders.home, { 'naïve paper.pdf': samplePdf() });
    const source = files['naïve paper.pdf'];
    await openWithMarks(
      tazu,
      source,
      NOTE_MARKS.map((m) => ({ ...m, filePath: source })),
    );
    const target = path.join(tazu.folders.home, 'notes.md');
    tazu.queueDialog({ save: target });
    await tazu.driver.findElement(exportButton('Export Notes')).click();
    const bytes = await waitForFile(tazu, target);
    const [request] = tazu.dialogRequests().filter((r) => r.kind === 'save');
    assert.equal(request.defaultPath, 'naïve paper-notes.md');
    assert.deepEqual(request.filters, [{ name: 'Markdown', extensions: ['md'] }]);

    assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const text = bytes.toString('utf8');
    assert.equal(Buffer.from(text, 'utf8').compare(bytes), 0);
    const date = text.split('\n')[2].replace(/^\*Exported (.*)\*$/, '$1');
    assert.equal(text, EXPECTED_NOTES(date));
    // The date is the web view's own default rendering of a date and time.
    const shape = (s) => s.replace(/\d+/g, '0');
    assert.equal(shape(date), shape(await tazu.driver.executeScript('return new Date().toLocaleString()')));
    await painted(tazu.driver);
  });
});

test('a failed write and a document the export cannot read are reported; a cancel says nothing', async (t) => {
  await withTazu(t, async (tazu) => {
    const files = writeFixtures(tazu.folders.home, { 'plain.pdf': samplePdf('Plain') });
    const locked = path.join(tazu.folders.home, 'locked.pdf');
    execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--', files['plain.pdf'], locked]);
    const mark = { ...NOTE_MARKS[1], page: 1 };
    await openWithMarks(tazu, files['plain.pdf'], [{ ...mark, filePath: files['plain.pdf'] }]);

    // Cancelled: nothing written, nothing shown.
    tazu.queueDialog({ save: null });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    await waitForDialogs(tazu, 3);
    // A folder that does not exist: the write fails after the user chose the file.
    const target = path.join(tazu.folders.home, 'gone', 'plain-annotated.pdf');
    tazu.queueDialog({ save: target });
    tazu.queueDialog({ message: true });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    let requests = await waitForDialogs(tazu, 5);
    assert.deepEqual(
      requests.slice(2).map((r) => r.kind),
      ['save', 'save', 'message'],
    );
    assert.equal(requests[4].message, `Could not save “${target}”: no such file or directory.`);
    assert.equal(fs.existsSync(path.dirname(target)), false);
    await painted(tazu.driver);
    await tazu.screenshot('export-failed-write');

    // The notes export reports the same way.
    tazu.queueDialog({ save: target.replace(/\.pdf$/, '.md') });
    tazu.queueDialog({ message: true });
    await tazu.driver.findElement(exportButton('Export Notes')).click();
    requests = await waitForDialogs(tazu, 7);
    assert.equal(requests[6].message, `Could not save “${target.replace(/\.pdf$/, '.md')}”: no such file or directory.`);

    // An encrypted document: reported before any save dialog.
    await openWithMarks(tazu, locked, [{ ...mark, id: 'locked-1', filePath: locked }]);
    const before = tazu.dialogRequests().length;
    tazu.queueDialog({ message: true });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    requests = await waitForDialogs(tazu, before + 1);
    assert.deepEqual(
      requests.slice(before).map((r) => [r.kind, r.message]),
      [['message', 'Could not export “locked.pdf”: the document is encrypted.']],
    );
    await tazu.driver.sleep(500);
    assert.equal(tazu.dialogRequests().length, before + 1);
  });
});

/** A PDF of `count` pages, each with one line of text; `box` is each page's MediaBox as written. */
function manyPagesPdf(count, box = '[0 0 612 792]') {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let i = 0; i < count; i++) {
    const content = `BT /F1 18 Tf 72 700 Td (Page ${i + 1}) Tj ET`;
    kids.push(`${objects.length + 1} 0 R`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox ${box} /Contents ${objects.length + 2} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return pdfFromObjects(objects);
}

const busy = (button) => button.getAttribute('aria-busy');

test('an export under way shows it on its button, which takes no second press; the notes export and the rest stay usable', async (t) => {
  await withTazu(t, async (tazu) => {
    const files = writeFixtures(tazu.folders.home, { 'long.pdf': manyPagesPdf(3000) });
    const source = files['long.pdf'];
    await openWithMarks(tazu, source, [{ ...NOTE_MARKS[1], page: 1, filePath: source }]);
    const pdfButton = await tazu.driver.findElement(exportButton('Export PDF'));
    const notesButton = await tazu.driver.findElement(exportButton('Export Notes'));
    const widthBefore = (await pdfButton.getRect()).width;

    // Both exports ask for a file; whichever dialog opens first takes the first answer.
    const answers = [path.join(tazu.folders.home, 'first.out'), path.join(tazu.folders.home, 'second.out')];
    tazu.queueDialog({ save: answers[0] });
    await pdfButton.click();
    assert.equal(await busy(pdfButton), 'true');
    assert.equal(await busy(notesButton), null);
    // The indicator leaves the button's width (and so the toolbar) as it was.
    assert.equal((await pdfButton.getRect()).width, widthBefore);
    await tazu.screenshot('export-busy-light');
    await tazu.driver.findElement(By.css('.theme-toggle')).click();
    await tazu.driver.findElement(By.css('.theme-toggle')).click();
    await tazu.screenshot('export-busy-dark');
    assert.equal((await pdfButton.getRect()).width, widthBefore);

    // A second press while the copy is being built starts nothing.
    assert.equal(await busy(pdfButton), 'true', 'the export ended before the second press: make the document longer');
    await pdfButton.click();
    // The rest answers: the search narrows the notes, and the notes export runs.
    await tazu.driver.findElement(By.css('.search input')).sendKeys('no such note');
    await tazu.driver.wait(async () => (await tazu.driver.findElements(By.css('.note-card'))).length === 0, 10000);
    tazu.queueDialog({ save: answers[1] });
    await notesButton.click();

    await waitForFile(tazu, answers[1], 120000);
    await tazu.driver.wait(async () => (await busy(pdfButton)) === null && (await busy(notesButton)) === null, 20000, 'a button stayed busy');
    // One save dialog for each export: the second press on Export PDF opened none.
    const saves = tazu.dialogRequests().filter((r) => r.kind === 'save');
    assert.deepEqual(saves.map((r) => r.defaultPath).sort(), ['long-annotated.pdf', 'long-notes.md']);
    const written = Object.fromEntries(saves.map((r, i) => [r.defaultPath, fs.readFileSync(answers[i])]));
    assert.equal(written['long-annotated.pdf'].subarray(0, 5).toString(), '%PDF-');
    assert.match(written['long-notes.md'].toString(), /^# long\.pdf\n/);
    // Free again: a new press starts a new export.
    tazu.queueDialog({ save: null });
    await pdfButton.click();
    await waitForDialogs(tazu, tazu.dialogRequests().length + 1);
  });
});

test('the open file is refused as the annotated copy’s target and left as it was', async (t) => {
  await withTazu(t, async (tazu) => {
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf('Paper') });
    const source = files['paper.pdf'];
    const original = fs.readFileSync(source);
    await openWithMarks(tazu, source, [{ ...NOTE_MARKS[1], page: 1, filePath: source }]);
    const before = tazu.dialogRequests().length;
    const other = path.join(tazu.folders.home, 'paper-annotated.pdf');
    tazu.queueDialog({ save: source });
    tazu.queueDialog({ message: true });
    tazu.queueDialog({ save: other });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    await waitForFile(tazu, other);
    const requests = tazu.dialogRequests().slice(before);
    assert.deepEqual(
      requests.map((r) => r.kind),
      ['save', 'message', 'save'],
    );
    assert.equal(requests[1].message, `“${source}” is the open document. Choose another name for the annotated copy.`);
    assert.equal(requests[1].title, 'Choose another name');
    assert.ok(fs.readFileSync(source).equals(original), 'the open file was changed');
    qpdfCheck(other);
    await painted(tazu.driver);
  });
});

test('marks whose geometry cannot be drawn are left out of the copy and counted; the others are drawn', async (t) => {
  await withTazu(t, async (tazu) => {
    const files = writeFixtures(tazu.folders.home, { 'plain.pdf': samplePdf('Plain') });
    const source = files['plain.pdf'];
    const good = { ...NOTE_MARKS[1], page: 1, filePath: source, rects: [{ x: 0.2, y: 0.3, width: 0.4, height: 0.05 }] };
    // Stored numbers that no page can hold once mapped to it.
    const broken = [
      { ...NOTE_MARKS[0], id: 'far', page: 1, filePath: source, region: { x: 1e308, y: 0.1, width: 0.2, height: 0.2 } },
      { ...NOTE_MARKS[2], id: 'wide', page: 1, filePath: source, stroke: { points: [{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.3 }], width: 1e308 } },
    ];
    await openWithMarks(tazu, source, [broken[0], good, broken[1]]);
    const before = tazu.dialogRequests().length;
    const target = path.join(tazu.folders.home, 'out', 'plain-annotated.pdf');
    fs.mkdirSync(path.dirname(target));
    tazu.queueDialog({ save: target });
    tazu.queueDialog({ message: true });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    const requests = (await waitForDialogs(tazu, before + 2)).slice(before);
    assert.deepEqual(
      requests.map((r) => [r.kind, r.title ?? '', r.message ?? '']),
      [
        ['save', '', ''],
        ['message', 'Export incomplete', `2 marks were left out of “${target}”: their position or size cannot be drawn.`],
      ],
    );
    qpdfCheck(target);
    checkMarksRendered(source, target, [good], path.dirname(target));
    await painted(tazu.driver);
  });
});

test('a PDF whose pages the export reads otherwise than the view is not exported', async (t) => {
  await withTazu(t, async (tazu) => {
    // PDF.js shows these pages as US Letter; pdf-lib cannot read their page objects.
    const files = writeFixtures(tazu.folders.home, { 'huge box.pdf': manyPagesPdf(3, '[0 0 612 1e300]') });
    const source = files['huge box.pdf'];
    await openWithMarks(tazu, source, [{ ...NOTE_MARKS[1], page: 2, filePath: source }]);
    await tazu.driver.wait(async () => (await tazu.driver.findElements(By.css('.page-frame'))).length === 3, 15000);
    const before = tazu.dialogRequests().length;
    tazu.queueDialog({ message: true });
    await tazu.driver.findElement(exportButton('Export PDF')).click();
    const requests = (await waitForDialogs(tazu, before + 1)).slice(before);
    assert.deepEqual(
      requests.map((r) => [r.kind, r.message]),
      [['message', 'Could not export “huge box.pdf”: the export reads 0 pages where the view shows 3.']],
    );
    await tazu.driver.sleep(500);
    assert.equal(tazu.dialogRequests().length, before + 1, 'a save dialog opened');
    await painted(tazu.driver);
    await tazu.screenshot('export-page-count');
  });
});
