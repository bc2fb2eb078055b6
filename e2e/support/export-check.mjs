// Checks of exported PDFs with tools that are not ours (qpdf, poppler), and the
// documents and marks the export scenarios use.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PDFDocument, PDFName, StandardFonts, degrees, rgb } from 'pdf-lib';

/**
 * Pages of every kind of frame: unrotated, turned 90, 180 and 270 degrees, a crop box
 * that does not start at 0,0 with and without a turn, and a page without marks. Each
 * page is tinted and carries text, so that marks blend over something.
 */
export const FRAME_PAGES = [
  { name: 'plain', rotate: 0 },
  { name: 'rotate 90', rotate: 90 },
  { name: 'rotate 180', rotate: 180 },
  { name: 'rotate 270', rotate: 270 },
  { name: 'cropped', rotate: 0, crop: [72, 108, 540, 720] },
  { name: 'cropped, rotate 90', rotate: 90, crop: [72, 108, 540, 720] },
  { name: 'cropped, rotate -90 inherited', rotate: -90, crop: [540, 720, 36, 36], inherited: true },
  { name: 'no marks', rotate: 0 },
];

export async function framesPdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const [i, spec] of FRAME_PAGES.entries()) {
    const page = doc.addPage([612, 792]);
    page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: rgb(0.93, 0.95, 0.9) });
    page.drawRectangle({ x: 0, y: 396, width: 612, height: 396, color: rgb(0.85, 0.9, 0.97) });
    for (let line = 0; line < 12; line++) {
      page.drawText(`Page ${i + 1} ${spec.name} line ${line}`, { x: 80, y: 680 - line * 50, size: 14, font, color: rgb(0.2, 0.2, 0.3) });
    }
    if (!spec.inherited) {
      if (spec.crop) page.node.set(PDFName.of('CropBox'), doc.context.obj(spec.crop));
      if (spec.rotate) page.setRotation(degrees(spec.rotate));
    }
  }
  for (const [i, spec] of FRAME_PAGES.entries()) {
    if (spec.inherited) {
      const page = doc.getPage(i);
      // The turn and the crop box come from a node of the page tree between the root and the page.
      const kids = doc.catalog.Pages().Kids();
      const interRef = doc.context.register(
        doc.context.obj({
          Type: 'Pages',
          Parent: doc.catalog.get(PDFName.of('Pages')),
          Kids: [kids.get(i)],
          Count: 1,
          Rotate: spec.rotate,
          CropBox: spec.crop,
        }),
      );
      kids.set(i, interRef);
      page.node.set(PDFName.of('Parent'), interRef);
    }
  }
  return doc.save();
}

/** Marks for each page but the last: a highlight, a three-point stroke and a region, apart from each other. */
export function frameMarks(filePath) {
  const marks = [];
  const at = (i) => `2026-01-01T00:00:${String(i).padStart(2, '0')}.000Z`;
  FRAME_PAGES.slice(0, -1).forEach((_, i) => {
    const page = i + 1;
    const base = { filePath, page, note: '' };
    marks.push({
      ...base,
      id: `h-${page}`,
      type: 'highlight',
      color: '#E8A547',
      opacity: 0.5,
      rects: [{ x: 0.1, y: 0.12, width: 0.3, height: 0.06 }],
      selectedText: 'line',
      createdAt: at(page * 3),
    });
    marks.push({
      ...base,
      id: `d-${page}`,
      type: 'draw',
      color: '#7B9AA8',
      opacity: 0.7,
      stroke: {
        points: [
          { x: 0.55, y: 0.2 },
          { x: 0.9, y: 0.2 },
          { x: 0.9, y: 0.45 },
        ],
        width: 0.011,
      },
      createdAt: at(page * 3 + 1),
    });
    marks.push({
      ...base,
      id: `r-${page}`,
      type: 'region',
      color: '#C97B7B',
      opacity: 1,
      region: { x: 0.2, y: 0.6, width: 0.5, height: 0.25 },
      createdAt: at(page * 3 + 2),
    });
  });
  return marks;
}

const INSERT = `INSERT OR REPLACE INTO annotations
(id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)`;

