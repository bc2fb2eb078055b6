// Peak memory of the host when a select returns one large BLOB, through the real call
// path of the headless bridge harness (./tazu.sh build first). Each case runs in a fresh
// harness; the figure is the process's high-water mark of resident memory (VmHWM), and
// "gone" when the harness was killed (out of memory) before it answered.
// Usage: node bench/sql-blob.mjs [--baseline FILE] [--save FILE]
//   --save writes the figures as JSON; --baseline prints them beside this run's.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const harnessPath = process.env.TAZU_BRIDGE_HARNESS ?? join(top, 'build/tests/tazu-bridge-harness');

const cases = [
  { name: 'zeroblob(1e5)', query: 'select zeroblob(100000) as b' },
  { name: 'zeroblob(1e7)', query: 'select zeroblob(10000000) as b' },
  { name: 'zeroblob(1e8)', query: 'select zeroblob(100000000) as b' },
  { name: 'zeroblob(1e9)', query: 'select zeroblob(1000000000) as b' },
];

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

function peakMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? NaN) / 1024;
}

async function runCase({ query }) {
  const config = mkdtempSync(join(tmpdir(), 'tazu-bench-blob-'));
  const child = spawn(harnessPath, [], { env: { ...process.env, XDG_CONFIG_HOME: config } });
  const lines = createInterface({ input: child.stdout });
  const waiting = new Map();
  lines.on('line', (line) => {
    const reply = JSON.parse(line);
    waiting.get(reply.id)?.(reply);
  });
  let exited = null;
  const ended = new Promise((done) => child.on('exit', (code, signal) => done((exited = signal ?? code))));
  let next = 1;
  const call = (command, args) =>
    Promise.race([
      new Promise((answer) => {
        const id = next++;
        waiting.set(id, answer);
        child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
      }),
      ended.then((how) => ({ ok: false, error: `harness ended (${how})` })),
    ]);
  try {
    await call('plugin:sql|load', { db: 'sqlite:tazu.db' });
    const started = performance.now();
    const reply = await call('plugin:sql|select', { db: 'sqlite:tazu.db', query });
    const seconds = (performance.now() - started) / 1000;
    const peak = exited === null ? peakMiB(child.pid) : NaN;
    const outcome = reply.ok ? `rows of ${JSON.stringify(reply.body).length} chars` : reply.error;
    return { peak, seconds, outcome };
  } finally {
    child.stdin.end();
    await Promise.race([ended, new Promise((done) => setTimeout(done, 10000))]);
    if (exited === null) child.kill('SIGKILL');
    rmSync(config, { recursive: true, force: true });
  }
}

const baselineFile = option('--baseline');
const baseline = baselineFile ? JSON.parse(readFileSync(baselineFile, 'utf8')) : {};
const results = {};
const pad = (text, width) => String(text).padEnd(width);
const mib = (value) => (typeof value === 'number' && Number.isFinite(value) ? value.toFixed(0) : 'gone');
console.log(`${pad('case', 16)}${pad('peak MiB', 10)}${pad('baseline', 10)}${pad('s', 8)}${pad('baseline', 10)}outcome`);
for (const c of cases) {
  const result = await runCase(c);
  results[c.name] = result;
  const before = baseline[c.name];
  console.log(
    `${pad(c.name, 16)}${pad(mib(result.peak), 10)}${pad(before ? mib(before.peak) : '-', 10)}` +
      `${pad(result.seconds.toFixed(2), 8)}${pad(before ? before.seconds.toFixed(2) : '-', 10)}${result.outcome.slice(0, 70)}` +
      (before ? `  (baseline: ${before.outcome.slice(0, 60)})` : ''),
  );
}
const saveFile = option('--save');
if (saveFile) writeFileSync(saveFile, JSON.stringify(results, null, 2));
