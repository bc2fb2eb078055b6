// Opening a file while the previous one's ink is stored: the window keeps working, the new
// view shows the new file with its own marks only, and nothing of the previous file's list
// shows in between. Two ways this once blanked the whole window: an image opened after a
// PDF whose page 1 holds a stroke, and a large TIFF whose stored stroke arrives before the
// decoded picture.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { samplePdf, samplePng, writeFixtures } from './fixtures.mjs';
import { artifacts, withTazu } from './harness.mjs';
import { chooseTool, gesture, inkPicture, openFile, waitForImageFrame, waitForInk, waitForMarks } from './inkPage.mjs';
import { painted } from './page.mjs';

/** An uncompressed RGB TIFF (one strip, little-endian) with a gradient, made in memory. */
function rgbTiff(width, height) {
  const tags = [
    [256, 4, 1, width],
    [257, 4, 1, height],
    [258, 3, 3, 0], // bits per sample: offset to 8, 8, 8, filled in below
    [259, 3, 1, 1],
    [262, 3, 1, 2],
    [273, 4, 1, 0], // strip offset, filled in below
    [277, 3, 1, 3],
    [278, 4, 1, height],
    [279, 4, 1, width * height * 3],
  ];
  const ifdAt = 8;
  const ifdSize = 2 + tags.length * 12 + 4;
  const bitsAt = ifdAt + ifdSize;
  const pixelsAt = bitsAt + 6;
  tags[2][3] = bitsAt;
  tags[5][3] = pixelsAt;
  const file = Buffer.alloc(pixelsAt + width * height * 3);
  file.write('II', 0, 'latin1');
  file.writeUInt16LE(42, 2);
  file.writeUInt32LE(ifdAt, 4);
  file.writeUInt16LE(tags.length, ifdAt);
  tags.forEach(([tag, type, count, value], i) => {
    const at = ifdAt + 2 + i * 12;
    file.writeUInt16LE(tag, at);
    file.writeUInt16LE(type, at + 2);
    file.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) file.writeUInt16LE(value, at + 8);
    else file.writeUInt32LE(value, at + 8);
  });
  for (let i = 0; i < 3; i++) file.writeUInt16LE(8, bitsAt + i * 2);
  const row = Buffer.alloc(width * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) row.set([(x * 255) / width, (y * 255) / height, 160], x * 3);
    row.copy(file, pixelsAt + y * width * 3);
  }
  return file;
}

/** The window still shows the program: its toolbar, a document view, the notes pane, and no view failure. */
async function assertWholeWindow(driver, what) {
  const shown = await driver.executeScript(
    `return {
       toolbar: !!document.querySelector('.app .toolbar'),
       notes: !!document.querySelector('.workspace .notes-pane .notes-title'),
       failure: document.querySelector('.viewer-pane [role=alert]')?.textContent ?? null,
     };`,
  );
  assert.deepEqual(shown, { toolbar: true, notes: true, failure: null }, what);
}

/**
 * From now on, records the largest number of note cards the pane showed while the file
 * name `name` was on screen, at every change of the page.
 */
async function watchCardsUnder(driver, name) {
  await driver.executeScript(
    `const name = arguments[0];
     window.__cardsUnder = 0;
     const look = () => {
       const shown = document.querySelector('.viewer-controls .file-name')?.textContent;
       if (shown === name) window.__cardsUnder = Math.max(window.__cardsUnder, document.querySelectorAll('.notes-list .note-card').length);
     };
     new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    name,
  );
}

const cardsSeen = (driver) => driver.executeScript('return window.__cardsUnder');

/** The program's output of the current start, where the page's console lines go. */
const programOutput = (tazu) => fs.readFileSync(path.join(artifacts, `${tazu.name}.${tazu.starts}.log`), 'utf8');

test('an image opened after a PDF whose page 1 holds a stroke shows with its own marks, in a whole window', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf(), 'photo.png': samplePng(480, 320) });
    await openFile(tazu, files['paper.pdf']);
    await driver.wait(async () => (await driver.findElements(By.css('.page-frame[data-state="ready"]'))).length > 0, 15000, 'page 1 was not drawn');
    await chooseTool(driver, 'draw');
    await gesture(driver, [[0.2, 0.3], [0.4, 0.35], [0.6, 0.3]]);
    await waitForMarks(tazu, files['paper.pdf'], 1);
    await waitForInk(driver, (ink) => ink.count > 0, 'the stroke is painted on page 1');
    await driver.wait(async () => (await driver.findElements(By.css('.notes-list .note-card'))).length === 1, 5000);

    await watchCardsUnder(driver, 'photo.png');
    await openFile(tazu, files['photo.png']);
    await waitForImageFrame(driver, 480, 320);
    await assertWholeWindow(driver, 'after opening the image');
    await driver.wait(async () => (await driver.findElement(By.css('.notes-count')).getText()) === '0', 5000);
    assert.equal(await cardsSeen(driver), 0, "the PDF's card showed under the image's name");
    assert.equal((await inkPicture(driver)).count, 0, "the PDF's stroke is painted on the image");
    await painted(driver);
    await tazu.screenshot('view-safety-image-after-pdf');

    // The toolbar and Open still work: the PDF comes back with its stroke.
    await openFile(tazu, files['paper.pdf']);
    await driver.wait(async () => (await driver.findElements(By.css('.notes-list .note-card'))).length === 1, 10000);
    await assertWholeWindow(driver, 'after opening the PDF again');
    assert.doesNotMatch(programOutput(tazu), /CONSOLE WARN \[tazu\]/, 'a failure was reported');
  });
});

test('a large TIFF whose stored stroke arrives before its picture shows with the stroke, in a whole window', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const [width, height] = [4000, 3000];
    const files = writeFixtures(tazu.folders.home, { 'scan.tif': rgbTiff(width, height), 'paper.pdf': samplePdf() });
    const scan = files['scan.tif'];
    await openFile(tazu, scan);
    await waitForImageFrame(driver, width, height);
    await chooseTool(driver, 'draw');
    await gesture(driver, [[0.02, 0.05], [0.05, 0.08], [0.08, 0.05]]);
    await waitForMarks(tazu, scan, 1);

    // A view of another kind in between, so that the image view starts afresh with no picture.
    await openFile(tazu, files['paper.pdf']);
    await openFile(tazu, scan);
    await assertWholeWindow(driver, 'while the TIFF is decoded');
    await waitForImageFrame(driver, width, height);
    await assertWholeWindow(driver, 'once the TIFF is shown');
    const ink = await waitForInk(driver, (picture) => picture.count > 0, 'the stored stroke is painted on the TIFF');
    assert.ok(ink.box.left < 0.03 && ink.box.right > 0.07, `the stroke lies where it was drawn: ${JSON.stringify(ink.box)}`);
    await driver.wait(async () => (await driver.findElements(By.css('.notes-list .note-card'))).length === 1, 5000);
    assert.doesNotMatch(programOutput(tazu), /CONSOLE WARN \[tazu\]/, 'a failure was reported');
    await painted(driver);
    await tazu.screenshot('view-safety-large-tiff');
  });
});