/** Stores marks through the page's SQL bridge (the store must have opened the database). */
export async function seedMarks(tazu, marks) {
  for (const m of marks) {
    const json = (v) => (v === undefined ? null : JSON.stringify(v));
    const reply = await tazu.invoke('plugin:sql|execute', {
      db: 'sqlite:tazu.db',
      query: INSERT,
      values: [
        m.id,
        m.filePath,
        m.page,
        m.type,
        m.color,
        m.note,
        json(m.rects),
        m.selectedText ?? null,
        json(m.region),
        json(m.stroke),
        m.opacity,
        m.createdAt,
        m.createdAt,
      ],
    });
    assert.equal(reply.status, 200, reply.body);
  }
}

function run(tool, args) {
  return execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

/** qpdf finds no syntax or stream errors (exit status 0, so no warnings either). */
export function qpdfCheck(file) {
  const out = run('qpdf', ['--check', file]);
  assert.match(out, /No syntax or stream encoding errors found/);
}

/** Per page, the size, rotation and boxes as pdfinfo reports them. */
export function pageBoxes(file) {
  const out = run('pdfinfo', ['-box', '-f', '1', '-l', '9999', file]);
  return out
    .split('\n')
    .filter((line) => /^Page\s+\d+\s+(size|rot|MediaBox|CropBox|BleedBox|TrimBox|ArtBox):/.test(line))
    .map((line) => line.replace(/\s+/g, ' ').trim());
}

function readPpm(file) {
  const data = fs.readFileSync(file);
  const header = data.subarray(0, 64).toString('latin1');
  const match = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(header);
  assert.ok(match, `not a PPM: ${file}`);
  const [width, height] = [Number(match[1]), Number(match[2])];
  const pixels = data.subarray(match[0].length);
  return {
    width,
    height,
    at(x, y) {
      const i = (y * width + x) * 3;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

/** The page as displayed: crop box, rotation applied, one pixel per point. */
export function renderPage(file, page, folder) {
  const prefix = path.join(folder, `${path.basename(file, '.pdf')}-p${page}`);
  run('pdftoppm', ['-r', '72', '-cropbox', '-f', String(page), '-l', String(page), '-singlefile', file, prefix]);
  return readPpm(`${prefix}.ppm`);
}

function hexColor(text) {
  return [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
}

export function blend(under, color, opacity) {
  return under.map((c, i) => c * (1 - opacity) + color[i] * opacity);
}

function close(actual, expected, tolerance, what) {
  const off = Math.max(...actual.map((c, i) => Math.abs(c - expected[i])));
  assert.ok(off <= tolerance, `${what}: got rgb(${actual}) where rgb(${expected.map(Math.round)}) was expected`);
}

/**
 * The areas of the displayed page (in pixels) each mark covers, with the pixels that must
 * show it: the centre of a highlight box, the middle of each stroke segment, the middle of
 * a region's left edge (and its centre, which stays unfilled).
 */
function markProbes(mark, width, height) {
  const px = (p) => ({ x: p.x * width, y: p.y * height });
  const color = hexColor(mark.color);
  if (mark.type === 'highlight') {
    return mark.rects.map((r) => ({
      box: [r.x * width, r.y * height, (r.x + r.width) * width, (r.y + r.height) * height],
      probes: [{ at: px({ x: r.x + r.width / 2, y: r.y + r.height / 2 }), color, opacity: mark.opacity }],
    }));
  }
  if (mark.type === 'draw') {
    const half = Math.max(1, mark.stroke.width * width) / 2;
    const points = mark.stroke.points.map(px);
    return points.slice(1).map((end, i) => {
      const start = points[i];
      return {
        box: [Math.min(start.x, end.x) - half, Math.min(start.y, end.y) - half, Math.max(start.x, end.x) + half, Math.max(start.y, end.y) + half],
        probes: [{ at: { x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 }, color, opacity: mark.opacity }],
      };
    });
  }
  const r = mark.region;
  const [x0, y0, x1, y1] = [r.x * width, r.y * height, (r.x + r.width) * width, (r.y + r.height) * height];
  return [
    {
      box: [x0 - 1, y0 - 1, x1 + 1, y1 + 1],
      outline: true,
      probes: [
        { at: { x: x0, y: (y0 + y1) / 2 }, color, opacity: 1, edge: true },
        { at: { x: (x0 + x1) / 2, y: (y0 + y1) / 2 }, unchanged: true },
      ],
    },
  ];
}

/**
 * Renders each marked page of the source and of the export as displayed and checks that
 * every mark shows where the view showed it, in its colour at its opacity, and that the
 * rest of the page is the source's, pixel for pixel. `pages` adds pages without marks,
 * which must render as the source's.
 */
export function checkMarksRendered(source, exported, marks, folder, { margin = 3, pages } = {}) {
  pages ??= [...new Set(marks.map((m) => m.page))].sort((a, b) => a - b);
  const checked = [];
  for (const page of pages) {
    const before = renderPage(source, page, folder);
    const after = renderPage(exported, page, folder);
    assert.deepEqual([after.width, after.height], [before.width, before.height], `page ${page} size`);
    const { width, height } = before;
    const areas = marks.filter((m) => m.page === page).flatMap((m) => markProbes(m, width, height).map((a) => ({ ...a, mark: m })));
    for (const area of areas) {
      for (const probe of area.probes) {
        let x = Math.floor(probe.at.x);
        const y = Math.floor(probe.at.y);
        // A 2-point outline centred on the edge covers the pixels on both sides of it.
        if (probe.edge) x = Math.round(probe.at.x) - 1;
        const what = `page ${page} ${area.mark.type} ${area.mark.id} at ${x},${y}`;
        const under = before.at(x, y);
        if (probe.unchanged) close(after.at(x, y), under, 1, `${what} (inside the outline)`);
        else close(after.at(x, y), blend(under, probe.color, probe.opacity), 3, what);
      }
    }
    const inside = (x, y) =>
      areas.some(({ box: [x0, y0, x1, y1], outline }) => {
        const near = x >= x0 - margin && x <= x1 + margin && y >= y0 - margin && y <= y1 + margin;
        if (!near || !outline) return near;
        return !(x >= x0 + margin && x <= x1 - margin && y >= y0 + margin && y <= y1 - margin);
      });
    let differing = 0;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        if (inside(x + 0.5, y + 0.5)) continue;
        const a = before.at(x, y);
        const b = after.at(x, y);
        if (a.some((c, i) => Math.abs(c - b[i]) > 1)) differing++;
      }
    }
    assert.equal(differing, 0, `page ${page}: ${differing} pixels away from the marks differ from the source`);
    checked.push({ page, width, height, probes: areas.reduce((n, a) => n + a.probes.length, 0) });
  }
  return checked;
}

/** Words on a page with their boxes in points, as pdftotext -bbox reports them (page space, top-left origin). */
export function wordsOnPage(file, page) {
  const html = run('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), file, '-']);
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    xMin: Number(m[1]),
    yMin: Number(m[2]),
    xMax: Number(m[3]),
    yMax: Number(m[4]),
    text: m[5],
  }));
}

/** Distinct words in large type, so that a click lands on one word. */
const GESTURE_LINES = ['alpha bravo charlie', 'delta echo foxtrot', 'golf hotel india', 'juliett kilo lima'];

/**
 * Two pages for marks made by hand: the first turned a quarter (no crop box), the second
 * with a crop box away from 0,0 (not turned).
 */
export const GESTURE_CROP = [100, 150, 560, 700];

export async function gesturePdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 2; i++) {
    const page = doc.addPage([612, 792]);
    page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: rgb(0.97, 0.96, 0.92) });
    GESTURE_LINES.forEach((line, k) => {
      page.drawText(`${line} ${i + 1}`, { x: 130, y: 640 - k * 60, size: 28, font, color: rgb(0.1, 0.1, 0.2) });
    });
  }
  doc.getPage(0).setRotation(degrees(90));
  doc.getPage(1).node.set(PDFName.of('CropBox'), doc.context.obj(GESTURE_CROP));
  return doc.save();
}
