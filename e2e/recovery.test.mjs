// The program when the web view's content process dies under it (a crash, or the system
// ending it for memory): the window comes back at its welcome view and the user is told.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from './fixtures.mjs';
import { withTazu } from './harness.mjs';
import { painted } from './page.mjs';
import { webProcesses } from './processes.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function waitFor(check, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check().catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const messages = (tazu) => tazu.dialogRequests().filter((request) => request.kind === 'message');

async function killWebProcess(tazu) {
  const [pid] = await waitFor(async () => {
    const pids = webProcesses(tazu);
    return pids.length === 1 && pids;
  }, 'one web process');
  process.kill(pid, 'SIGKILL');
  return pid;
}

test('a web process that dies is restarted at the welcome view, and the user is told once', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const files = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
    tazu.queueDialog({ open: [files['paper.pdf']] });
    await driver.findElement(By.css('.toolbar .btn-ghost')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
    assert.deepEqual(await driver.findElements(By.css('.welcome-mark')), []);

    const killed = await killWebProcess(tazu);
    await waitFor(async () => (await driver.findElements(By.css('.welcome-mark'))).length === 1, 'the welcome view');
    await waitFor(async () => messages(tazu).length === 1, 'the message dialog');
    const [told] = messages(tazu);
    assert.equal(told.title, 'Tazu');
    assert.equal(told.messageKind, 'warning');
    assert.match(told.message, /restarted/);
    assert.ok(!webProcesses(tazu).includes(killed));
    await painted(driver);
    await tazu.screenshot('recovery-welcome-again');

    // The restarted page works: the file opens again from the dialog.
    tazu.queueDialog({ open: [files['paper.pdf']] });
    await driver.findElement(By.css('.toolbar .btn-ghost')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.toolbar .segmented'))).length === 1, 10000);
    assert.equal(messages(tazu).length, 1);
  });
});

test('a web process that dies again right after its restart is not restarted again', async (t) => {
  await withTazu(t, async (tazu) => {
    const first = await killWebProcess(tazu);
    const second = await waitFor(async () => {
      const pids = webProcesses(tazu).filter((pid) => pid !== first);
      return pids.length === 1 && pids[0];
    }, 'the restarted web process');
    process.kill(second, 'SIGKILL');

    await waitFor(async () => messages(tazu).length === 2, 'the second message dialog');
    assert.match(messages(tazu)[1].message, /not restarted again/);
    assert.equal(messages(tazu)[1].messageKind, 'error');
    // No further restart, and nothing more is said.
    await sleep(1500);
    assert.deepEqual(webProcesses(tazu), []);
    assert.equal(messages(tazu).length, 2);
  });
});
