// The application root in the real program: opening files, the settings, the theme.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import fs from 'node:fs';
import path from 'node:path';
import { pdfFromObjects, samplePdf, samplePng, writeFixtures } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { ctrl, painted } from './support/page.mjs';

const SETTINGS = ['tazu.theme', 'tazu.tool', 'tazu.color', 'tazu.brush', 'tazu.opacity'];

async function settings(driver) {
  return driver.executeScript('return arguments[0].map((key) => localStorage.getItem(key))', SETTINGS);
}

async function toolButtons(driver) {
  const buttons = await driver.findElements(By.css('.segmented button'));
  return Promise.all(buttons.map(async (b) => `${await b.getText()}${(await b.getAttribute('class')) === 'active' ? '*' : ''}`));
}

async function dataTool(driver) {
  return driver.executeScript("return document.querySelector('.workspace').getAttribute('data-tool')");
}

test('opening a PDF and then an image shows the file controls and switches the tool to draw', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf(), 'photo.png': samplePng() });
    assert.deepEqual(await driver.findElements(By.css('.toolbar .segmented')), []);
    assert.equal(await dataTool(driver), null);

    tazu.queueDialog({ open: [files['paper.pdf']] });
    await driver.findElement(By.css('.toolbar .btn-ghost')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
    assert.deepEqual(await toolButtons(driver), ['HIGHLIGHT*', 'DRAW', 'REGION', 'ERASE']);
    assert.equal(await dataTool(driver), 'highlight');
    const [request] = tazu.dialogRequests();
    assert.equal(request.kind, 'open');
    assert.deepEqual(request.filters, [
      { name: 'Documents', extensions: ['pdf', 'png', 'jpg', 'jpeg', 'tiff', 'tif', 'bmp', 'gif', 'webp'] },
    ]);
    await painted(driver);
    await tazu.screenshot('root-opened-pdf');

    tazu.queueDialog({ open: [files['photo.png']] });
    await ctrl(driver, 'o');
    await driver.wait(async () => (await dataTool(driver)) === 'draw', 10000);
    assert.deepEqual(await toolButtons(driver), ['DRAW*', 'REGION', 'ERASE']);
    assert.equal((await settings(driver))[1], 'draw');
    assert.deepEqual(
      tazu.dialogRequests().map((r) => r.kind),
      ['open', 'open'],
    );
    await painted(driver);
  });
});

test('a large PDF says it is loading, with its name, as soon as the dialog answers', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    // One small page and 96 MiB of an unused stream: the file takes a while to read.
    const file = path.join(tazu.folders.home, 'large scan.pdf');
    const text = 'BT /F1 24 Tf 72 700 Td (Large scan) Tj ET';
    const page = `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
    const head = pdfFromObjects([
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
      page,
      '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
      `<< /Length ${96 << 20} >>\nstream\n${' '.repeat(96 << 20)}\nendstream`,
    ]);
    fs.writeFileSync(file, head);
    tazu.queueDialog({ open: [file] });
    await driver.manage().setTimeouts({ script: 90000 });
    const seen = JSON.parse(
      await driver.executeAsyncScript(`
        const done = arguments[0];
        const open = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open');
        const clicked = performance.now();
        open.click();
        const states = [];
        const look = () => {
          const pane = document.querySelector('.viewer-pane');
          const state = {
            ms: Math.round(performance.now() - clicked),
            welcome: !!pane.querySelector('.welcome'),
            name: pane.querySelector('.viewer-controls .file-name')?.textContent ?? null,
            label: pane.querySelector('.viewer-controls .label')?.textContent ?? null,
            page: !!pane.querySelector('.page-frame canvas'),
          };
          const last = states[states.length - 1];
          if (!last || last.welcome !== state.welcome || last.label !== state.label || last.page !== state.page) states.push(state);
          if (state.page || state.ms > 60000) return done(JSON.stringify(states));
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      `),
    );
    const gone = seen.find((s) => !s.welcome);
    assert.ok(gone, JSON.stringify(seen));
    assert.ok(gone.ms < 2000, `the welcome view stayed ${gone.ms} ms: ${JSON.stringify(seen)}`);
    assert.equal(gone.name, 'large scan.pdf');
    assert.equal(gone.label, 'Loading…');
    assert.ok(seen.at(-1).page, `the page never showed: ${JSON.stringify(seen)}`);
  });
});

test('the settings and the theme survive a restart', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    assert.deepEqual(await settings(driver), ['system', 'highlight', '#E8A547', '1', '1']);
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
    tazu.queueDialog({ open: [files['paper.pdf']] });
    await driver.findElement(By.css('.toolbar .btn-ghost')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
    await driver.findElement(By.css('.segmented button[title="Freehand draw (D)"]')).click();
    await driver.findElement(By.css('button[aria-label="Brush XL"]')).click();
    await driver.findElement(By.css('button[aria-label="Opacity H"]')).click();
    await driver.findElement(By.css('button[aria-label="Rose"]')).click();
    await driver.findElement(By.css('.theme-toggle')).click();
    await driver.findElement(By.css('.theme-toggle')).click();
    assert.deepEqual(await settings(driver), ['dark', 'draw', '#C97B7B', '3', '3']);

    await tazu.restart();
    assert.deepEqual(await settings(tazu.driver), ['dark', 'draw', '#C97B7B', '3', '3']);
    assert.equal(await tazu.driver.executeScript("return document.documentElement.getAttribute('data-theme')"), 'dark');
    assert.equal(await tazu.driver.findElement(By.css('.theme-toggle')).getAttribute('title'), 'Theme: dark');
    tazu.queueDialog({ open: [files['paper.pdf']] });
    await tazu.driver.findElement(By.css('.toolbar .btn-ghost')).click();
    await tazu.driver.wait(async () => (await tazu.driver.findElements(By.css('.toolbar .brushes'))).length === 1, 10000);
    const active = await tazu.driver.executeScript(
      "return [...document.querySelectorAll('.toolbar .active')].map((e) => e.getAttribute('aria-label') ?? e.textContent)",
    );
    assert.deepEqual(active, ['Draw', 'Rose', 'Brush XL', 'Opacity H']);
    await painted(tazu.driver);
  });
});

test('Ctrl+T cycles the theme and the page turns dark', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const look = () =>
      driver.executeScript(
        "const root = document.documentElement; return [root.getAttribute('data-theme'), root.style.colorScheme, getComputedStyle(document.body).backgroundColor, localStorage.getItem('tazu.theme')]",
      );
    assert.deepEqual(await look(), [null, 'light dark', 'rgb(245, 242, 234)', 'system']);
    await ctrl(driver, 't');
    assert.deepEqual(await look(), ['light', 'light', 'rgb(245, 242, 234)', 'light']);
    await ctrl(driver, 't');
    assert.deepEqual(await look(), ['dark', 'dark', 'rgb(26, 24, 21)', 'dark']);
    assert.equal(await driver.findElement(By.css('.theme-toggle')).getText(), '☾');
    await painted(driver);
  });
});
