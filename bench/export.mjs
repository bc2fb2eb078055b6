// Annotated PDF export of a 500-page document with 5,000 marks, beside a floor written
// directly with pdf-lib (load, draw the same rectangles and lines, save) without the
// mapping through each page's displayed box and rotation. Prints figures; asserts nothing.
//
//   npm run bench:export [-- runs]
//
// Each run of each side is a fresh Node process, so peak memory is that side's alone.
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
const runs = Number(process.argv[2] ?? 3);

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
  });
  return JSON.parse(out.trim().split('\n').at(-1));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tazu-export-bench-'));
// Built inside the project, so that the bundle finds the same pdf-lib as the floor.
const bundleDir = path.join(top, 'node_modules', '.tazu-bench-export');
try {
  const source = path.join(work, 'source.pdf');
  const list = path.join(work, 'marks.json');
  fs.writeFileSync(source, await sourcePdf());
  fs.writeFileSync(list, JSON.stringify(marks()));
  const module = await bundleExport(bundleDir);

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
    const peak = median(results[side].map((r) => r.peak));
    const size = fs.statSync(path.join(work, `${side}.pdf`)).size;
    return { side, ms, peak, size };
  });
  for (const { side, ms, peak, size } of rows) {
    const label = side === 'ours' ? 'ours (buildAnnotatedPdf)' : 'floor (pdf-lib direct)  ';
    console.log(`  ${label}  ${ms.toFixed(0).padStart(6)} ms   peak RSS ${mb(peak).padStart(9)}   output ${mb(size)}`);
  }
  const [floor, ours] = rows;
  console.log(`  time ours/floor: ${(ours.ms / floor.ms).toFixed(2)}x (goal: within 1.5x)   peak memory ours/floor: ${(ours.peak / floor.peak).toFixed(2)}x`);
  console.log(`  source ${mb(sourceSize)}, exported ${mb(ours.size)} (${(ours.size / sourceSize).toFixed(2)}x the source)`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(bundleDir, { recursive: true, force: true });
}
