// Bridge calls from the page through the real call path of the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { withTazu } from './support/harness.mjs';

test('a call with a wrong invoke key gets no answer', async (t) => {
  await withTazu(t, async (tazu) => {
    const right = await tazu.invoke('plugin:app|version');
    assert.deepEqual([right.status, right.body], [200, '"0.1.2"']);
    const wrong = await tazu.invoke('plugin:app|version', {}, { key: 'not-the-key', timeout: 1500 });
    assert.deepEqual(wrong, { answered: false });
    const none = await tazu.invoke('plugin:app|version', {}, { key: '', timeout: 1500 });
    assert.deepEqual(none, { answered: false });
  });
});

test('each start makes a new invoke key', async (t) => {
  await withTazu(t, async (tazu) => {
    const first = await tazu.driver.executeScript('return window.__TAZU_BRIDGE__.invokeKey');
    await tazu.restart();
    const second = await tazu.driver.executeScript('return window.__TAZU_BRIDGE__.invokeKey');
    assert.equal(first.length, 20);
    assert.notEqual(first, second);
    assert.deepEqual(await tazu.invoke('plugin:app|version', {}, { key: first, timeout: 1500 }), { answered: false });
  });
});

test('a refused command gets the ACL text', async (t) => {
  await withTazu(t, async (tazu) => {
    const confirm = await tazu.invoke('plugin:dialog|confirm', { message: 'Sure?' });
    assert.deepEqual([confirm.status, confirm.body], [400, 'Command plugin:dialog|confirm not allowed by ACL']);
    const unknown = await tazu.invoke('plugin:shell|open', { path: 'https://example.com' });
    assert.deepEqual([unknown.status, unknown.body], [400, 'Command plugin:shell|open not allowed by ACL']);
    // window.confirm goes to the refused command and answers false; window.alert goes to
    // the granted message dialog.
    assert.equal(await tazu.driver.executeScript("return window.confirm('Sure?')"), false);
    await tazu.driver.executeScript("window.alert('Hello')");
    await tazu.driver.wait(async () => tazu.dialogRequests().length > 0, 5000);
    assert.deepEqual(
      tazu.dialogRequests().map((request) => [request.kind, request.message]),
      [['message', 'Hello']],
    );
  });
});

test('read_file of a path never chosen fails with forbidden path, and works once chosen', async (t) => {
  await withTazu(t, async (tazu) => {
    const file = path.join(tazu.folders.home, 'paper.pdf');
    fs.writeFileSync(file, Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff]));

    const refused = await tazu.invoke('plugin:fs|read_file', { path: file });
    assert.equal(refused.status, 400);
    assert.equal(refused.body, `forbidden path: ${file}`);

    tazu.queueDialog({ open: [file] });
    const chosen = await tazu.invoke('plugin:dialog|open', {
      options: { multiple: false, directory: false, filters: [{ name: 'Documents', extensions: ['pdf'] }] },
    });
    assert.equal(chosen.status, 200);
    assert.equal(JSON.parse(chosen.body), file);
    assert.deepEqual(tazu.dialogRequests().map((request) => [request.kind, request.filters]), [
      ['open', [{ name: 'Documents', extensions: ['pdf'] }]],
    ]);

    const read = await tazu.invoke('plugin:fs|read_file', { path: file });
    assert.equal(read.status, 200);
    assert.deepEqual(read.body, [0x25, 0x50, 0x44, 0x46, 0x00, 0xff]);
  });
});

test('write_file sends its bytes raw and the database lives in the configuration folder', async (t) => {
  await withTazu(t, async (tazu) => {
    const target = path.join(tazu.folders.home, 'notes.md');
    tazu.queueDialog({ save: target });
    const saved = await tazu.invoke('plugin:dialog|save', { options: { defaultPath: 'notes.md' } });
    assert.equal(JSON.parse(saved.body), target);
    const bytes = [...Buffer.from('# Notes\n\u00e9\n')];
    const written = await tazu.invoke('plugin:fs|write_file', bytes, {
      headers: { path: encodeURIComponent(target), options: '{}', 'Tazu-Body-Length': String(bytes.length) },
    });
    assert.equal(written.status, 200, JSON.stringify(written));
    assert.deepEqual([...fs.readFileSync(target)], bytes);
    // A body that is not as long as declared is refused before the write runs.
    for (const declared of ['1000000', '2']) {
      const cut = await tazu.invoke('plugin:fs|write_file', [1, 2, 3], {
        headers: { path: encodeURIComponent(target), options: '{}', 'Tazu-Body-Length': declared },
      });
      assert.equal(cut.status, 411, JSON.stringify(cut));
      assert.deepEqual([...fs.readFileSync(target)], bytes);
    }

    const loaded = await tazu.invoke('plugin:sql|load', { db: 'sqlite:tazu.db' });
    assert.deepEqual([loaded.status, loaded.body], [200, '"sqlite:tazu.db"']);
    assert.ok(fs.existsSync(path.join(tazu.folders.config, 'com.tazu.app', 'tazu.db')));
  });
});
