// The image view in the real program: every kind the open dialog offers, images that
// cannot be shown, zoom, region boxes and ink, and marks coming back after a restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { samplePng, writeFixtures } from './fixtures.mjs';
import { withTazu } from './harness.mjs';
import { chooseTool, frameBox, gesture, hover, imageFixture, inkPicture, openFile, waitForImageFrame, waitForMarks } from './inkPage.mjs';
import { ctrl, painted } from './page.mjs';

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
      const shown = await driver.executeScript(
        "const img = document.querySelector('.page-frame img'); return [img.naturalWidth, img.naturalHeight, img.complete, img.alt];",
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
