// Files the page holds by id in the real program: released by close, and all at once when
// the page reloads.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { withTazu } from './support/harness.mjs';
import { openFiles, programProcess } from './support/outside.mjs';

test('the files a page held are released when it reloads, and close releases one', async (t) => {
  await withTazu(t, async (tazu) => {
    const file = path.join(tazu.folders.home, 'notes.txt');
    fs.writeFileSync(file, 'one\ntwo\n');
    tazu.queueDialog({ open: [file] });
    assert.equal((await tazu.invoke('plugin:dialog|open', { options: {} })).status, 200);
    const program = programProcess(tazu);
    const before = openFiles(program);

    const ids = [];
    for (let i = 0; i < 40; i++) {
      const opened = await tazu.invoke('plugin:fs|open', { path: file });
      assert.equal(opened.status, 200, opened.body);
      ids.push(Number(opened.body));
    }
    assert.ok(openFiles(program) >= before + 40);
    const closed = await tazu.invoke('plugin:resources|close', { rid: ids[0] });
    assert.deepEqual([closed.status, closed.body], [200, 'null']);
    const again = await tazu.invoke('plugin:resources|close', { rid: ids[0] });
    assert.deepEqual([again.status, again.body], [400, `resource ${ids[0]} not found`]);

    await tazu.driver.navigate().refresh();
    await tazu.waitForFirstView();
    // What the old page held is gone, and its ids mean nothing to the new page.
    assert.ok(openFiles(program) <= before + 2, `${openFiles(program)} files open, ${before} before`);
    const stale = await tazu.invoke('plugin:fs|write', [120], { headers: { rid: String(ids[1]) } });
    assert.deepEqual([stale.status, stale.body], [400, `resource ${ids[1]} not found`]);
  });
});
