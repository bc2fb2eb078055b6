// Annotated PDF export of a 500-page document with 5,000 marks, beside a floor written
// directly with pdf-lib (load, draw the same rectangles and lines, save) without the
// mapping through each page's displayed box and rotation. Then single strokes of 30,000
// and 100,000 points on one page, beside the same floor, which draws each segment with
// the library's own line call (the way the export drew strokes before: its cost grows
// with the square of the points). Prints figures; asserts nothing.
//
//   npm run bench:export [-- runs] [--strokes | --no-strokes]
//
// Each run of each side is a fresh Node process, so peak memory is that side's alone.
// The strokes run once each (the floor alone takes minutes on 100,000 points).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PDFDocument, StandardFonts, degrees, rgb } from 'pdf-lib';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..');
const PAGES = 500;
const MARKS = 5000;
const STROKE_POINTS = 50;
const flags = process.argv.slice(2);
const runs = Number(flags.find((a) => /^\d+$/.test(a)) ?? 3);
const STROKE_SIZES = [30_000, 100_000];

async function sourcePdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < PAGES; i++) {
    const page = doc.addPage([612, 792]);
    for (let line = 0; line < 40; line++) {
      page.drawText(`Page ${i + 1}, line ${line}: the quick brown fox jumps over the lazy dog.`, {
        x: 54,
        y: 740 - line * 17,
        size: 11,
        font,
        color: rgb(0.1, 0.1, 0.1),
      });
    }
    // A few turned pages, as real documents have.
    if (i % 50 === 7) page.setRotation(degrees(90));
  }
  return doc.save();
}

/** A fixed mix, ten marks a page: of every four, two highlights of two lines, a stroke and a region. */
function marks() {
  let seed = 1;
  const random = () => {
    seed = (seed * 16807) % 2147483647;
    return seed / 2147483647;
  };
  const list = [];
  for (let i = 0; i < MARKS; i++) {
    const page = 1 + (i % PAGES);
    const kind = ['highlight', 'highlight', 'draw', 'region'][i % 4];
    const base = { id: `m${i}`, filePath: '/bench.pdf', page, type: kind, color: '#E8A547', note: '', createdAt: '', updatedAt: '' };
    if (kind === 'highlight') {
      const y = random() * 0.9;
      list.push({ ...base, opacity: 0.5, rects: [{ x: 0.1, y, width: 0.6, height: 0.02 }, { x: 0.1, y: y + 0.02, width: 0.3, height: 0.02 }] });
    } else if (kind === 'draw') {
      const x = random() * 0.5;
      const y = random() * 0.8;
      const points = Array.from({ length: STROKE_POINTS }, (_, k) => ({ x: x + k * 0.008, y: y + 0.05 * Math.sin(k / 5) }));
      list.push({ ...base, opacity: 0.92, stroke: { points, width: 0.0028 } });
    } else {
      list.push({ ...base, opacity: 1, region: { x: random() * 0.5, y: random() * 0.5, width: 0.3, height: 0.2 } });
    }
  }
  return list;
}

async function onePagePdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText('One page under a long stroke.', { x: 54, y: 740, size: 11, font });
  return doc.save();
}

/** One freehand stroke of `count` points, wandering over the page as a long scribble does. */
function longStroke(count) {
  const points = Array.from({ length: count }, (_, k) => {
    const t = k / count;
    return { x: 0.1 + 0.8 * t + 0.02 * Math.sin(k / 7), y: 0.5 + 0.35 * Math.sin(t * 40) + 0.01 * Math.cos(k / 3) };
  });
  return [
    { id: 's', filePath: '/bench.pdf', page: 1, type: 'draw', color: '#E8A547', note: '', opacity: 0.5, createdAt: '', updatedAt: '', stroke: { points, width: 0.0028 } },
  ];
}

async function bundleExport(outDir) {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: top,
    build: {
      ssr: path.join(top, 'web/src/export/annotatedPdf.ts'),
      outDir,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { entryFileNames: 'annotatedPdf.mjs', format: 'es' } },
    },
  });
  return path.join(outDir, 'annotatedPdf.mjs');
}

