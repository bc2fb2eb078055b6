// The image view in the real program: every kind the open dialog offers, images that
// cannot be shown, zoom, region boxes and ink, and marks coming back after a restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { samplePng, writeFixtures } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { useTheme } from './support/notes.mjs';
import { webProcesses } from './support/outside.mjs';
import { gradientTiff, hostileTiffs, unpackingTiffs } from '../fixtures/tiffs.mjs';
import { blackPng, greyJpeg, rleBmp } from '../fixtures/pictures.mjs';
import {
  chooseTool,
  frameBox,
  gesture,
  hover,
  imageFixture,
  inkPicture,
  openFile,
  waitForImageFrame,
  waitForInk,
  waitForMarks,
} from './support/ink.mjs';
import { ctrl, painted } from './support/page.mjs';

const KINDS = [
  // file name, fixture, natural size
  ['sample.png', 'sample.png', 120, 80],
  ['sample.jpg', 'sample.jpg', 110, 70],
  ['PHOTO.JPG', 'sample.jpg', 110, 70],
  ['sample.jpeg', 'sample.jpg', 110, 70],
  ['sample.gif', 'sample.gif', 100, 60],
  ['sample.webp', 'sample.webp', 90, 50],
  ['sample.bmp', 'sample.bmp', 80, 40],
  ['sample.tif', 'sample.tif', 130, 90],
  ['pages.tiff', 'pages.tiff', 140, 100],
  ['SCAN.TIF', 'sample.tif', 130, 90],
  // Deflate ("zip") compression, written by libtiff's tiffcp: strips with a predictor, and tiles.
  ['deflate.tif', 'deflate.tif', 130, 90],
  ['deflate-tiled.tif', 'deflate-tiled.tif', 130, 90],
  // CMYK ink separations, 8 and 16 bits a sample, written by libtiff's raw2tiff and tiffcp.
  ['cmyk8.tif', 'cmyk8.tif', 48, 32],
  ['cmyk16.tif', 'cmyk16.tif', 48, 32],
];

async function failureMessage(driver) {
  return driver.executeScript("const m = document.querySelector('.viewer-canvas [role=alert]'); return m ? m.textContent : null;");
}

test('every image kind of the open dialog opens at its natural size; a damaged one gives its message', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(
      tazu.folders.home,
      Object.fromEntries([...KINDS.map(([name, fixture]) => [name, imageFixture(fixture)]), ['damaged.png', imageFixture('damaged.png')], ['broken.tif', imageFixture('sample.tif').subarray(0, 150)]]),
    );
    for (const [name, , width, height] of KINDS) {
      await openFile(tazu, files[name]);
      await waitForImageFrame(driver, width, height);
      // A TIFF, which the web view cannot decode, is decoded in a worker and shown on a canvas.
      const shown = await driver.executeScript(
        `const img = document.querySelector('.page-frame img');
        if (img) return [img.naturalWidth, img.naturalHeight, img.complete, img.alt];
        const picture = document.querySelector('.page-frame .image-picture');
        const tiles = [...picture.querySelectorAll('canvas')];
        const right = Math.max(...tiles.map((c) => c.offsetLeft / picture.clientWidth * ${width} + c.width));
        const bottom = Math.max(...tiles.map((c) => c.offsetTop / picture.clientHeight * ${height} + c.height));
        return [Math.round(right), Math.round(bottom), true, picture.getAttribute('aria-label')];`,
      );
      assert.deepEqual(shown, [width, height, true, name], name);
      assert.equal(await failureMessage(driver), null, name);
    }
    await painted(driver);
    await tazu.screenshot('image-kinds-last');

    for (const name of ['damaged.png', 'broken.tif']) {
      await openFile(tazu, files[name], '.viewer-canvas [role=alert]');
      assert.match(await failureMessage(driver), /cannot be shown/, name);
      assert.equal(await frameBox(driver), null, `${name}: no frame takes gestures`);
    }
    await painted(driver);
    await tazu.screenshot('image-damaged');

    // The image after a failed one takes its own size.
    await openFile(tazu, files['sample.gif']);
    await waitForImageFrame(driver, 100, 60);
  });
});

