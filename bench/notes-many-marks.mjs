// Many marks on one file: how long the notes pane takes, in the real web view, to paint a
// list that has just arrived and to repaint after a keystroke in the search field, beside
// a floor measured in the same run: as many plain cards built with bare DOM calls.
//
// Run after ./tazu.sh build, under a display:  bench/notes-many-marks.sh [runs] [pdf|none]
import fs from 'node:fs';
import path from 'node:path';
import { Key, By } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from '../e2e/support/fixtures.mjs';
import { startTazu } from '../e2e/support/harness.mjs';
import { DB, openFile, waitForCount, waitForStore } from '../e2e/support/notes.mjs';

const SIZES = [50, 500, 5000];
const RUNS = Number(process.argv[2] ?? 5);
// "pdf": the marks belong to a one-page PDF shown beside the pane, as in use; "none": to a
// file of no known kind, so that the document view is empty and the pane is measured alone.
const KIND = process.argv[3] ?? 'pdf';
const EXTENSION = { pdf: 'pdf', none: 'dat' }[KIND];
if (!EXTENSION) throw new Error(`unknown kind ${KIND}: pdf or none`);
const GOAL_RATIO = 2;
const GOAL_BLOCK_MS = 100;

// Notes and words vary with the mark's number, so that a search keeps some of them.
const SEED = `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO annotations (id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt)
SELECT printf('00000000-0000-4000-%04d-%012d', $2 % 10000, i), $1, 1 + i / 10,
  CASE i % 3 WHEN 0 THEN 'highlight' WHEN 1 THEN 'draw' ELSE 'region' END,
  CASE i % 2 WHEN 0 THEN '#E8A547' ELSE '#7B9AA8' END,
  CASE WHEN i % 5 = 0 THEN '' ELSE 'Note ' || i || ' on the argument of the chapter' || CASE WHEN i % 4 = 0 THEN ', see https://example.org/ref/' || i ELSE '' END END,
  CASE i % 3 WHEN 0 THEN '[{"x":0.1,"y":0.1,"width":0.3,"height":0.02}]' END,
  CASE i % 3 WHEN 0 THEN 'the highlighted words of mark ' || i END,
  CASE i % 3 WHEN 2 THEN '{"x":0.5,"y":0.5,"width":0.2,"height":0.1}' END,
  CASE i % 3 WHEN 1 THEN '{"points":[{"x":0.2,"y":0.2},{"x":0.4,"y":0.3}],"width":0.0028}' END,
  CASE i % 3 WHEN 0 THEN 0.5 WHEN 1 THEN 0.92 ELSE 1 END,
  strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || i || ' seconds'),
  strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || i || ' seconds')
FROM n`;

// In the page: the moment the listing's answer is parsed ("the list's arrival").
const WATCH_LIST = `
  if (!window.__benchFetch) {
    const original = window.fetch;
    window.__benchFetch = original;
    window.fetch = async (...args) => {
      const response = await original(...args);
      if (String(args[0]).endsWith(encodeURIComponent('plugin:sql|select'))) {
        const json = response.json.bind(response);
        response.json = async () => {
          const value = await json();
          window.__benchArrival = performance.now();
          return value;
        };
      }
      return response;
    };
  }
  window.__benchArrival = null;`;

// In the page: resolves with the time just after the first frame painted in which check() holds.
const PAINTED_WHEN = `
  window.__benchPainted = (check) => new Promise((resolve) => {
    const channel = new MessageChannel();
    const frame = () => {
      if (!check()) return requestAnimationFrame(frame);
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    };
    requestAnimationFrame(frame);
  });
  window.__benchHeartbeat = () => {
    const channel = new MessageChannel();
    const beat = { last: performance.now(), longest: 0, on: true };
    channel.port1.onmessage = () => {
      const now = performance.now();
      beat.longest = Math.max(beat.longest, now - beat.last);
      beat.last = now;
      if (beat.on) setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    return beat;
  };`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function sql(tazu, query, values) {
  const reply = await tazu.invoke('plugin:sql|execute', { db: DB, query, values }, { timeout: 60000 });
  if (reply.status !== 200) throw new Error(reply.body);
}

