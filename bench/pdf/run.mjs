// The PDF view on a long document beside PDF.js's own viewer components, in the same web view
// of the program's test build: ms until page 1 shows its text, peak resident memory of the web
// process, ms from a jump to page 2,000 until that page shows its text, ms from one zoom step
// there until it shows its text at the new size, and the longest stall of the page's main
// thread (gap between animation frames) while scrolling. Prints figures
// and ratios against the goals; asserts nothing.
//
//   npm run bench:pdf -- [--runs N] [--pages N] [--file PDF] [--jump N] [--timeout S]
//                        [--only tazu|pdfjs] [--style CSS] [--settle S] [--script FILE]
//
// --file measures a PDF of your own (a long manual, say) instead of the generated document;
// --jump names the far page (2,000 unless given; the last page where the file is shorter).
// --style adds a style sheet to the page before the file opens, to try a rule without a build.
// --script runs a script in the page before the file opens (to measure or try something); what
// it leaves in window.__taskLog (rows of [start ms, duration ms, ...labels]) is printed beside
// the stalls seen after the jump, and window.__ctxStats (any object) as JSON.
// Needs ./tazu.sh build first. Runs itself under xvfb-run when no display is set.
// PDF_BENCH_VERBOSE=1 also prints when PDF.js's viewer had the file, the document and its pages.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startTazu } from '../../e2e/support/harness.mjs';
import { ensureDisplay, median } from '../common.mjs';
import { makeDocument } from './make-document.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const require = createRequire(import.meta.url);

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    pages: { type: 'string', default: '2415' },
    file: { type: 'string' },
    jump: { type: 'string', default: '2000' },
    timeout: { type: 'string', default: '120' },
    only: { type: 'string' },
    style: { type: 'string' },
    script: { type: 'string' },
    settle: { type: 'string', default: '3' },
  },
});
const runs = Number(options.runs);
const pageCount = Number(options.pages);
let jumpPage = Number(options.jump);
const timeoutMs = Number(options.timeout) * 1000;
const sides = options.only ? [options.only] : ['pdfjs', 'tazu'];
// How long the viewer may work on after page 1 shows, before the jump.
const SETTLE_MS = Number(options.settle) * 1000;

// Against PDF.js's viewer in the same run: the generated document, whose pages are light, must
// leave a clear margin; a real manual of your own at least match it.
const GOALS = options.file
  ? { firstPaint: 1.0, memory: 1.2, jump: 1.0, stallMs: 100, zoomMs: 1000 }
  : { firstPaint: 0.6, memory: 1.2, jump: 0.6, stallMs: 100, zoomMs: 1000 };

ensureDisplay(import.meta.url);

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** The long document, made again only when it is missing or its maker changed. */
function benchDocument() {
  const folder = path.join(top, 'build', 'bench-pdf');
  const maker = fs.readFileSync(path.join(here, 'make-document.mjs'));
  const stamp = createHash('sha256').update(maker).update(String(pageCount)).digest('hex').slice(0, 12);
  const file = path.join(folder, `long-${pageCount}-${stamp}.pdf`);
  if (!fs.existsSync(file)) {
    fs.rmSync(folder, { recursive: true, force: true });
    process.stdout.write(`making ${path.relative(top, file)} ... `);
    const distinct = makeDocument(file, pageCount);
    console.log(`${pageCount} pages (${distinct} distinct), ${(fs.statSync(file).size / 1e6).toFixed(1)} MB`);
  }
  return file;
}

/** Process ids below `root` whose command is WebKit's web process. */
function webProcesses(root) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const below = (pid) => {
    for (let at = parents.get(pid); at; at = parents.get(at)) if (at === root) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && below(pid)).map(([pid]) => pid);
}