test('CMYK TIFFs of 8 and 16 bits a sample show the colours of their inks', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'cmyk8.tif': imageFixture('cmyk8.tif'), 'cmyk16.tif': imageFixture('cmyk16.tif') });
    for (const name of ['cmyk8.tif', 'cmyk16.tif']) {
      await openFile(tazu, files[name]);
      await waitForImageFrame(driver, 48, 32);
      assert.equal(await failureMessage(driver), null, name);
      // The patches along the top: cyan, magenta, yellow and black ink, then no ink at all.
      const colours = await driver.executeScript(`const picture = document.querySelector('.page-frame .image-picture');
        const c = document.createElement('canvas'); c.width = 48; c.height = 32;
        const g = c.getContext('2d');
        for (const tile of picture.querySelectorAll('canvas')) g.drawImage(tile, 0, 0);
        return [3, 9, 15, 21, 33].map((x) => [...g.getImageData(x, 4, 1, 1).data]);`);
      assert.deepEqual(colours, [[0, 255, 255, 255], [255, 0, 255, 255], [255, 255, 0, 255], [0, 0, 0, 255], [255, 255, 255, 255]], name);
    }
    // At 400 %, to be seen in the screenshot.
    await clickTimes(driver, 'Zoom in', 12);
    await painted(driver);
    await tazu.screenshot('image-cmyk-tiff');
  });
});

test('TIFFs that loop, claim more than they hold, declare a huge image or unpack to more than it give the message; a 6000 x 4000 one opens', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const unpacking = unpackingTiffs();
    const files = writeFixtures(tazu.folders.home, {
      ...hostileTiffs(),
      ...unpacking,
      'photo.tif': gradientTiff(6000, 4000),
      'small.png': samplePng(120, 80),
    });
    const [webProcess] = webProcesses(tazu);
    // A Deflate strip that unpacks to 1.5 GB is read only as far as its 64 x 64 picture goes.
    await openFile(tazu, files['inflate-bomb.tif']);
    await waitForImageFrame(driver, 64, 64);
    for (const name of ['loop.tif', 'counts.tif', 'huge.tif', 'tile-bomb.tif', 'jpeg-bomb.tif']) {
      await openFile(tazu, files[name], '.viewer-canvas [role=alert]');
      assert.match(await failureMessage(driver), /cannot be shown/, name);
      // The program goes on: another picture opens at once.
      await openFile(tazu, files['small.png']);
      await waitForImageFrame(driver, 120, 80);
    }
    await openFile(tazu, files['huge.tif'], '.viewer-canvas [role=alert]');
    for (const theme of ['light', 'dark']) {
      await useTheme(driver, theme);
      await painted(driver);
      await tazu.screenshot(`image-hostile-tiff-${theme}`);
    }

    // The large picture decodes away from the page: the search field takes keys meanwhile.
    // Its 72 MB take a while to read under load: wait for its name longer than openFile does.
    tazu.queueDialog({ open: [files['photo.tif']] });
    await ctrl(driver, 'o');
    await driver.wait(
      async () => driver.executeScript("return document.querySelector('.viewer-controls .file-name')?.textContent === 'photo.tif'"),
      120000,
      'photo.tif did not open',
    );
    const field = await driver.findElement(By.css('input[placeholder="Search notes…"]'));
    await field.sendKeys('abc');
    assert.equal(await field.getAttribute('value'), 'abc');
    await driver.wait(
      async () => {
        const box = await frameBox(driver);
        return box && Math.abs(box.width - 6000) < 0.5 && Math.abs(box.height - 4000) < 0.5;
      },
      120000,
      'the 6000 x 4000 TIFF did not show',
    );
    assert.equal(await failureMessage(driver), null);
    // The picture is the one in the file: the gradient's top-left corner is its dark frame, its middle is not.
    // The picture is shown in tiles, each its own canvas at its place in the frame (1:1 at 100 %).
    const pixels = await driver.executeScript(`const picture = document.querySelector('.page-frame .image-picture');
      const c = document.createElement('canvas'); c.width = 6000; c.height = 4000;
      const g = c.getContext('2d');
      for (const tile of picture.querySelectorAll('canvas')) g.drawImage(tile, tile.offsetLeft, tile.offsetTop);
      return [[...g.getImageData(2, 2, 1, 1).data], [...g.getImageData(1500, 3000, 1, 1).data]];`);
    assert.deepEqual(pixels, [[30, 30, 60, 255], [63, 191, 160, 255]]);
    assert.deepEqual(webProcesses(tazu), [webProcess], 'the web process lived through every file');
    await painted(driver);
    await tazu.screenshot('image-large-tiff');
  });
});

