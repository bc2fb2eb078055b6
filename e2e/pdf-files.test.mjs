// PDFs the view cannot show say why, and PDFs that need PDF.js's data files
// (character maps, standard fonts, image decoders) show what they hold. The small
// documents of the second test are made by fixtures/make-pdf-fixtures.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { withTazu } from './support/harness.mjs';
import { imageBombPdf, packedSpacesPdf, spacesThenTextPdf } from '../fixtures/hostile-files.mjs';
import { webProcesses } from './support/outside.mjs';
import { painted } from './support/page.mjs';
import { control, controlLabels, openFile, openPdf, textPdf, waitForPage } from './support/pdf-view.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');

const EMPTY_PDF = [
  '%PDF-1.4',
  '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj',
  '2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj',
  'trailer << /Root 1 0 R >>',
  '%%EOF',
].join('\n');

async function shownMessage(driver, timeoutMs = 15000) {
  let message = null;
  await driver.wait(
    async () => {
      message = await driver.executeScript("return document.querySelector('.viewer-message')?.textContent ?? null");
      return message !== null;
    },
    timeoutMs,
    'no message was shown',
  );
  return message;
}

test('a PDF that cannot be opened says why, and the program stays usable', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const dir = tazu.folders.home;
    const good = await textPdf({ pages: 3 });
    fs.writeFileSync(`${dir}/good.pdf`, good);
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', `${dir}/good.pdf`, `${dir}/locked.pdf`]);
    fs.writeFileSync(`${dir}/cut.pdf`, good.subarray(0, Math.floor(good.length * 0.4)));
    fs.writeFileSync(`${dir}/notes.pdf`, 'Shopping list: eggs, milk, bread.\n');
    fs.writeFileSync(`${dir}/empty.pdf`, EMPTY_PDF);

    // First a good document, so that its pages could linger under the next name.
    await openPdf(tazu, `${dir}/good.pdf`);
    for (const [name, message] of [
      ['locked.pdf', 'This PDF is password-protected and cannot be opened.'],
      ['cut.pdf', 'This file is damaged or is not a PDF.'],
      ['notes.pdf', 'This file is damaged or is not a PDF.'],
      ['empty.pdf', 'This PDF has no pages.'],
    ]) {
      await openFile(tazu, `${dir}/${name}`);
      assert.equal(await shownMessage(driver), message, name);
      const shown = await driver.executeScript(
        "return [document.querySelector('.viewer-controls .file-name').textContent, document.querySelectorAll('.page-frame').length]",
      );
      assert.deepEqual(shown, [name, 0], `${name}: no pages of the earlier document`);
    }
    await painted(driver);
    await tazu.screenshot('pdf-files-damaged');

    await openPdf(tazu, `${dir}/good.pdf`);
    assert.deepEqual(await controlLabels(driver), ['1 / 3', '125%']);
  });
});

/** The text of page 1's text layer, and the colour of the canvas pixel at a fraction of the page. */
async function pageContent(driver, x, y) {
  return driver.executeScript(
    `const f = document.querySelector('.page-frame');
     const c = f.querySelector('canvas');
     const px = c.getContext('2d').getImageData(Math.round(c.width * arguments[0]), Math.round(c.height * arguments[1]), 1, 1).data;
     // The layer's text line by line (each word of a run is a span of its own; a line ends at a line break).
     const lines = [''];
     for (const e of f.querySelector('.pdf-text-layer').children) {
       if (e.tagName === 'BR') lines.push('');
       else lines[lines.length - 1] += e.textContent;
     }
     return { text: lines.filter((l) => l !== ''), pixel: [...px].slice(0, 3) };`,
    x,
    y,
  );
}

