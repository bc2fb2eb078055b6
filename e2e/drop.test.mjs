// Files dropped on the window are the host's: the page never navigates to them and gets no
// drop of its own; the host announces them as an event.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { withTazu } from './support/harness.mjs';

const top = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const dragFiles = path.join(top, 'build', 'tests', 'tools', 'tazu_drag_files');

test('a file dropped on the window changes nothing in the page and is announced', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = path.join(tazu.folders.home, 'dropped paper.pdf');
    fs.writeFileSync(file, '%PDF-1.7\n');
    await driver.executeScript(`
      window.seen = { announced: [], pageDrops: 0 };
      addEventListener('tazu://drag-drop', (event) => seen.announced.push(event.detail));
      for (const type of ['dragenter', 'dragover', 'drop']) document.addEventListener(type, () => seen.pageDrops++, true);
      window.before = document.body.innerHTML;`);

    await promisify(execFile)(dragFiles, ['640', '420', file], { timeout: 15000 });
    await driver.wait(async () => (await driver.executeScript('return seen.announced.length')) > 0, 5000);

    const seen = await driver.executeScript('return seen');
    assert.deepEqual(seen.announced.map((detail) => detail.paths), [[file]]);
    assert.equal(seen.pageDrops, 0);
    assert.equal(await driver.getCurrentUrl(), 'tazu://localhost/index.html');
    assert.ok(await driver.executeScript('return document.body.innerHTML === window.before'));
    // A dropped file is not a chosen one: the file system bridge still refuses it.
    const read = await tazu.invoke('plugin:fs|read_file', { path: file });
    assert.equal(read.body, `forbidden path: ${file}`);
  });
});
