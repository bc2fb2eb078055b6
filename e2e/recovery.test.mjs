// The program when the web view's content process dies under it (a crash, or the system
// ending it for memory): the window comes back at its welcome view and the user is told.
// WebDriver ends its session with the dead page, so what follows is seen from outside:
// the screen, the processes and the dialogs the program asked for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from './support/fixtures.mjs';
import { artifacts, withTazu } from './support/harness.mjs';
import { screenDifference, screenShot, webProcesses } from './support/outside.mjs';
import { painted } from './support/page.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function waitFor(check, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

const messages = (tazu) => tazu.dialogRequests().filter((request) => request.kind === 'message');

/** Opens a one-page PDF through the open dialog and waits until it is drawn. */
async function openSample(tazu) {
  const { driver } = tazu;
  const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
  tazu.queueDialog({ open: [files['paper.pdf']] });
  await driver.findElement(By.css('.toolbar .btn-ghost')).click();
  await driver.wait(async () => (await driver.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
  await painted(driver);
}

async function theWebProcess(tazu, not = []) {
  const [pid] = await waitFor(async () => {
    const pids = webProcesses(tazu).filter((p) => !not.includes(p));
    return pids.length === 1 && pids;
  }, 'the web process');
  return pid;
}

test('a web process that dies is restarted at the welcome view, and the user is told once', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const shot = (name) => path.join(artifacts, `recovery-${name}.png`);
    await painted(driver);
    screenShot(shot('before'));

    await openSample(tazu);
    screenShot(shot('file-open'));
    assert.ok(screenDifference(shot('before'), shot('file-open')) > 0.01, 'the open file shows on the screen');

    const killed = await theWebProcess(tazu);
    process.kill(killed, 'SIGKILL');

    await waitFor(async () => messages(tazu).length === 1, 'the message dialog');
    const [told] = messages(tazu);
    assert.equal(told.title, 'Tazu');
    assert.equal(told.messageKind, 'warning');
    assert.match(told.message, /restarted/);
    // The window shows the welcome view again, as at the start (up to a few glyphs that
    // the new process draws a little differently), and not the file any more.
    await waitFor(async () => {
      screenShot(shot('welcome-again'));
      const fromStart = screenDifference(shot('before'), shot('welcome-again'));
      return fromStart < 0.01 && screenDifference(shot('file-open'), shot('welcome-again')) > 2 * fromStart;
    }, 'the welcome view on the screen');
    await theWebProcess(tazu, [killed]);
    await sleep(1000);
    assert.equal(messages(tazu).length, 1);
    fs.rmSync(shot('file-open'));
  });
});

test('a web process that dies again right after its restart is not restarted again', async (t) => {
  await withTazu(t, async (tazu) => {
    const shot = (name) => path.join(artifacts, `recovery-twice-${name}.png`);
    const { driver } = tazu;
    await painted(driver);
    screenShot(shot('before'));
    // A file on the screen, so that the welcome view shows only once the new process has drawn it.
    await openSample(tazu);
    const first = await theWebProcess(tazu);
    process.kill(first, 'SIGKILL');
    const second = await theWebProcess(tazu, [first]);
    // Ended once it has drawn the welcome view again: a process ended while the web view is
    // still launching it takes the whole program down with it, inside the engine.
    await waitFor(async () => {
      screenShot(shot('restarted'));
      return screenDifference(shot('before'), shot('restarted')) < 0.01;
    }, 'the welcome view after the restart');
    process.kill(second, 'SIGKILL');

    await waitFor(async () => messages(tazu).length === 2, 'the second message dialog');
    assert.match(messages(tazu)[1].message, /not restarted again/);
    assert.equal(messages(tazu)[1].messageKind, 'error');
    // No further restart, and nothing more is said.
    await sleep(1500);
    assert.deepEqual(webProcesses(tazu), []);
    assert.equal(messages(tazu).length, 2);
    fs.rmSync(shot('before'));
  });
});
