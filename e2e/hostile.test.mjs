// A page that sends hostile requests to the real program: refused with clear errors,
// no crash, no hang, and no process left running after its window closes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { withTazu } from './harness.mjs';

const DB = 'sqlite:tazu.db';
const ENDLESS = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c';

/** Sends a body exactly as the page builds it: `levels` deep `open ... close` around `inner`, inside `before ... after`. */
const nestedScript = `
  const [command, before, open, inner, close, levels, after, done] = arguments;
  const bridge = window.__TAZU_BRIDGE__;
  const body = before + open.repeat(levels) + inner + close.repeat(levels) + after;
  fetch(bridge.endpoint + encodeURIComponent(command), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Tazu-Invoke-Key': bridge.invokeKey, 'Tazu-Callback': '1', 'Tazu-Error': '2' },
    body,
  }).then(async (response) => done({ status: response.status, body: await response.text() }),
          (error) => done({ failed: String(error) }));
`;

/** Starts calls without waiting for them; their outcomes gather in window.__outcomes. */
const fireScript = `
  const [calls] = arguments;
  const bridge = window.__TAZU_BRIDGE__;
  window.__outcomes = window.__outcomes ?? [];
  for (const [command, args] of calls) {
    fetch(bridge.endpoint + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Tazu-Invoke-Key': bridge.invokeKey, 'Tazu-Callback': '1', 'Tazu-Error': '2' },
      body: JSON.stringify(args),
    }).then(async (response) => window.__outcomes.push({ status: response.status, body: await response.text() }));
  }
`;

test('hostile SQL and deeply nested bodies are refused and the program goes on', async (t) => {
  await withTazu(t, async (tazu) => {
    assert.equal((await tazu.invoke('plugin:sql|load', { db: DB })).status, 200);
    const cases = [
      ["select fts3_tokenizer('simple') AS p", [], 'not authorized to use function: fts3_tokenizer', '(code: 1)'],
      ["select fts3_tokenizer('evil', x'4141414141414141')", [], 'not authorized to use function: fts3_tokenizer', '(code: 1)'],
      ['select fts3_tokenizer($1, $2)', ['evil', 'AAAAAAAA'], 'not authorized to use function: fts3_tokenizer', '(code: 1)'],
      ['create virtual table t using fts3(tokenize=evil)', [], 'unknown tokenizer: evil', '(code: 1)'],
      [`ATTACH '${path.join(tazu.folders.home, 'a.db')}' AS x`, [], 'not authorized', '(code: 23)'],
      [`VACUUM INTO '${path.join(tazu.folders.home, 'copy.db')}'`, [], 'authorization denied', '(code: 23)'],
    ];
    for (const [query, values, message, code] of cases) {
      const reply = await tazu.invoke('plugin:sql|select', { db: DB, query, values });
      assert.deepEqual([reply.status, reply.body], [400, `error returned from database: ${code} ${message}`], query);
    }
    assert.ok(!fs.existsSync(path.join(tazu.folders.home, 'a.db')));
    assert.ok(!fs.existsSync(path.join(tazu.folders.home, 'copy.db')));

    const nul = await tazu.invoke('plugin:sql|select', { db: DB, query: 'select 1 as a\u0000', values: [] }, { timeout: 5000 });
    assert.deepEqual([nul.status, nul.body], [400, 'invalid args for command select: query must not contain a NUL character']);

    await tazu.driver.manage().setTimeouts({ script: 20000 });
    const deepValues = await tazu.driver.executeAsyncScript(
      nestedScript, 'plugin:sql|select', `{"db":"${DB}","query":"select $1","values":`, '[', '', ']', 100000, '}');
    assert.deepEqual(deepValues, { status: 400, body: 'invalid args for command select: the payload nests deeper than 64 levels' });
    const deepOptions = await tazu.driver.executeAsyncScript(
      nestedScript, 'plugin:dialog|open', '{"options":', '{"a":', '1', '}', 100000, '}');
    assert.deepEqual(deepOptions, { status: 400, body: 'invalid args for command open: the payload nests deeper than 64 levels' });

    const version = await tazu.invoke('plugin:app|version');
    assert.deepEqual([version.status, version.body], [200, '"0.1.2"']);
    assert.equal((await tazu.invoke('plugin:sql|select', { db: DB, query: 'select 1 as a', values: [] })).body, '[{"a":1}]');
    assert.equal(tazu.exitStatus(), null, 'the program is still running');
    assert.equal(await tazu.closeWindow(), 0);
  });
});

test('endless statements starve nothing, and the program ends when its window closes', async (t) => {
  await withTazu(t, async (tazu) => {
    assert.equal((await tazu.invoke('plugin:sql|load', { db: DB })).status, 200);
    assert.equal((await tazu.invoke('plugin:sql|execute', { db: DB, query: 'CREATE TABLE t(v)', values: [] })).status, 200);
    const select = (query) => ['plugin:sql|select', { db: DB, query, values: [] }];
    await tazu.driver.executeScript(fireScript, [...Array(4)].map(() => select(ENDLESS)));
    await new Promise((resolve) => setTimeout(resolve, 300));
    await tazu.driver.executeScript(fireScript, [...Array(4)].map(() => select('select 1')));

    // Other commands answer while every connection runs an endless statement.
    const version = await tazu.invoke('plugin:app|version', {}, { timeout: 3000 });
    assert.deepEqual([version.status, version.body], [200, '"0.1.2"']);
    const file = path.join(tazu.folders.home, 'x.txt');
    const exists = await tazu.invoke('plugin:fs|exists', { path: file }, { timeout: 3000 });
    assert.deepEqual([exists.status, exists.body], [400, `forbidden path: ${file}`]);

    // The calls waiting for a connection are answered as busy.
    await tazu.driver.wait(async () => (await tazu.driver.executeScript('return window.__outcomes.length')) === 4, 15000);
    assert.deepEqual(await tazu.driver.executeScript('return window.__outcomes'),
      Array(4).fill({ status: 400, body: 'database busy: no connection became free within 5 seconds' }));
    await tazu.screenshot();

    // Closing the window ends the process, its databases closed.
    assert.equal(await tazu.closeWindow(), 0);
    const folder = path.join(tazu.folders.config, 'com.tazu.app');
    assert.ok(fs.existsSync(path.join(folder, 'tazu.db')));
    assert.ok(!fs.existsSync(path.join(folder, 'tazu.db-wal')), 'the last connection removes the log when it closes');
  });
});