/** Opens the file of `n` marks after an empty one, so that every card is built afresh. */
async function listArrivalToPaint(tazu, emptyFile, file, n) {
  const { driver } = tazu;
  await openFile(tazu, emptyFile, 0);
  await driver.executeScript(WATCH_LIST);
  await driver.executeScript(
    `window.__benchResult = window.__benchPainted(
      () => document.querySelector('.notes-count').textContent === '${n}' && document.querySelector('.notes-list > .note-card') !== null,
    ).then((at) => at - window.__benchArrival);`,
  );
  await openFile(tazu, file, n);
  const ms = await driver.executeAsyncScript('window.__benchResult.then(arguments[0]);');
  // The document view draws its page meanwhile; what follows is measured once it has.
  if (KIND === 'pdf') {
    await driver.wait(
      () => driver.executeScript("const frames = [...document.querySelectorAll('.page-frame')]; return frames.length > 0 && frames.every((f) => f.dataset.state === 'ready');"),
      30000,
      'the page was not drawn',
    );
  }
  await quiet(driver);
  return ms;
}

/** Waits until the page draws its frames on time again (half a second without a frame over 100 ms), for up to 15 s. */
async function quiet(driver) {
  for (let tries = 0; tries < 30; tries++) {
    const longest = await driver.executeAsyncScript(`
      const done = arguments[0];
      const start = performance.now();
      let last = start;
      let longest = 0;
      const frame = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        if (now - start < 500) requestAnimationFrame(frame);
        else done(longest);
      };
      requestAnimationFrame(frame);`);
    if (longest < 100) return;
  }
  console.log('  (the page did not come to rest within 15 s: the next figures include its own work)');
}

/** Builds `n` plain cards like the pane's with bare DOM calls in the pane's place, then takes them away. */
async function floor(driver, n) {
  return driver.executeAsyncScript(
    `const [n, done] = arguments;
    const list = document.querySelector('.notes-list');
    list.style.display = 'none';
    const start = performance.now();
    const bare = document.createElement('div');
    bare.className = 'notes-list';
    for (let i = 1; i <= n; i++) {
      const card = document.createElement('div');
      card.className = 'note-card';
      const meta = document.createElement('div');
      meta.className = 'note-card-meta';
      const dot = document.createElement('span');
      dot.className = 'dot';
      dot.style.background = i % 2 ? '#7B9AA8' : '#E8A547';
      const kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = i % 3 === 0 ? 'Highlight' : i % 3 === 1 ? 'Draw' : 'Region';
      const page = document.createElement('span');
      page.textContent = '· p.' + (1 + Math.floor(i / 10));
      meta.append(dot, kind, page);
      card.append(meta);
      if (i % 3 === 0) {
        const quote = document.createElement('p');
        quote.className = 'note-card-quote';
        quote.textContent = '"the highlighted words of mark ' + i + '"';
        card.append(quote);
      }
      const body = document.createElement('p');
      body.className = 'note-card-body';
      body.textContent = i % 5 === 0 ? 'Click to write a note…' : 'Note ' + i + ' on the argument of the chapter';
      card.append(body);
      bare.append(card);
    }
    list.after(bare);
    window.__benchPainted(() => true).then((at) => {
      bare.remove();
      list.style.display = '';
      done(at - start);
    });`,
    n,
  );
}

/** Types `keys` into the search field; the time from the key press to the pane painted with `expected` as its count. */
async function keystrokeToPaint(driver, keys, expected) {
  await driver.executeScript(
    `const field = document.querySelector('input[placeholder="Search notes…"]');
    const expected = arguments[0];
    window.__benchKey = new Promise((resolve) => {
      field.addEventListener('keydown', (event) => {
        const pressed = performance.now();
        const beat = window.__benchHeartbeat();
        window.__benchPainted(() => document.querySelector('.notes-count').textContent === expected).then((at) => {
          beat.on = false;
          resolve([at - pressed, beat.longest]);
        });
      }, { once: true, capture: true });
    });`,
    expected,
  );
  await driver.findElement(By.css('input[placeholder="Search notes…"]')).sendKeys(keys);
  return driver.executeAsyncScript('window.__benchKey.then(arguments[0]);');
}

/** The floor of a keystroke: a bare input field laid over the toolbar takes a key; the time to its repaint and the longest block. */
async function bareKeystroke(driver) {
  await driver.executeScript(`
    const field = document.createElement('input');
    field.id = 'bench-bare';
    field.style.cssText = 'position: fixed; left: 300px; top: 12px; width: 120px; z-index: 10';
    document.body.append(field);
    window.__benchKey = new Promise((resolve) => {
      field.addEventListener('keydown', () => {
        const pressed = performance.now();
        const beat = window.__benchHeartbeat();
        window.__benchPainted(() => field.value === '7').then((at) => {
          beat.on = false;
          resolve([at - pressed, beat.longest]);
        });
      }, { once: true, capture: true });
    });`);
  await driver.findElement(By.css('#bench-bare')).sendKeys('7');
  const result = await driver.executeAsyncScript('window.__benchKey.then(arguments[0]);');
  await driver.executeScript("document.getElementById('bench-bare').remove()");
  return result;
}

