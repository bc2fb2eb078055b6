// Real-world files in the real program: each PDF and TIFF of a corpus folder (bench/corpus.sh
// makes one) is opened through the open dialog, and the time from Ctrl+O until its first page
// or picture is drawn is taken in the page, as is a message in its place. Before each file a
// small file of the other view is opened, so that every file meets a freshly made view. One
// program opens many files in turn; it is started afresh every RESTART_EVERY files, and after
// a file that shows nothing within the time limit.
//
// Usage (under a display; bench/corpus.sh runs it under Xvfb):
//   node bench/corpus.mjs CORPUS_FOLDER [--save FILE] [--baseline FILE] [--only TEXT] [--limit N]
//   node bench/corpus.mjs --report FILE [--baseline FILE]
// --save writes the outcome of every file as JSON; --baseline prints a saved run's figures
// beside this one's, and lists the files whose outcome changed.
import fs from 'node:fs';
import path from 'node:path';
import { samplePdf, samplePng, writeFixtures } from '../e2e/support/fixtures.mjs';
import { startTazu } from '../e2e/support/harness.mjs';
import { ctrl } from '../e2e/support/page.mjs';

const TIME_LIMIT_MS = 60000;
const RESTART_EVERY = 40;
/** What the file bridge reads at most: a larger file never reaches the views. */
const BRIDGE_LIMIT = 256 * 1024 * 1024;

function parseArgs(argv) {
  const args = { folder: null, save: null, baseline: null, only: null, limit: Infinity, report: null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--save') args.save = argv[++i];
    else if (arg === '--baseline') args.baseline = argv[++i];
    else if (arg === '--only') args.only = argv[++i];
    else if (arg === '--limit') args.limit = Number(argv[++i]);
    else if (arg === '--report') args.report = argv[++i];
    else args.folder = arg;
  }
  if (!args.folder && !args.report) throw new Error('usage: node bench/corpus.mjs CORPUS_FOLDER [--save FILE] [--baseline FILE] [--only TEXT] [--limit N] | --report FILE [--baseline FILE]');
  return args;
}

/** The corpus's PDFs and TIFFs, with the group each belongs to (its first folder). */
function corpusFiles(folder) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && /\.(pdf|tiff?)$/i.test(entry.name)) {
        const relative = path.relative(folder, full);
        files.push({ path: full, relative, group: relative.split(path.sep)[0], kind: /\.pdf$/i.test(entry.name) ? 'pdf' : 'tiff', size: fs.statSync(full).size });
      }
    }
  };
  walk(folder);
  // The groups taken in turn, so that a part of a run (--limit, or one stopped early) samples all of them.
  const byGroup = new Map();
  for (const file of files) byGroup.set(file.group, [...(byGroup.get(file.group) ?? []), file]);
  const turns = [];
  for (let i = 0; turns.length < files.length; i++) for (const list of byGroup.values()) if (i < list.length) turns.push(list[i]);
  return turns;
}

// In the page: the time of Ctrl+O, and the first moment the file's view shows its first page,
// its picture or a message in their place.
const WATCH = `
  const [name, kind] = arguments;
  const watch = { start: null, end: null, outcome: null, message: null };
  window.__corpus = watch;
  const onKey = (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'o' && watch.start === null) watch.start = performance.now();
  };
  window.addEventListener('keydown', onKey, true);
  const check = () => {
    if (watch.outcome) return;
    const f = document.querySelector('.viewer-controls .file-name');
    if (!f || f.textContent !== name) return;
    const alert = document.querySelector('.viewer-canvas [role=alert]');
    let outcome = null;
    if (alert) outcome = 'message';
    else if (kind === 'pdf') {
      const frame = document.querySelector('.page-frame[data-state]');
      if (frame && (frame.dataset.state === 'drawn' || frame.dataset.state === 'ready')) outcome = 'shown';
    } else {
      const picture = document.querySelector('.page-frame .image-picture');
      const width = parseFloat(document.querySelector('.page-frame')?.style.width ?? '0');
      if (picture && picture.getAttribute('aria-label') === name && width > 0 && picture.querySelector('canvas')) outcome = 'shown';
    }
    if (!outcome) return;
    watch.end = performance.now();
    watch.outcome = outcome;
    watch.message = alert ? alert.textContent : null;
    observer.disconnect();
    window.removeEventListener('keydown', onKey, true);
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state', 'aria-label', 'style'] });`;

