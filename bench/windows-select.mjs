// The 2,000-row select of the store on Windows, under Wine: through the Windows build's
// headless bridge harness (JSON line in, the whole call path, JSON line out), beside the
// same select and JSON encoding in a plain program built with the same cross compiler
// (tazu_bridge_bench.exe --plain-select), both under Wine, in one run. Goal: within 2x.
// Needs ./tazu.sh windows (or build) first. Usage: node bench/windows-select.mjs
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const buildWin = join(top, 'build-win');
const wine = process.env.TAZU_WINE ?? 'wine';
const runs = 50;
const select =
  'SELECT id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt\n' +
  'FROM annotations WHERE filePath = $1 ORDER BY page, createdAt';

const home = mkdtempSync(join(tmpdir(), 'tazu-bench-win-'));
mkdirSync(join(home, 'AppData', 'Roaming'), { recursive: true });
const env = {
  ...process.env,
  WINEPREFIX: join(buildWin, 'wine'),
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
  TAZU_TEST_HOME: `Z:${home}`,
};
const median = (sorted) => sorted[Math.floor(sorted.length / 2)];

try {
  // The plain program fills the database in the profile's roaming folder and times the plain select.
  const plain = JSON.parse(
    execFileSync(wine, [join(buildWin, 'bench', 'tazu_bridge_bench.exe'), '--plain-select'], { env, encoding: 'utf8' }),
  );

  const child = spawn(wine, [join(buildWin, 'tests', 'tazu-bridge-harness.exe')], { env });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const reply = JSON.parse(line);
    waiting.get(reply.id)?.(reply);
    waiting.delete(reply.id);
  });
  let nextId = 1;
  const call = (command, args) =>
    new Promise((resolveReply, reject) => {
      const id = nextId++;
      waiting.set(id, (reply) => (reply.ok ? resolveReply(reply.body) : reject(new Error(reply.error))));
      child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  await call('plugin:sql|load', { db: 'sqlite:tazu.db' });
  const args = { db: 'sqlite:tazu.db', query: select, values: ['/home/user/Documents/paper.pdf'] };
  let rows = 0;
  for (let i = 0; i < 5; i++) rows = (await call('plugin:sql|select', args)).length;
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    await call('plugin:sql|select', args);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  child.stdin.end();
  await new Promise((done) => child.on('exit', done));
  times.sort((a, b) => a - b);

  const harnessMs = median(times);
  console.log(`select ${rows} annotation rows on Windows (Wine), median of ${runs} runs`);
  console.log(`  through the harness  ${harnessMs.toFixed(3).padStart(8)} ms  (min ${times[0].toFixed(3)}, max ${times.at(-1).toFixed(3)})`);
  console.log(`  plain C++            ${plain.plainMs.toFixed(3).padStart(8)} ms  (${plain.bytes} bytes of JSON)`);
  console.log(`  ratio                ${(harnessMs / plain.plainMs).toFixed(2).padStart(8)} x   (goal: within 2x)`);
} finally {
  rmSync(home, { recursive: true, force: true });
}