test('pictures over the pixel limit give the message before they decode; a large one decodes in a worker and shows in tiles', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, {
      'rle.bmp': rleBmp(23000, 23000),
      'huge.png': blackPng(23000, 23000),
      'huge.jpg': greyJpeg(20000, 20000),
      'large.png': blackPng(6000, 4000),
      'large.jpg': greyJpeg(5000, 4000),
      'small.png': samplePng(120, 80),
    });
    const [webProcess] = webProcesses(tazu);
    for (const name of ['rle.bmp', 'huge.png', 'huge.jpg']) {
      await openFile(tazu, files[name], '.viewer-canvas [role=alert]');
      assert.match(await failureMessage(driver), /cannot be shown/, name);
      await openFile(tazu, files['small.png']);
      await waitForImageFrame(driver, 120, 80);
    }
    for (const [name, width, height, grey] of [
      ['large.png', 6000, 4000, 0],
      ['large.jpg', 5000, 4000, 128],
    ]) {
      tazu.queueDialog({ open: [files[name]] });
      await ctrl(driver, 'o');
      await driver.wait(
        async () => {
          const box = await frameBox(driver);
          return box && Math.abs(box.width - width) < 0.5 && Math.abs(box.height - height) < 0.5;
        },
        60000,
        `${name} did not show`,
      );
      const shown = await driver.executeScript(`const picture = document.querySelector('.page-frame .image-picture');
        if (!picture) return null;
        const tiles = [...picture.querySelectorAll('canvas')];
        const c = document.createElement('canvas'); c.width = 1; c.height = 1;
        c.getContext('2d').drawImage(tiles[tiles.length - 1], 0, 0);
        return [picture.getAttribute('aria-label'), tiles.length, [...c.getContext('2d').getImageData(0, 0, 1, 1).data]];`);
      assert.ok(shown, `${name} is shown on canvases, not by an image element`);
      assert.deepEqual(shown[0], name);
      assert.equal(shown[1], Math.ceil(width / 1024) * Math.ceil(height / 1024), name);
      assert.ok(shown[2].slice(0, 3).every((v) => Math.abs(v - grey) <= 2) && shown[2][3] === 255, `${name}: ${shown[2]}`);
    }
    assert.equal(await failureMessage(driver), null);
    assert.deepEqual(webProcesses(tazu), [webProcess], 'the web process lived through every file');
    await painted(driver);
    await tazu.screenshot('image-large-jpeg');
  });
});

async function zoomLabel(driver) {
  return driver.findElement(By.css('.viewer-controls .label')).getText();
}

async function clickTimes(driver, name, times) {
  const button = await driver.findElement(By.css(`.viewer-controls button[aria-label="${name}"]`));
  for (let i = 0; i < times; i++) await button.click();
}

const near = (actual, expected, slack, what) =>
  assert.ok(Math.abs(actual - expected) <= slack, `${what}: ${actual} is not within ${slack} of ${expected}`);