function measure(side, args) {
  const out = execFileSync(process.execPath, ['--expose-gc', path.join(here, 'export-worker.mjs'), side, ...args], {
    encoding: 'utf8',
    cwd: top,
    maxBuffer: 16 * 1024 * 1024,
  });
  return JSON.parse(out.trim().split('\n').at(-1));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tazu-export-bench-'));
// Built inside the project, so that the bundle finds the same pdf-lib as the floor.
const bundleDir = path.join(top, 'node_modules', '.tazu-bench-export');
try {
  const module = await bundleExport(bundleDir);
  const row = (label, { ms, cpuMs, peak }, size) =>
    `  ${label}  ${ms.toFixed(0).padStart(7)} ms (processor ${cpuMs.toFixed(0).padStart(7)} ms)   peak RSS ${mb(peak).padStart(9)}   output ${mb(size)}`;

  if (!flags.includes('--strokes')) {
    const source = path.join(work, 'source.pdf');
    const list = path.join(work, 'marks.json');
    fs.writeFileSync(source, await sourcePdf());
    fs.writeFileSync(list, JSON.stringify(marks()));

    const results = { ours: [], floor: [] };
    for (let i = 0; i < runs; i++) {
      for (const side of ['floor', 'ours']) {
        results[side].push(measure(side, [source, list, path.join(work, `${side}.pdf`), module]));
      }
    }
    const sourceSize = fs.statSync(source).size;
    console.log(`annotated PDF export: ${PAGES} pages, ${MARKS} marks (highlights, ${STROKE_POINTS}-point strokes, regions), ${runs} runs each, medians`);
    const rows = ['floor', 'ours'].map((side) => {
      const ms = median(results[side].map((r) => r.ms));
      const cpuMs = median(results[side].map((r) => r.cpuMs));
      const peak = median(results[side].map((r) => r.peak));
      const size = fs.statSync(path.join(work, `${side}.pdf`)).size;
      return { side, ms, cpuMs, peak, size };
    });
    for (const r of rows) console.log(row(r.side === 'ours' ? 'ours (buildAnnotatedPdf)' : 'floor (pdf-lib direct)  ', r, r.size));
    const [floor, ours] = rows;
    console.log(`  time ours/floor: ${(ours.ms / floor.ms).toFixed(2)}x (goal: within 1.5x)   peak memory ours/floor: ${(ours.peak / floor.peak).toFixed(2)}x`);
    console.log(`  source ${mb(sourceSize)}, exported ${mb(ours.size)} (${(ours.size / sourceSize).toFixed(2)}x the source)`);
  }

  if (!flags.includes('--no-strokes')) {
    const source = path.join(work, 'one-page.pdf');
    fs.writeFileSync(source, await onePagePdf());
    console.log('one stroke on one page, one run each (floor: a line call per segment, as the export drew strokes before)');
    const seen = [];
    for (const count of STROKE_SIZES) {
      const list = path.join(work, `stroke-${count}.json`);
      fs.writeFileSync(list, JSON.stringify(longStroke(count)));
      const results = {};
      for (const side of ['floor', 'ours']) {
        const out = path.join(work, `stroke-${count}-${side}.pdf`);
        results[side] = { ...measure(side, [source, list, out, module]), size: fs.statSync(out).size };
        console.log(row(`${String(count).padStart(7)} points, ${side === 'ours' ? 'ours ' : 'floor'}`, results[side], results[side].size));
      }
      seen.push({ count, ...results });
    }
    if (seen.length === 2) {
      const [a, b] = seen;
      const grow = (side) => (b[side].cpuMs / a[side].cpuMs).toFixed(1);
      console.log(
        `  processor time from ${a.count} to ${b.count} points (x${(b.count / a.count).toFixed(2)}): floor x${grow('floor')}, ours x${grow('ours')} (linear: x${(b.count / a.count).toFixed(1)}, square: x${((b.count / a.count) ** 2).toFixed(1)})`,
      );
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(bundleDir, { recursive: true, force: true });
}