function fmt(ms) {
  return ms.toFixed(1).padStart(8);
}

async function main() {
  const tazu = await startTazu('bench-notes-many-marks');
  try {
    const { driver } = tazu;
    await driver.manage().setTimeouts({ script: 120000 });
    const files = { [`empty.${EXTENSION}`]: samplePdf() };
    for (const n of SIZES) files[`marks-${n}.${EXTENSION}`] = samplePdf();
    const paths = writeFixtures(tazu.folders.home, files);
    await openFile(tazu, paths[`empty.${EXTENSION}`]);
    await waitForStore(tazu);
    for (const n of SIZES) await sql(tazu, SEED, [paths[`marks-${n}.${EXTENSION}`], n]);
    await driver.executeScript(PAINTED_WHEN);

    console.log(`Notes pane with many marks on a ${KIND === 'pdf' ? 'PDF shown beside it' : 'file the document view does not show'}, ${RUNS} runs each, medians in ms (real web view, WebKitGTK)`);
    console.log('                                       ---- key "7" ----------  ---- Backspace --------  - bare field -');
    console.log('   marks list→paint  floor   ratio  →paint    block  (worst)   →paint    block  (worst)   →paint    block');
    const rows = [];
    for (const n of SIZES) {
      const pane = [];
      const bare = [];
      const narrow = [];
      const widen = [];
      const bareKeys = [];
      for (let run = 0; run < RUNS; run++) {
        pane.push(await listArrivalToPaint(tazu, paths[`empty.${EXTENSION}`], paths[`marks-${n}.${EXTENSION}`], n));
        bare.push(await floor(driver, n));
        // "7" keeps the marks whose note or words hold a 7; Backspace brings every card back.
        const kept = Array.from({ length: n }, (_, k) => k + 1).filter((i) => {
          const note = i % 5 === 0 ? '' : `Note ${i} on the argument of the chapter${i % 4 === 0 ? `, see https://example.org/ref/${i}` : ''}`;
          const words = i % 3 === 0 ? `the highlighted words of mark ${i}` : '';
          return note.includes('7') || words.includes('7');
        }).length;
        bareKeys.push(await bareKeystroke(driver));
        narrow.push(await keystrokeToPaint(driver, '7', `${kept} / ${n}`));
        widen.push(await keystrokeToPaint(driver, Key.BACK_SPACE, String(n)));
        await waitForCount(driver, String(n));
      }
      const row = {
        n,
        pane: median(pane),
        floor: median(bare),
        key: median(narrow.map(([ms]) => ms)),
        keyBlock: median(narrow.map(([, block]) => block)),
        keyBlockMax: Math.max(...narrow.map(([, block]) => block)),
        clear: median(widen.map(([ms]) => ms)),
        clearBlock: median(widen.map(([, block]) => block)),
        clearBlockMax: Math.max(...widen.map(([, block]) => block)),
        bareKey: median(bareKeys.map(([ms]) => ms)),
        bareKeyBlock: median(bareKeys.map(([, block]) => block)),
      };
      rows.push(row);
      console.log(
        `${String(n).padStart(8)} ${fmt(row.pane)} ${fmt(row.floor)} ${(row.pane / row.floor).toFixed(2).padStart(6)} ${fmt(row.key)} ${fmt(row.keyBlock)} ${fmt(row.keyBlockMax)} ${fmt(row.clear)} ${fmt(row.clearBlock)} ${fmt(row.clearBlockMax)} ${fmt(row.bareKey)} ${fmt(row.bareKeyBlock)}`,
      );
    }
    const last = rows[rows.length - 1];
    const worstBlock = Math.max(...rows.flatMap((r) => [r.keyBlockMax, r.clearBlockMax]));
    console.log('block: the longest time the page answered nothing after the key, median of the runs and worst run;');
    console.log('bare field: the same key in a bare input over the toolbar, the cost of any repaint of the window.');
    console.log(
      `Goal at ${last.n} marks: list→paint within ${GOAL_RATIO}x the floor (now ${(last.pane / last.floor).toFixed(2)}x); ` +
        `no keystroke blocking the page over ${GOAL_BLOCK_MS} ms (worst ${worstBlock.toFixed(1)} ms).`,
    );
    const out = process.env.BENCH_JSON;
    if (out) fs.writeFileSync(path.resolve(out), JSON.stringify(rows, null, 2));
  } finally {
    await tazu.stop();
  }
}

await main();