test('on an image: ink, region drags, hovering, zoom limits, marks back after a restart, erasing', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'photo.png': samplePng(480, 320) });
    const file = files['photo.png'];
    await openFile(tazu, file);
    await waitForImageFrame(driver, 480, 320);
    const px = 1 / 480;

    // Ink: a press and release without moving makes nothing; one move makes a two-point stroke.
    await gesture(driver, [[0.5, 0.5]]);
    await driver.sleep(300);
    await waitForMarks(tazu, file, 0);
    await gesture(driver, [[0.1, 0.1], [0.3, 0.2]]);
    const [first] = await waitForMarks(tazu, file, 1);
    assert.equal(first.type, 'draw');
    assert.equal(first.stroke.points.length, 2);
    near(first.stroke.points[0].x, 0.1, px, 'first point x');
    near(first.stroke.points[1].y, 0.2, px, 'second point y');
    assert.equal(first.stroke.width, 0.0028);
    await gesture(driver, [[0.5, 0.2], [0.6, 0.3], [0.7, 0.25], [0.8, 0.4]]);
    let marks = await waitForMarks(tazu, file, 2);
    assert.equal(marks[1].stroke.points.length, 4);
    const inked = await waitForInk(driver, (ink) => ink.box && ink.box.right > 0.79, 'both strokes are painted');
    near(inked.box.left, 0.1 - 0.0028 / 2, 2 * px, 'ink starts at the first stroke');

    // Regions: a drag makes one; a drag smaller than 0.005 of the frame makes none.
    await chooseTool(driver, 'region');
    await gesture(driver, [[0.2, 0.5], [0.3, 0.7], [0.45, 0.9]]);
    marks = await waitForMarks(tazu, file, 3);
    const { region } = marks[2];
    near(region.x, 0.2, px, 'region x');
    near(region.y, 0.5, px, 'region y');
    near(region.width, 0.25, 2 * px, 'region width');
    near(region.height, 0.4, 2 * px, 'region height');
    await gesture(driver, [[0.6, 0.6], [0.602, 0.7]]);
    await driver.sleep(300);
    await waitForMarks(tazu, file, 3);

    // Hovering under the region tool: the region box is outlined, the stroke gets its halo.
    await hover(driver, [0.3, 0.6]);
    await driver.wait(async () => (await driver.findElements(By.css('.ann-region.active'))).length === 1, 5000);
    await hover(driver, [0.65, 0.3]);
    await driver.wait(async () => (await driver.findElements(By.css('.ann-region.active'))).length === 0, 5000);
    await driver.wait(async () => (await inkPicture(driver)).count > inked.count * 1.5, 5000, 'the hovered stroke has no halo');
    await hover(driver, [0.95, 0.95]);
    await driver.wait(async () => (await inkPicture(driver)).count === inked.count, 5000, 'the halo stays after leaving');

    // Zoom: 400 % at most and 25 % at least; the marks keep their place on the image.
    await clickTimes(driver, 'Zoom in', 14);
    assert.equal(await zoomLabel(driver), '400%');
    await waitForImageFrame(driver, 1920, 1280);
    const big = await inkPicture(driver);
    near(big.box.left, inked.box.left, 0.004, 'ink at 400 %');
    near(big.box.top, inked.box.top, 0.004, 'ink at 400 %');
    const regionAt400 = await driver.executeScript(
      "const f = document.querySelector('.page-frame').getBoundingClientRect(); const r = document.querySelector('.ann-region').getBoundingClientRect(); return [(r.left - f.left) / f.width, (r.top - f.top) / f.height];",
    );
    near(regionAt400[0], region.x, 0.001, 'region box at 400 %');
    near(regionAt400[1], region.y, 0.001, 'region box at 400 %');
    await clickTimes(driver, 'Zoom out', 20);
    assert.equal(await zoomLabel(driver), '25%');
    await waitForImageFrame(driver, 120, 80);
    await clickTimes(driver, 'Reset zoom', 1);
    await waitForImageFrame(driver, 480, 320);

    // Both themes, looked at by a person.
    await ctrl(driver, 't');
    await painted(driver);
    await tazu.screenshot('image-marks-light');
    await ctrl(driver, 't');
    await painted(driver);
    await tazu.screenshot('image-marks-dark');

    // Close and reopen: the marks are back.
    await tazu.restart();
    await openFile(tazu, file);
    await waitForImageFrame(tazu.driver, 480, 320);
    await tazu.driver.wait(async () => (await tazu.driver.findElements(By.css('.ann-region'))).length === 1, 5000, 'the region is back');
    await tazu.driver.wait(async () => (await inkPicture(tazu.driver)).count === inked.count, 5000, 'the ink is back');

    // Erasing: a click inside a stroke's hit box, away from its ink; a click on a region box.
    await chooseTool(tazu.driver, 'erase');
    await gesture(tazu.driver, [[0.28, 0.11]]);
    marks = await waitForMarks(tazu, file, 2);
    assert.deepEqual(marks.map((m) => m.type), ['draw', 'region']);
    await gesture(tazu.driver, [[0.9, 0.95]]);
    await tazu.driver.sleep(300);
    await waitForMarks(tazu, file, 2);
    await gesture(tazu.driver, [[0.35, 0.6]]);
    marks = await waitForMarks(tazu, file, 1);
    assert.equal(marks[0].type, 'draw');
  });
});

test('ink on a large image at 400 % is drawn at a capped resolution and does not vanish', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    // 20000 × 16000 CSS pixels at 400 %: more than the web view gives one canvas.
    const files = writeFixtures(tazu.folders.home, { 'large.png': samplePng(5000, 4000) });
    const file = files['large.png'];
    await openFile(tazu, file);
    await waitForImageFrame(driver, 5000, 4000);
    await clickTimes(driver, 'Zoom in', 12);
    await waitForImageFrame(driver, 20000, 16000);
    // The frame's top-left corner is in view (a wide frame starts at the left edge).
    const box = await frameBox(driver);
    assert.ok(box.left >= 0 && box.top >= 0, `the frame starts off-screen at ${box.left}, ${box.top}`);
    await gesture(driver, [[0.01, 0.01], [0.03, 0.02], [0.05, 0.04]]);
    const [mark] = await waitForMarks(tazu, file, 1);
    assert.equal(mark.stroke.points.length, 3);
    const ink = await waitForInk(driver, (picture) => picture.count > 0, 'the stroke is not painted');
    assert.ok(ink.width * ink.height <= 16_777_216 * 1.001, `backing store ${ink.width} × ${ink.height}`);
    assert.ok(Math.abs(ink.width / ink.height - 1.25) < 0.01, 'the backing store keeps the frame\'s shape');
    near(ink.box.left, 0.01, 0.003, 'ink left');
    near(ink.box.right, 0.05, 0.003, 'ink right');
    await painted(driver);
  });
});
