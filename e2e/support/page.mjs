// Helpers for scenarios that look at the page: keys, window width, waiting for the paint.
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';

/** Presses a key with Control held, as the user would on this system. */
export async function ctrl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

/**
 * Waits until the web view has painted what the page shows now; a screenshot taken
 * sooner can show the previous frame.
 */
export async function painted(driver) {
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await driver.sleep(300);
}

/** Sizes the window so that the page's viewport is `width` pixels wide. */
export async function setViewportWidth(driver, width) {
  const window = driver.manage().window();
  for (let attempt = 0; attempt < 3; attempt++) {
    const inner = await driver.executeScript('return window.innerWidth');
    if (inner === width) return;
    const rect = await window.getRect();
    await window.setRect({ width: rect.width + (width - inner), height: rect.height });
    await driver.sleep(200);
  }
  assert.equal(await driver.executeScript('return window.innerWidth'), width);
}

/** The document area's scroll offset, once it has stopped moving. */
export async function settledScroll(driver) {
  let last = -1;
  for (let i = 0; i < 40; i++) {
    const now = await driver.executeScript("return document.querySelector('.viewer-canvas').scrollTop");
    if (now === last) return now;
    last = now;
    await driver.sleep(150);
  }
  return last;
}