class Runner {
  constructor() {
    this.tazu = null;
    this.opened = 0;
    this.spacers = null;
  }

  async program() {
    if (this.tazu && this.opened < RESTART_EVERY) return this.tazu;
    await this.stop();
    this.tazu = await startTazu('bench-corpus');
    this.opened = 0;
    this.spacers = writeFixtures(this.tazu.folders.home, { 'spacer.png': samplePng(120, 80), 'spacer.pdf': samplePdf('spacer') });
    return this.tazu;
  }

  async stop() {
    if (this.tazu) await this.tazu.stop().catch(() => {});
    this.tazu = null;
  }

  /** Opens `file` with the dialog and waits until `settled` (a script) answers. */
  async openAndWait(filePath, script, args, limitMs) {
    const { driver } = this.tazu;
    this.tazu.queueDialog({ open: [filePath] });
    await ctrl(driver, 'o');
    const started = Date.now();
    while (Date.now() - started < limitMs) {
      if (await driver.executeScript(script, ...args)) return true;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    return false;
  }

  async open(file) {
    const tazu = await this.program();
    this.opened += 1;
    const { driver } = tazu;
    // The other view first, so that this file's view is made afresh.
    const spacer = file.kind === 'pdf' ? this.spacers['spacer.png'] : this.spacers['spacer.pdf'];
    const spacerShown = await this.openAndWait(
      spacer,
      `const f = document.querySelector('.viewer-controls .file-name');
       return !!f && f.textContent === arguments[0] && !!document.querySelector(arguments[1]);`,
      [path.basename(spacer), file.kind === 'pdf' ? '.page-frame .image-picture, .page-frame img' : '.page-frame[data-state=drawn], .page-frame[data-state=ready]'],
      20000,
    );
    if (!spacerShown) {
      await this.stop();
      return this.open(file);
    }
    const name = path.basename(file.path);
    await driver.executeScript(WATCH, name, file.kind);
    const settled = await this.openAndWait(file.path, 'return !!window.__corpus.outcome;', [], TIME_LIMIT_MS);
    const watch = await driver.executeScript('return window.__corpus;').catch(() => null);
    if (!settled || !watch?.outcome) {
      await this.stop();
      return { outcome: 'nothing', ms: null, message: `nothing within ${TIME_LIMIT_MS / 1000} s` };
    }
    return { outcome: watch.outcome, ms: watch.start === null ? null : watch.end - watch.start, message: watch.message };
  }
}

const size = (bytes) => (bytes >= 1048576 ? `${(bytes / 1048576).toFixed(1)} MiB` : `${Math.ceil(bytes / 1024)} KiB`);

const quantile = (values, q) => {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

function summary(rows) {
  const shown = rows.filter((r) => r.outcome === 'shown');
  const times = shown.map((r) => r.ms).filter((ms) => ms !== null);
  return {
    files: rows.length,
    shown: shown.length,
    rate: rows.length ? shown.length / rows.length : 0,
    median: quantile(times, 0.5),
    p90: quantile(times, 0.9),
    max: times.length ? Math.max(...times) : null,
    total: times.reduce((a, b) => a + b, 0),
  };
}

function groups(rows) {
  const by = new Map();
  for (const row of rows) {
    const key = `${row.kind} ${row.group}`;
    if (!by.has(key)) by.set(key, []);
    by.get(key).push(row);
  }
  const keys = [...by.keys()].sort();
  return [...keys.map((key) => [key, by.get(key)]), ['all PDFs', rows.filter((r) => r.kind === 'pdf')], ['all TIFFs', rows.filter((r) => r.kind === 'tiff')], ['all', rows]].filter(([, list]) => list.length);
}

function printTable(rows, baseline) {
  const before = baseline ? new Map(groups(baseline).map(([key, list]) => [key, summary(list)])) : null;
  const ms = (v) => (v === null || v === undefined ? '-' : `${Math.round(v)}`);
  const pct = (v) => `${(100 * v).toFixed(1)} %`;
  const head = ['group', 'files', 'shown', 'open rate', 'page 1 median ms', 'p90 ms', 'max ms'];
  if (before) head.push('before: rate', 'median', 'p90', 'max');
  const table = groups(rows).map(([key, list]) => {
    const s = summary(list);
    const cells = [key, s.files, s.shown, pct(s.rate), ms(s.median), ms(s.p90), ms(s.max)];
    if (before) {
      const b = before.get(key);
      cells.push(b ? pct(b.rate) : '-', ms(b?.median), ms(b?.p90), ms(b?.max));
    }
    return cells;
  });
  const widths = head.map((h, i) => Math.max(h.length, ...table.map((cells) => String(cells[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  console.log(line(head));
  for (const cells of table) console.log(line(cells));
  const failed = rows.filter((r) => r.outcome !== 'shown');
  if (failed.length) {
    console.log(`\nNot shown (${failed.length}):`);
    for (const r of failed) console.log(`  ${r.relative} (${size(r.size)}): ${r.outcome}${r.message ? `: ${r.message}` : ''}`);
  }
  const slowest = rows.filter((r) => r.outcome === 'shown' && r.ms !== null).sort((a, b) => b.ms - a.ms).slice(0, 5);
  if (slowest.length) {
    console.log('\nSlowest to page 1:');
    for (const r of slowest) console.log(`  ${Math.round(r.ms)} ms  ${r.relative} (${size(r.size)})`);
  }
  if (baseline) {
    const then = new Map(baseline.map((r) => [r.relative, r]));
    const changed = rows.filter((r) => then.has(r.relative) && then.get(r.relative).outcome !== r.outcome);
    if (changed.length) {
      console.log(`\nOutcome changed since the baseline (${changed.length}):`);
      for (const r of changed) console.log(`  ${r.relative}: ${then.get(r.relative).outcome} -> ${r.outcome}${r.message ? `: ${r.message}` : ''}`);
    }
  }
}

const args = parseArgs(process.argv.slice(2));
const baseline = args.baseline ? JSON.parse(fs.readFileSync(args.baseline, 'utf8')) : null;
if (args.report) {
  printTable(JSON.parse(fs.readFileSync(args.report, 'utf8')), baseline);
  process.exit(0);
}
let files = corpusFiles(args.folder);
if (args.only) files = files.filter((f) => f.relative.includes(args.only));
files = files.slice(0, args.limit);
const rows = [];
const runner = new Runner();
// Ctrl+C (or SIGTERM) ends the run after the file being opened, and prints what it measured.
let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => (stopping = true));
try {
  for (const [i, file] of files.entries()) {
    if (stopping) break;
    const base = { relative: file.relative, group: file.group, kind: file.kind, size: file.size };
    if (file.size > BRIDGE_LIMIT) {
      rows.push({ ...base, outcome: 'too large', ms: null, message: "over the file bridge's 256 MiB" });
    } else {
      const result = await runner.open(file);
      rows.push({ ...base, ...result });
      console.error(`[${i + 1}/${files.length}] ${file.relative}: ${result.outcome}${result.ms !== null ? ` ${Math.round(result.ms)} ms` : ''}${result.message ? ` (${result.message})` : ''}`);
    }
    // Saved as it goes: a run stopped early still has what it measured (--report prints it).
    if (args.save) fs.writeFileSync(args.save, JSON.stringify(rows, null, 1));
  }
} finally {
  await runner.stop();
}
printTable(rows, baseline);