function statusKb(pid, field) {
  try {
    const match = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/** Samples the resident memory of the web process every 100 ms; peak() also reads its high-water mark. */
function memorySampler(root) {
  let peak = 0;
  let pids = [];
  const sample = () => {
    pids = webProcesses(root);
    for (const pid of pids) peak = Math.max(peak, statusKb(pid, 'VmRSS'));
  };
  sample();
  const timer = setInterval(sample, 100);
  return {
    /** The high-water mark so far, in MB. */
    peakSoFarMb() {
      sample();
      return Math.max(peak, ...pids.map((pid) => statusKb(pid, 'VmHWM'))) / 1024;
    },
    peakKb() {
      sample();
      for (const pid of pids) peak = Math.max(peak, statusKb(pid, 'VmHWM'));
      return peak;
    },
    stop: () => clearInterval(timer),
    pids: () => pids,
  };
}

const OPEN = {
  // The program's own way: the toolbar's Open button, the dialog (answered from the queue), the file's bytes.
  tazu: `
    const [timeout, reply] = arguments;
    const done = (value) => reply(JSON.stringify(value));
    const bench = window.__pdfBench;
    const open = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open');
    if (!open) return done({ error: 'no Open button' });
    const started = bench.mark();
    open.click();
    bench.waitScroller('tazu', Math.min(timeout, 15000)).then(async (shown) => {
      if (!shown) return done({ started, error: 'no PDF view (.viewer-canvas) appeared' });
      done({ started, painted: await bench.waitPainted('tazu', 1, timeout - (performance.now() - started)) });
    });
  `,
  pdfjs: `
    const [timeout, reply] = arguments;
    const done = (value) => reply(JSON.stringify(value));
    const bench = window.__pdfBench;
    const started = bench.mark();
    let error = null;
    window.__pdfBenchPdfjs.open().catch((e) => { error = String(e && e.stack || e); });
    bench.waitPainted('pdfjs', 1, timeout).then((painted) => done({ started, painted, error }));
  `,
};

const JUMP = `
  const [side, page, timeout, reply] = arguments;
  const done = (value) => reply(JSON.stringify(value));
  const bench = window.__pdfBench;
  const asked = performance.now();
  (async () => {
    while (bench.viewers[side].pageCount() < page || (side === 'pdfjs' && !bench.viewers[side].page(page))) {
      if (performance.now() - asked > timeout) return done({ error: 'page ' + page + ' has no frame' });
      await new Promise((r) => setTimeout(r, 50));
    }
    const waited = performance.now() - asked;
    const at = await bench.jump(side, page);
    if (at === null) return done({ error: 'page ' + page + ' got no frame' });
    const painted = await bench.waitPainted(side, page, timeout);
    done({ waited, at, painted });
  })();
`;

async function measure(side, pdf, run) {
  const result = { side, run };
  const session = await startTazu(`bench-pdf-${side}-${run}`);
  const memory = memorySampler(session.driverProcess.pid);
  const { driver } = session;
  try {
    await driver.manage().setTimeouts({ script: timeoutMs + 60000 });
    await driver.executeScript(fs.readFileSync(path.join(here, 'page', 'probe.js'), 'utf8'));
    if (side === 'pdfjs') {
      await driver.executeScript(fs.readFileSync(path.join(here, 'page', 'pdfjs-viewer.js'), 'utf8'));
      const dist = path.dirname(require.resolve('pdfjs-dist/package.json'));
      const loaded = await driver.executeAsyncScript(
        'const done = arguments[3]; window.__pdfBenchPdfjs.load(arguments[0], arguments[1], arguments[2]).then((v) => done({ version: v }), (e) => done({ error: String(e) }));',
        fs.readFileSync(path.join(dist, 'build', 'pdf.mjs'), 'utf8'),
        fs.readFileSync(path.join(dist, 'web', 'pdf_viewer.mjs'), 'utf8'),
        fs.readFileSync(path.join(dist, 'web', 'pdf_viewer.css'), 'utf8'),
      );
      if (loaded.error) throw new Error(`PDF.js viewer did not load: ${loaded.error}`);
    }
    if (options.style) {
      await driver.executeScript(
        "const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/css' })); document.head.append(sheet);",
        options.style,
      );
    }
    if (options.script) await driver.executeScript(fs.readFileSync(options.script, 'utf8'));
    session.queueDialog({ open: [pdf] });

    // Results come back as JSON text: the driver cannot always take an object back.
    const first = JSON.parse(await driver.executeAsyncScript(OPEN[side], timeoutMs));
    if (first.error) result.error = first.error;
    if (first.painted == null) {
      result.error ??= `page 1 not painted within ${timeoutMs / 1000} s`;
      return result;
    }
    result.firstPaintMs = first.painted - first.started;
    await sleep(SETTLE_MS);
    if (process.env.PDF_BENCH_VERBOSE) {
      console.log(await driver.executeScript('return JSON.stringify(window.__pdfBenchPdfjs && window.__pdfBenchPdfjs.timings)'), first);
    }
    result.loadStallMs = await driver.executeScript('return window.__pdfBench.maxGap()');
    result.loadTaskStallMs = await driver.executeScript('return window.__pdfBench.maxTaskGap()');
    result.peakAfterLoadMb = memory.peakSoFarMb();

    const jump = JSON.parse(await driver.executeAsyncScript(JUMP, side, jumpPage, timeoutMs));
    if (jump.error || jump.painted == null) {
      result.error = jump.error ?? `page ${jumpPage} not painted within ${timeoutMs / 1000} s of the jump`;
    } else {
      result.jumpMs = jump.painted - jump.at;
      result.jumpWaitedMs = jump.waited;
      await session.screenshot(`bench-pdf-${side}-${run}-page-${jumpPage}`);
    }
    result.peakAfterJumpMb = memory.peakSoFarMb();
    if (result.jumpMs != null) {
      await sleep(1000);
      result.zoomMs = JSON.parse(
        await driver.executeAsyncScript(
          'const [side, page, timeout, done] = arguments; window.__pdfBench.zoomStep(side, page, timeout).then((ms) => done(JSON.stringify(ms)));',
          side,
          jumpPage,
          timeoutMs,
        ),
      );
      await driver.executeScript('window.__pdfBench.zoomBack(arguments[0])', side);
    }
    await sleep(1000);
    const scroll = JSON.parse(
      await driver.executeAsyncScript(
      'const [side, done] = arguments; window.__pdfBench.scrollRun(side).then((r) => done(JSON.stringify(r)));',
        side,
      ),
    );
    if (options.script) {
      const seen = JSON.parse(
        await driver.executeScript(
          'return JSON.stringify({ log: window.__taskLog || [], stalls: window.__pdfBench.stalls(), from: arguments[0] })',
          jump.at ?? 0,
        ),
      );
      const rows = [
        ...seen.stalls.filter(([end]) => end >= seen.from).map(([end, gap]) => [end - gap, gap, 'STALL']),
        ...seen.log.filter(([start]) => start >= seen.from),
      ].sort((a, b) => a[0] - b[0]);
      for (const row of rows) console.log(`  ${side} ${row.join('  ')}`);
      const stats = await driver.executeScript('return JSON.stringify(window.__ctxStats || null)');
      if (stats !== 'null') console.log(`  ${side} ${stats}`);
    }
    if (scroll) {
      result.scrollStallMs = scroll.maxGap;
      result.scrollTaskStallMs = scroll.maxTaskGap;
      result.scrollFrames = scroll.frames;
    }
    return result;
  } catch (error) {
    result.error = String(error?.message ?? error);
    return result;
  } finally {
    result.peakRssMb = memory.peakKb() / 1024;
    result.webProcesses = memory.pids().length;
    memory.stop();
    await session.stop();
  }
}

const maximum = (values) => {
  const found = values.filter((v) => typeof v === 'number' && Number.isFinite(v));
  return found.length ? Math.max(...found) : null;
};
const show = (value, unit) => (value == null ? 'n/a' : `${Math.round(value)} ${unit}`);

function report(results) {
  const of = (side) => results.filter((r) => r.side === side);
  const figure = (side, key, pick = median) => pick(of(side).map((r) => r[key]));
  const rows = [
    ['page 1 painted', 'firstPaintMs', 'ms', median, GOALS.firstPaint],
    ['peak web process RSS', 'peakRssMb', 'MB', median, GOALS.memory],
    [`jump to page ${jumpPage} painted`, 'jumpMs', 'ms', median, GOALS.jump],
    ['zoom step there painted', 'zoomMs', 'ms', median, null],
    ['longest stall, scrolling', 'scrollStallMs', 'ms', maximum, null],
    ['  longest main-thread block', 'scrollTaskStallMs', 'ms', maximum, null],
    ['longest stall, loading', 'loadStallMs', 'ms', maximum, null],
    ['  longest main-thread block', 'loadTaskStallMs', 'ms', maximum, null],
  ];
  console.log('');
  console.log(`${'figure'.padEnd(28)}${'PDF.js viewer'.padStart(15)}${'Tazu'.padStart(12)}${'ratio'.padStart(9)}  goal`);
  for (const [label, key, unit, pick, goal] of rows) {
    const base = figure('pdfjs', key, pick);
    const tazu = figure('tazu', key, pick);
    const ratio = base && tazu != null ? tazu / base : null;
    let verdict = '';
    if (goal != null) {
      verdict = `within ${goal.toFixed(1)}x: ${ratio == null ? 'not measured' : ratio <= goal ? 'met' : 'MISSED'}`;
    } else if (key === 'zoomMs') {
      verdict = `at most ${GOALS.zoomMs} ms: ${tazu == null ? 'not measured' : tazu <= GOALS.zoomMs ? 'met' : 'MISSED'}`;
    } else if (key === 'scrollStallMs') {
      verdict = `at most ${GOALS.stallMs} ms: ${tazu == null ? 'not measured' : tazu <= GOALS.stallMs ? 'met' : 'MISSED'}`;
    }
    console.log(
      `${label.padEnd(28)}${show(base, unit).padStart(15)}${show(tazu, unit).padStart(12)}${(ratio == null ? '' : `${ratio.toFixed(2)}x`).padStart(9)}  ${verdict}`,
    );
  }
  console.log('(medians of the runs; stalls are the longest of all runs: a stall is a gap between two');
  console.log(' animation frames, a main-thread block the longest time a 10 ms timer came late)');
}

const pdf = options.file ? path.resolve(options.file) : benchDocument();
if (options.file) {
  const pages = Number(spawnSync('qpdf', ['--show-npages', pdf], { encoding: 'utf8' }).stdout.trim());
  if (pages > 0 && pages < jumpPage) jumpPage = pages;
}
console.log(`PDF view benchmark: ${path.relative(top, pdf)}, ${runs} run(s) per viewer, jump to page ${jumpPage}`);
const results = [];
for (let run = 1; run <= runs; run++) {
  // Alternate which viewer goes first, so that neither always meets a warmer machine.
  const order = run % 2 ? sides : [...sides].reverse();
  for (const side of order) {
    const result = await measure(side, pdf, run);
    results.push(result);
    const figures = [
      `page 1 ${show(result.firstPaintMs, 'ms')}`,
      `peak RSS ${show(result.peakRssMb, 'MB')}`,
      `jump ${show(result.jumpMs, 'ms')}${result.jumpWaitedMs > 50 ? ` (page frame there after ${show(result.jumpWaitedMs, 'ms')})` : ''}`,
      `zoom step ${show(result.zoomMs, 'ms')}`,
      `stall scrolling ${show(result.scrollStallMs, 'ms')} (main thread busy ${show(result.scrollTaskStallMs, 'ms')})`,
      `stall loading ${show(result.loadStallMs, 'ms')} (${show(result.loadTaskStallMs, 'ms')})`,
      `peak RSS after loading ${show(result.peakAfterLoadMb, 'MB')}, after the jump ${show(result.peakAfterJumpMb, 'MB')}`,
    ];
    console.log(`run ${run} ${side.padEnd(5)}: ${figures.join(', ')}${result.error ? `  [${result.error}]` : ''}`);
  }
}
report(results);
