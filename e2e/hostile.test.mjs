// A page that sends hostile requests to the real program: refused with clear errors,
// no crash, no hang, and no process left running after its window closes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { encryptedNoisyPdf, hiddenContentPdf } from '../fixtures/hostile-files.mjs';
import { samplePdf, writeFixtures } from './support/fixtures.mjs';
import { withTazu } from './support/harness.mjs';
import { markRecord, select, sql, storeMarks, useTheme, waitForCount, waitForStore } from './support/notes.mjs';
import { painted } from './support/page.mjs';
import { webProcesses } from './support/outside.mjs';
import { chooseTool, drag, openFile, openPdf, textPdf } from './support/pdf-view.mjs';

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
      // The user is told why, in the program's message dialog.
      await driver.wait(
        async () => tazu.dialogRequests().some((r) => r.kind === 'message' && r.message === `${path.basename(file)} could not be opened: ${error}.`),
        10000,
        `no message said why ${file} could not be opened`,
      );
    }
    // The page is still there and answers.
    assert.equal(await driver.executeScript("return document.querySelectorAll('.welcome button').length"), 1);
    await tazu.screenshot();
    // Nobody ever wrote into the FIFO: closing the window still ends the process.
    assert.equal(await tazu.closeWindow(), 0);
  });
});

// Stored records and databases this version cannot use.

/** A local web server that records every request it gets. */
async function beaconServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.end('x');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { requests, url: (name) => `http://127.0.0.1:${server.address().port}/${name}`, close: () => server.close() };
}

/** The messages the program showed, as [text, kind]. */
const messages = (tazu) => tazu.dialogRequests().filter((r) => r.kind === 'message').map((r) => [r.message, r.messageKind]);

async function waitForMessages(tazu, count) {
  await tazu.driver.wait(async () => messages(tazu).length >= count, 15000, `${count} messages were not shown`);
  return messages(tazu);
}

