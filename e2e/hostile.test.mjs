// A page that sends hostile requests to the real program: refused with clear errors,
// no crash, no hang, and no process left running after its window closes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { withTazu } from './harness.mjs';

const DB = 'sqlite:tazu.db';
const ENDLESS = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c';
const BUSY = 'database busy: no connection became free within 5 seconds';
const TOO_DEEP = (command) => `invalid args for command ${command}: the payload nests deeper than 64 levels`;

/** The page's own way to post a call, with the body as text. */
const postScript = `
  window.__post = (command, body) => fetch(window.__TAZU_BRIDGE__.endpoint + encodeURIComponent(command), {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      'Tazu-Invoke-Key': window.__TAZU_BRIDGE__.invokeKey,
      'Tazu-Callback': '1',
      'Tazu-Error': '2',
    },
    body,
  }).then(async (response) => ({ status: response.status, body: await response.text() }));
`;

/** Sends `before`, `levels` times `open`, `inner`, `levels` times `close`, `after`: built in the page. */
const nestedScript = `
  const [command, before, open, inner, close, levels, after, done] = arguments;
  const body = before + open.repeat(levels) + inner + close.repeat(levels) + after;
  window.__post(command, body).then(done, (error) => done({ failed: String(error) }));
`;

/** Starts calls without waiting for them; their outcomes gather in window.__outcomes. */
const fireScript = `
  const [calls] = arguments;
  window.__outcomes = window.__outcomes ?? [];
  for (const [command, args] of calls) {
    window.__post(command, JSON.stringify(args)).then((outcome) => window.__outcomes.push(outcome));
  }
`;

const selectCall = (query, values = []) => ['plugin:sql|select', { db: DB, query, values }];

test('hostile SQL and deeply nested bodies are refused and the program goes on', async (t) => {
  await withTazu(t, async (tazu) => {
    await tazu.driver.executeScript(postScript);
    assert.equal((await tazu.invoke('plugin:sql|load', { db: DB })).status, 200);
    const refused = (name) => `error returned from database: (code: 1) not authorized to use function: ${name}`;
    const outside = (name) => path.join(tazu.folders.home, name);
    const cases = [
      ["select fts3_tokenizer('simple') AS p", [], refused('fts3_tokenizer')],
      ["select fts3_tokenizer('evil', x'4141414141414141')", [], refused('fts3_tokenizer')],
      ['select fts3_tokenizer($1, $2)', ['evil', 'AAAAAAAA'], refused('fts3_tokenizer')],
      ['create virtual table t using fts3(tokenize=evil)', [], 'error returned from database: (code: 1) unknown tokenizer: evil'],
      [`ATTACH '${outside('a.db')}' AS x`, [], 'error returned from database: (code: 23) not authorized'],
      [`VACUUM INTO '${outside('copy.db')}'`, [], 'error returned from database: (code: 23) authorization denied'],
      ['select 1 as a\u0000', [], 'invalid args for command select: query must not contain a NUL character'],
    ];
    for (const [query, values, error] of cases) {
      const reply = await tazu.invoke(...selectCall(query, values), { timeout: 5000 });
      assert.deepEqual([reply.status, reply.body], [400, error], query);
    }
    assert.ok(!fs.existsSync(outside('a.db')));
    assert.ok(!fs.existsSync(outside('copy.db')));

    await tazu.driver.manage().setTimeouts({ script: 20000 });
    const deepValues = await tazu.driver.executeAsyncScript(
      nestedScript,
      'plugin:sql|select',
      `{"db":"${DB}","query":"select $1","values":`,
      '[',
      '',
      ']',
      100000,
      '}',
    );
    assert.deepEqual(deepValues, { status: 400, body: TOO_DEEP('select') });
    const deepOptions = await tazu.driver.executeAsyncScript(
      nestedScript,
      'plugin:dialog|open',
      '{"options":',
      '{"a":',
      '1',
      '}',
      100000,
      '}',
    );
    assert.deepEqual(deepOptions, { status: 400, body: TOO_DEEP('open') });

    const version = await tazu.invoke('plugin:app|version');
    assert.deepEqual([version.status, version.body], [200, '"0.1.2"']);
    assert.equal((await tazu.invoke(...selectCall('select 1 as a'))).body, '[{"a":1}]');
    assert.equal(tazu.exitStatus(), null, 'the program is still running');
    assert.equal(await tazu.closeWindow(), 0);
  });
});