test('text in predefined CMaps, standard fonts, JPEG 2000 and JBIG2 images are shown', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;

    await openPdf(tazu, path.join(fixtures, 'cjk.pdf'));
    assert.deepEqual((await pageContent(driver, 0, 0)).text, ['Japanese:', '日本語のテキスト']);
    // The glyphs are drawn: some pixel of the line is dark.
    const inked = await driver.executeScript(`
      const c = document.querySelector('.page-frame canvas');
      const y = Math.round(c.height * (1 - 640 / 792)) - 8;
      const row = c.getContext('2d').getImageData(0, y, c.width, 1).data;
      for (let i = 0; i < row.length; i += 4) if (row[i] < 100) return true;
      return false;`);
    assert.ok(inked, 'the Japanese line is drawn');
    await painted(driver);
    await tazu.screenshot('pdf-files-cjk');

    await openPdf(tazu, path.join(fixtures, 'jpx.pdf'));
    // The middle of the image: between the gradient's red and blue, never the white page.
    const { pixel } = await pageContent(driver, (72 + 144) / 612, 1 - (440 + 96) / 792);
    assert.ok(pixel[0] > 60 && pixel[2] > 60 && pixel[1] < 120, `image pixel ${pixel}`);
    await painted(driver);
    await tazu.screenshot('pdf-files-jpx');

    await openPdf(tazu, path.join(fixtures, 'jbig2.pdf'));
    // Inside the square, then between the square and the disc.
    assert.deepEqual((await pageContent(driver, (72 + 72) / 612, (168 + 72) / 792)).pixel, [0, 0, 0]);
    assert.deepEqual((await pageContent(driver, (72 + 138) / 612, (168 + 72) / 792)).pixel, [255, 255, 255]);
    await painted(driver);
    await tazu.screenshot('pdf-files-jbig2');

    await openPdf(tazu, path.join(fixtures, 'fonts.pdf'));
    const { text } = await pageContent(driver, 0, 0);
    assert.equal(text[0], 'Times Roman: the quick brown fox');
    assert.equal(text[3], 'αβγδπθ∑');
    await painted(driver);
    await tazu.screenshot('pdf-files-fonts');
  });
});

test('a page with a 20000 x 20000 image shows its text; a page of a gigabyte of spaces says it is too large and the next page shows; a document behind a gigabyte is too large to open; the program stays usable', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const dir = tazu.folders.home;
    fs.writeFileSync(`${dir}/bomb.pdf`, await imageBombPdf());
    fs.writeFileSync(`${dir}/spaces.pdf`, await spacesThenTextPdf());
    fs.writeFileSync(`${dir}/packed.pdf`, await packedSpacesPdf());
    fs.writeFileSync(`${dir}/good.pdf`, await textPdf({ pages: 2 }));
    const [webProcess] = webProcesses(tazu);
    await openFile(tazu, `${dir}/bomb.pdf`);
    await waitForPage(driver, 1, 120000);
    assert.deepEqual((await pageContent(driver, 0, 0)).text, ['A page with a huge image']);
    // The page answers: the zoom goes up and the page is drawn again at it.
    await control(driver, 'Zoom in');
    assert.deepEqual(await controlLabels(driver), ['1 / 1', '150%']);
    await waitForPage(driver, 1, 120000);
    await control(driver, 'Reset zoom');
    await waitForPage(driver, 1, 120000);
    await painted(driver);
    await tazu.screenshot('pdf-files-bomb');

    // The first page's content unpacks to more than PDF.js may hold: a note on that page,
    // and the second page shows.
    await openFile(tazu, `${dir}/spaces.pdf`);
    await waitForPage(driver, 2, 120000);
    assert.equal(await driver.executeScript(`return document.querySelector('.page-frame[data-page-number="2"] .pdf-text-layer').textContent`), 'The page after it');
    await driver.wait(async () => (await driver.executeScript("return document.querySelector('.page-frame .page-note')?.textContent ?? null")) !== null, 120000, 'no note on the first page');
    assert.equal(await driver.executeScript("return document.querySelector('.page-frame .page-note').textContent"), 'This page is too large to draw.');
    await painted(driver);
    await tazu.screenshot('pdf-files-spaces');
    // The document's catalogue lies in an object stream that unpacks past the bound.
    await openFile(tazu, `${dir}/packed.pdf`);
    assert.equal(await shownMessage(driver, 120000), 'This PDF is too large to open.');
    await painted(driver);
    await tazu.screenshot('pdf-files-packed');
    await openPdf(tazu, `${dir}/good.pdf`);
    assert.deepEqual(await controlLabels(driver), ['1 / 2', '125%']);
    assert.deepEqual(webProcesses(tazu), [webProcess], 'the web process lived through both files');
  });
});