test('stored marks of the wrong shape or with a colour that names an address: the rest show, one message counts them, nothing is fetched', async (t) => {
  const beacon = await beaconServer();
  t.after(() => beacon.close());
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const { 'paper.pdf': pdf } = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
    await openPdf(tazu, pdf);
    await waitForStore(tazu);
    const good = [
      markRecord(pdf, 'highlight', { color: `url(${beacon.url('highlight')})`, note: 'kept' }),
      markRecord(pdf, 'region', { color: `#fff url(${beacon.url('region')})` }),
      markRecord(pdf, 'draw', { color: `url(${beacon.url('ink')})` }),
    ];
    const bad = [
      markRecord(pdf, 'highlight', { rects: { v: 2, boxes: [] } }),
      markRecord(pdf, 'draw', { stroke: { points: 5, width: 0.0028 } }),
      markRecord(pdf, 'region', { note: 'a blob' }),
      markRecord(pdf, 'region'),
    ];
    await storeMarks(tazu, [...good, ...bad]);
    await sql(tazu, "UPDATE annotations SET note = CAST(note AS BLOB) WHERE id = $1", [bad[2].id]);
    await sql(tazu, "UPDATE annotations SET region = '{not json' WHERE id = $1", [bad[3].id]);
    const stored = await select(tazu, 'SELECT * FROM annotations ORDER BY id');

    await openPdf(tazu, pdf);
    await waitForCount(driver, '3');
    assert.deepEqual(await waitForMessages(tazu, 1), [['4 marks of this file could not be read', 'warning']]);
    await driver.wait(
      async () => driver.executeScript("return document.querySelectorAll('.ann-rect').length === 1 && document.querySelectorAll('.ann-region').length === 1"),
      10000,
      'the good marks were not drawn',
    );
    // A mark made now is stored and shown beside them; the unreadable rows stay as they were.
    await chooseTool(driver, 'region');
    await drag(driver, 1, [{ x: 0.2, y: 0.5 }, { x: 0.4, y: 0.6 }]);
    await waitForCount(driver, '4');
    const after = await select(tazu, 'SELECT * FROM annotations WHERE id IN (' + bad.map((_, i) => `$${i + 1}`).join(', ') + ') ORDER BY id', bad.map((m) => m.id));
    assert.deepEqual(after, stored.filter((row) => bad.some((m) => m.id === row.id)));
    assert.equal(messages(tazu).length, 1, 'the count is said once for the opening');

    // Nothing asked the server, and the page cannot reach it on its own either.
    await painted(driver);
    await tazu.screenshot('stored-marks-of-the-wrong-shape-light');
    await useTheme(driver, 'dark');
    await tazu.screenshot('stored-marks-of-the-wrong-shape-dark');
    await driver.manage().setTimeouts({ script: 10000 });
    const fetched = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(() => done('answered'), (error) => done('refused: ' + error.name));`,
      beacon.url('fetch'),
    );
    assert.match(fetched, /^refused/);
    assert.deepEqual(beacon.requests, []);
  });
});

test('a database that cannot be used says so once and why, shows no mark it did not keep, and stays as it was', async (t) => {
  const cases = [
    {
      name: 'garbage',
      make: (file) => fs.writeFileSync(file, 'not a database '.repeat(300)),
      message: 'Marks cannot be kept: the annotation database file is not a database.',
    },
    {
      name: 'newer',
      make: (file) =>
        execFileSync('sqlite3', [file], {
          input:
            "CREATE TABLE annotations (id TEXT PRIMARY KEY, filePath TEXT NOT NULL, page INTEGER NOT NULL, type TEXT, color TEXT, note TEXT, rects TEXT, selectedText TEXT, region TEXT, stroke TEXT, createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL, layer TEXT);\n" +
            "INSERT INTO annotations (id, filePath, page, type, createdAt, updatedAt) VALUES ('p', '/x.pdf', 1, 'paint', 'a', 'a');\n" +
            'PRAGMA user_version = 7;\n',
        }),
      message: 'Marks cannot be kept: the annotation database was written by a newer version of Tazu and is left as it is.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await withTazu(t, async (tazu) => {
        const { driver } = tazu;
        const folder = path.join(tazu.folders.config, 'com.tazu.app');
        fs.mkdirSync(folder, { recursive: true });
        const file = path.join(folder, 'tazu.db');
        c.make(file);
        const before = fs.readFileSync(file);
        const { 'paper.pdf': pdf } = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });

        await openPdf(tazu, pdf);
        await chooseTool(driver, 'region');
        await drag(driver, 1, [{ x: 0.2, y: 0.5 }, { x: 0.4, y: 0.6 }]);
        await drag(driver, 1, [{ x: 0.5, y: 0.5 }, { x: 0.7, y: 0.6 }]);
        assert.deepEqual(await waitForMessages(tazu, 1), [[c.message, 'error']]);
        await painted(driver);
        assert.equal(await driver.executeScript("return document.querySelectorAll('.ann-region').length"), 0);
        assert.equal(await driver.executeScript("return document.querySelector('.notes-count').textContent"), '0');
        assert.equal(messages(tazu).length, 1);
        await tazu.screenshot();
        assert.equal(await tazu.closeWindow(), 0);
        assert.deepEqual(fs.readFileSync(file), before);
      });
    });
  }
});

test('a 10 MB unbroken note shows the start of its text on its card, and the page goes on answering', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const { 'paper.pdf': pdf } = writeFixtures(tazu.folders.home, { 'paper.pdf': samplePdf() });
    await openPdf(tazu, pdf);
    await waitForStore(tazu);
    const mark = markRecord(pdf, 'region');
    await storeMarks(tazu, [mark]);
    // Made inside the database, so that only the program carries the 10 MB.
    await sql(tazu, "UPDATE annotations SET note = replace(hex(zeroblob(5000000)), '0', 'x') || ' https://example.org/end' WHERE id = $1", [mark.id]);

    await openPdf(tazu, pdf);
    await waitForCount(driver, '1');
    const shown = await driver.executeScript(
      "const body = document.querySelector('.note-card-body'); return { length: body.textContent.length, end: body.textContent.slice(-3), links: body.querySelectorAll('a').length };",
    );
    assert.deepEqual(shown, { length: 10_001, end: 'xx…', links: 0 });
    await painted(driver);
    await tazu.screenshot();
  });
});

test('a gigabyte of page content, however it is hidden, says on its page that it is too large to draw, and the web process lives on', async (t) => {
  // LZW, RunLength, /F before /Filter, a filter kept in an object stream, a zlib header
  // that zlib refuses, an image subtype on the page's content, RC4 and AES-256 with an
  // empty password, eight content streams of 128 MB each, as objects or written in place, a
  // stream ended by `endstrea`, a length written `1-234` (Flate under Flate), and a predictor's
  // 268 MB rows.
  const tricks = ['lzw', 'runlength', 'f-key', 'packed-filter', 'window-8', 'image-subtype', 'rc4', 'aes256', 'split', 'in-place', 'short-end', 'minus-length', 'predictor'];
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const dir = tazu.folders.home;
    fs.writeFileSync(`${dir}/good.pdf`, await textPdf({ pages: 2 }));
    const [webProcess] = webProcesses(tazu);
    for (const trick of tricks) {
      const file = `${dir}/hidden-${trick}.pdf`;
      fs.writeFileSync(file, await hiddenContentPdf(trick));
      await openFile(tazu, file);
      // A page still drawing after 5 s first says it is shown in part; its text, read next, ends
      // at the bound too.
      const note = "return document.querySelector('.page-frame .page-note')?.textContent ?? null";
      await driver.wait(async () => (await driver.executeScript(note)) === 'This page is too large to draw.', 120000, `${trick}: no note that the page is too large`);
      if (trick === 'aes256') {
        await painted(driver);
        await tazu.screenshot('hidden-gigabyte-message');
      }
      fs.rmSync(file);
      // The program goes on: the next PDF shows its first page.
      await openPdf(tazu, `${dir}/good.pdf`);
    }
    // Encrypted pages of content that barely compresses show.
    for (const kind of ['aes128', 'aes256']) {
      const file = `${dir}/noisy-${kind}.pdf`;
      fs.writeFileSync(file, encryptedNoisyPdf(kind, 400_000));
      await openPdf(tazu, file);
    }
    assert.deepEqual(webProcesses(tazu), [webProcess], 'the web process lived through every file');
  });
});