test('endless statements starve nothing, and the program ends when its window closes', async (t) => {
  await withTazu(t, async (tazu) => {
    await tazu.driver.executeScript(postScript);
    assert.equal((await tazu.invoke('plugin:sql|load', { db: DB })).status, 200);
    const created = await tazu.invoke('plugin:sql|execute', { db: DB, query: 'CREATE TABLE t(v)', values: [] });
    assert.equal(created.status, 200);
    // As many endless statements as the pool has connections, then more calls for it.
    await tazu.driver.executeScript(fireScript, [...Array(4)].map(() => selectCall(ENDLESS)));
    await new Promise((resolve) => setTimeout(resolve, 300));
    await tazu.driver.executeScript(fireScript, [...Array(4)].map(() => selectCall('select 1')));

    // Other commands answer meanwhile.
    const version = await tazu.invoke('plugin:app|version', {}, { timeout: 3000 });
    assert.deepEqual([version.status, version.body], [200, '"0.1.2"']);
    const file = path.join(tazu.folders.home, 'x.txt');
    const exists = await tazu.invoke('plugin:fs|exists', { path: file }, { timeout: 3000 });
    assert.deepEqual([exists.status, exists.body], [400, `forbidden path: ${file}`]);

    // The calls waiting for a connection are answered as busy.
    const outcomes = 'return window.__outcomes.length';
    await tazu.driver.wait(async () => (await tazu.driver.executeScript(outcomes)) === 4, 15000);
    assert.deepEqual(await tazu.driver.executeScript('return window.__outcomes'), Array(4).fill({ status: 400, body: BUSY }));
    await tazu.screenshot();

    // Closing the window ends the process, its databases closed.
    assert.equal(await tazu.closeWindow(), 0);
    const folder = path.join(tazu.folders.config, 'com.tazu.app');
    assert.ok(fs.existsSync(path.join(folder, 'tazu.db')));
    assert.ok(!fs.existsSync(path.join(folder, 'tazu.db-wal')), 'the last connection removes the log when it closes');
  });
});

test('a FIFO, a link to /dev/zero and a sparse 2 GB file are refused at once, and the program still ends', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const home = tazu.folders.home;
    const fifo = path.join(home, 'fifo.pdf');
    execFileSync('mkfifo', [fifo]);
    const zero = path.join(home, 'paper.pdf');
    fs.symlinkSync('/dev/zero', zero);
    const sparse = path.join(home, 'sparse.pdf');
    fs.writeFileSync(sparse, '');
    fs.truncateSync(sparse, 2 * 1024 ** 3);
    const cases = [
      [fifo, `not a regular file: ${fifo}`],
      [zero, `not a regular file: ${zero}`],
      [sparse, `file too large: ${sparse} holds 2048 MiB; files up to 256 MiB can be read`],
    ];
    for (const [file, error] of cases) {
      // Chosen in the open dialog as the user would; the page's own read fails at once.
      const asked = tazu.dialogRequests().length;
      tazu.queueDialog({ open: [file] });
      await driver.findElement(By.css('.welcome button')).click();
      await driver.wait(async () => tazu.dialogRequests().length > asked, 10000, 'the open dialog was not asked for');
      const read = await tazu.invoke('plugin:fs|read_file', { path: file }, { timeout: 3000 });
      assert.deepEqual([read.status, read.body], [400, error], file);
    }
    // The page is still there and answers.
    assert.equal(await driver.executeScript("return document.querySelectorAll('.welcome button').length"), 1);
    await tazu.screenshot();
    // Nobody ever wrote into the FIFO: closing the window still ends the process.
    assert.equal(await tazu.closeWindow(), 0);
  });
});
