// @vitest-environment node
import {
  PDFArray,
  PDFDocument,
  PDFName,
  PDFRawStream,
  StandardFonts,
  concatTransformationMatrix,
  decodePDFRawStream,
  setFillingRgbColor,
  type PDFPage,
} from 'pdf-lib';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { LineCapStyle, PDFDict, rgb } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation, NormRect, Point, Stroke } from '../store';
import { annotatedPdfName, buildAnnotatedPdf, hexToRgb } from './annotatedPdf';
import { mapPoint, pageFrame } from './geometry';
import { PageCountMismatchError } from './report';

describe('hexToRgb', () => {
  it.each([
    ['#E8A547', { r: 0xe8 / 255, g: 0xa5 / 255, b: 0x47 / 255 }],
    ['#e8a547', { r: 0xe8 / 255, g: 0xa5 / 255, b: 0x47 / 255 }],
    ['E8A547', { r: 0xe8 / 255, g: 0xa5 / 255, b: 0x47 / 255 }],
    ['#000000', { r: 0, g: 0, b: 0 }],
    ['#FFFFFF', { r: 1, g: 1, b: 1 }],
    ['#abc', { r: 1, g: 1, b: 0 }],
    ['red', { r: 1, g: 1, b: 0 }],
    ['', { r: 1, g: 1, b: 0 }],
    ['#E8A5477', { r: 1, g: 1, b: 0 }],
    [' #E8A547', { r: 1, g: 1, b: 0 }],
    ['##E8A547', { r: 1, g: 1, b: 0 }],
    ['#GGA547', { r: 1, g: 1, b: 0 }],
  ])('%j', (text, color) => {
    expect(hexToRgb(text)).toEqual(color);
  });
});

describe('annotatedPdfName', () => {
  it.each([
    ['Report.PDF', 'Report-annotated.pdf'],
    ['paper.pdf', 'paper-annotated.pdf'],
    ['a.pdf.pdf', 'a.pdf-annotated.pdf'],
    ['notes', 'notes-annotated.pdf'],
    ['scan.pdfx', 'scan.pdfx-annotated.pdf'],
    ['Über ünd.Pdf', 'Über ünd-annotated.pdf'],
  ])('%s gives %s', (name, expected) => {
    expect(annotatedPdfName(name)).toBe(expected);
  });
});

function mark(page: number, type: Annotation['type'], fields: Partial<Annotation>): Annotation {
  return {
    id: `id-${page}-${type}-${Math.random()}`,
    filePath: '/docs/paper.pdf',
    page,
    type,
    color: '#E8A547',
    note: '',
    opacity: type === 'region' ? 1 : 0.5,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    ...fields,
  };
}

async function sourcePdf(sizes: [number, number][]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const size of sizes) {
    const page = doc.addPage(size);
    // Content that changes the graphics state and leaves it changed.
    page.drawText('Source text', { x: 50, y: 50, size: 12, font });
    page.pushOperators(concatTransformationMatrix(2, 0, 0, 2, 0, 0), setFillingRgbColor(1, 0, 0));
  }
  return doc.save();
}

/** The decoded text of each content stream of the page, in drawing order. */
function contents(page: PDFPage): string[] {
  const { context } = page.doc;
  const entry = context.lookup(page.node.get(PDFName.of('Contents')));
  const refs = entry instanceof PDFArray ? entry.asArray() : [page.node.get(PDFName.of('Contents'))];
  return refs.map((ref) => {
    const stream = context.lookup(ref);
    const bytes = stream instanceof PDFRawStream ? decodePDFRawStream(stream).decode() : (stream as unknown as { getContents(): Uint8Array }).getContents();
    return new TextDecoder('latin1').decode(bytes);
  });
}

const numbers = (text: string) =>
  text
    .trim()
    .split(/\s+/)
    .map((n) => Math.round(Number(n) * 1e6) / 1e6);

/** The marks a content stream draws: each rectangle with its corner and size, each line with its ends. */
function drawn(text: string) {
  const rects = [...text.matchAll(/1 0 0 1 (\S+ \S+) cm\s[\s\S]*?0 0 m\s+0 \S+ l\s+(\S+ \S+) l/g)].map((m) => [
    ...numbers(m[1]),
    ...numbers(m[2]),
  ]);
  const lines = [...text.matchAll(/(\S+ \S+) m\s+(\S+ \S+) l\s+S/g)].map((m) => [...numbers(m[1]), ...numbers(m[2])]);
  const widths = [...text.matchAll(/(\S+) w\b/g)].map((m) => Number(m[1]));
  return { rects, lines, widths };
}

async function copyOf(source: Uint8Array, marks: Annotation[]): Promise<PDFDocument> {
  return PDFDocument.load((await buildAnnotatedPdf(source, marks)).bytes);
}

describe('buildAnnotatedPdf', () => {
  it('draws each mark on its page in list order and skips pages that do not exist', async () => {
    const source = await sourcePdf([
      [612, 792],
      [1000, 500],
      [612, 792],
    ]);
    const marks = [
      mark(1, 'highlight', { rects: [{ x: 0.1, y: 0.2, width: 0.3, height: 0.05 }, { x: 0, y: 0.5, width: 0.5, height: 0.1 }] }),
      mark(0, 'highlight', { rects: [{ x: 0, y: 0, width: 1, height: 1 }] }),
      mark(-1, 'region', { region: { x: 0, y: 0, width: 1, height: 1 } }),
      mark(4, 'draw', { stroke: { points: [{ x: 0, y: 0 }, { x: 1, y: 1 }], width: 0.01 } }),
      mark(2, 'draw', {
        stroke: {
          points: [
            { x: 0, y: 0 },
            { x: 0.5, y: 0.5 },
            { x: 1, y: 0 },
          ],
          width: 0.0014,
        },
      }),
      mark(1, 'region', { region: { x: 0.5, y: 0.5, width: 0.25, height: 0.25 }, opacity: 0.3 }),
      mark(1, 'draw', { stroke: { points: [{ x: 0.2, y: 0.2 }, { x: 0.3, y: 0.3 }], width: 0.0014 } }),
    ];
    const out = await copyOf(source, marks);
    const before = await PDFDocument.load(source);
    expect(out.getPageCount()).toBe(3);

    const [first, second, third] = out.getPages();
    const firstAdded = contents(first).slice(2).join('\n');
    const found = drawn(firstAdded);
    // The highlight's two boxes, then the region, in list order.
    expect(found.rects).toEqual([
      [61.2, 594, 183.6, 39.6],
      [0, 316.8, 306, 79.2],
      [306, 198, 153, 198],
    ]);
    expect(found.lines).toHaveLength(1);
    // On a page 612 wide the smallest brush would be 0.8568 wide: it is drawn 1 wide.
    expect(found.widths.at(-1)).toBe(1);
    // The region is outlined 2 wide, not filled, and not at the mark's opacity.
    const region = firstAdded.split('Q').find((op) => op.includes('306 198 cm'))!;
    expect(region).toMatch(/\b2 w\b/);
    expect(region).toMatch(/\bS\s*$/);
    expect(region).not.toMatch(/\bf\b/);

    // Two segments on the second page, 1000 wide: 0.0014 gives 1.4.
    const second_ = drawn(contents(second).slice(2).join('\n'));
    expect(second_.lines).toEqual([
      [0, 500, 500, 250],
      [500, 250, 1000, 500],
    ]);
    // One stroke: its width is set once for both segments.
    expect(second_.widths).toEqual([1.4]);
    expect(contents(second).join('')).toMatch(/1 J/);

    // A page without marks keeps its content as it was.
    expect(contents(third)).toEqual(contents(before.getPage(2)));
  });

  it('wraps the existing content so its graphics state does not reach the marks', async () => {
    const source = await sourcePdf([[612, 792]]);
    const out = await copyOf(source, [mark(1, 'highlight', { rects: [{ x: 0, y: 0, width: 0.5, height: 0.5 }] })]);
    const streams = contents(out.getPage(0)).map((s) => s.trim());
    expect(streams[0]).toBe('q');
    expect(streams).toContain('Q');
    const restored = streams.indexOf('Q');
    expect(streams.slice(restored + 1).join('\n')).toMatch(/^q\b[\s\S]*\bQ$/);
  });

  it.each([
    ['a highlight without boxes', mark(1, 'highlight', { rects: [] })],
    ['a highlight with no rects at all', mark(1, 'highlight', {})],
    ['a stroke of one point', mark(1, 'draw', { stroke: { points: [{ x: 0.5, y: 0.5 }], width: 0.01 } })],
    ['a drawing without its stroke', mark(1, 'draw', {})],
    ['a region without its box', mark(1, 'region', {})],
    ['a legacy paint mark', mark(1, 'paint', { region: { x: 0, y: 0, width: 1, height: 1 } })],
  ])('%s draws nothing', async (_name, nothing) => {
    const source = await sourcePdf([[612, 792]]);
    const out = await copyOf(source, [nothing]);
    const added = contents(out.getPage(0)).join('\n');
    expect(drawn(added)).toEqual({ rects: [], lines: [], widths: [] });
  });

  it('leaves the bytes it was given untouched, and fails on what it cannot load', async () => {
    const source = await sourcePdf([[612, 792]]);
    const copy = source.slice();
    await buildAnnotatedPdf(source, [mark(1, 'highlight', { rects: [{ x: 0, y: 0, width: 1, height: 1 }] })]);
    expect(source).toEqual(copy);
    await expect(buildAnnotatedPdf(new TextEncoder().encode('not a PDF at all'), [])).rejects.toThrow();
  });
});

// Values as a damaged or hand-edited database hands them over.
const bad = <T>(value: unknown) => value as T;
const GOOD = mark(1, 'highlight', { rects: [{ x: 0.1, y: 0.2, width: 0.3, height: 0.05 }] });
const SQUARE: NormRect = { x: 0.1, y: 0.1, width: 0.1, height: 0.1 };
const LINE: Point[] = [
  { x: 0.1, y: 0.1 },
  { x: 0.2, y: 0.2 },
];

describe('marks whose geometry cannot be drawn', () => {
  it.each([
    ['a region stored as text', mark(1, 'region', { region: bad('abc') })],
    ['a region whose size was stored as 1e999', mark(1, 'region', { region: { ...SQUARE, width: Infinity } })],
    ['a region beyond any number once mapped', mark(1, 'region', { region: { ...SQUARE, x: 1e308 } })],
    ['highlight boxes of another shape', mark(1, 'highlight', { rects: bad({ v: 2, boxes: [] }) })],
    ['a highlight box holding NaN', mark(1, 'highlight', { rects: [SQUARE, { ...SQUARE, y: NaN }] })],
    ['a highlight whose opacity is text', mark(1, 'highlight', { rects: [SQUARE], opacity: bad('abc') })],
    ['stroke points that are a number', mark(1, 'draw', { stroke: bad<Stroke>({ points: 5, width: 0.01 }) })],
    ['a stroke point stored as text', mark(1, 'draw', { stroke: { points: [LINE[0], bad('abc'), LINE[1]], width: 0.01 } })],
    ['a stroke as wide as 1e999', mark(1, 'draw', { stroke: { points: LINE, width: Infinity } })],
    ['a stroke width beyond any number once mapped', mark(1, 'draw', { stroke: { points: LINE, width: 1e308 } })],
    ['a page that is not a number', mark(bad('abc'), 'region', { region: SQUARE })],
  ])('%s is left out and counted, and the other marks are drawn', async (_name, broken) => {
    const source = await sourcePdf([[612, 792]]);
    const { bytes, skipped } = await buildAnnotatedPdf(source, [broken, GOOD, broken]);
    expect(skipped).toBe(2);
    const added = drawn(contents((await PDFDocument.load(bytes)).getPage(0)).join('\n'));
    expect(added).toEqual({ rects: [[61.2, 594, 183.6, 39.6]], lines: [], widths: [0] });
  });

  it('counts nothing for marks that simply have nothing to draw, or stand on pages that do not exist', async () => {
    const source = await sourcePdf([[612, 792]]);
    const nothing = [
      mark(1, 'highlight', { rects: [] }),
      mark(1, 'draw', { stroke: { points: [LINE[0]], width: 0.01 } }),
      mark(1, 'region', {}),
      mark(2, 'region', { region: SQUARE }),
    ];
    expect((await buildAnnotatedPdf(source, nothing)).skipped).toBe(0);
  });

  it('holds an opacity outside 0..1 to the range, as the page shows it', async () => {
    const source = await sourcePdf([[612, 792]]);
    const out = await copyOf(source, [mark(1, 'highlight', { rects: [SQUARE], opacity: 7 })]);
    expect(extGStates(out.getPage(0))).toEqual([{ ca: 1 }]);
  });
});

/** The graphics states in the page's resources, each as its opacity entries. */
function extGStates(page: PDFPage): Record<string, number>[] {
  const { context } = page.doc;
  const resources = context.lookup(page.node.get(PDFName.of('Resources')), PDFDict);
  const states = context.lookupMaybe(resources.get(PDFName.of('ExtGState')), PDFDict);
  if (!states) return [];
  return states.values().map((value) => {
    const dict = context.lookup(value, PDFDict);
    const entries: Record<string, number> = {};
    for (const key of ['ca', 'CA']) {
      const n = dict.get(PDFName.of(key));
      if (n) entries[key] = Number(n.toString());
    }
    return entries;
  });
}

/** A zigzag whose round caps overlap at every joint. */
function zigzag(count: number): Point[] {
  return Array.from({ length: count }, (_, i) => ({ x: 0.1 + (0.8 * i) / count, y: i % 2 ? 0.3 : 0.35 }));
}

describe('strokes', () => {
  it('share one graphics state per opacity on a page, however many segments and marks', async () => {
    const source = await sourcePdf([[612, 792]]);
    const stroke = (opacity: number) => mark(1, 'draw', { opacity, stroke: { points: zigzag(2000), width: 0.004 } });
    const out = await copyOf(source, [stroke(0.5), stroke(0.5), GOOD, stroke(0.92), GOOD]);
    expect(extGStates(out.getPage(0))).toEqual([{ CA: 0.5 }, { ca: 0.5 }, { CA: 0.92 }]);
  });

  it('look as when every segment was drawn with its own line call', async () => {
    const source = await sourcePdf([[612, 792]]);
    const points = zigzag(300);
    const stroke = mark(1, 'draw', { color: '#5B7BA8', opacity: 0.5, stroke: { points, width: 0.01 } });
    const ours = (await buildAnnotatedPdf(source, [stroke])).bytes;

    // The library's own calls, one per segment, each with its own state, as the copy was drawn before.
    const doc = await PDFDocument.load(source);
    const page = doc.getPage(0);
    const frame = pageFrame(page);
    for (let i = 1; i < points.length; i++) {
      page.drawLine({
        start: mapPoint(frame, points[i - 1]),
        end: mapPoint(frame, points[i]),
        thickness: 0.01 * 612,
        color: rgb(0x5b / 255, 0x7b / 255, 0xa8 / 255),
        opacity: 0.5,
        lineCap: LineCapStyle.Round,
      });
    }
    const reference = await doc.save();

    const folder = mkdtempSync(join(tmpdir(), 'tazu-stroke-look-'));
    try {
      const raster = (name: string, bytes: Uint8Array) => {
        writeFileSync(join(folder, `${name}.pdf`), bytes);
        execFileSync('pdftoppm', ['-r', '100', '-singlefile', join(folder, `${name}.pdf`), join(folder, name)]);
        return readFileSync(join(folder, `${name}.ppm`));
      };
      const [a, b] = [raster('ours', ours), raster('reference', reference)];
      expect(a.length).toBe(b.length);
      expect(a.equals(b)).toBe(true);
      // And the joints do show darker: the raster is not that of a single path.
      expect(new Set(a.subarray(20)).size).toBeGreaterThan(2);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

/** Three pages whose MediaBox entries PDF.js reads as US Letter and pdf-lib cannot read at all. */
async function hugeBoxPdf(which: 'every' | 'first'): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < 3; i++) doc.addPage([612, 792]);
  const text = new TextDecoder('latin1').decode(await doc.save({ useObjectStreams: false }));
  // Same length, so the cross-reference table stays right.
  const box = '/MediaBox [ 0 0 612 792 ]';
  const huge = '/MediaBox [0 0 612 1e300]';
  const changed = which === 'every' ? text.replaceAll(box, huge) : text.replace(box, huge);
  return Uint8Array.from(changed, (c) => c.charCodeAt(0));
}

describe('page count', () => {
  // The library says on the console what it could not read.
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    ['every MediaBox written 1e300', 0, 'every' as const],
    ['the first MediaBox written 1e300', 2, 'first' as const],
  ])('%s: the library reads %i of the 3 pages the view shows, and nothing is built', async (_name, found, which) => {
    const source = await hugeBoxPdf(which);
    const error = await buildAnnotatedPdf(source, [GOOD], 3).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PageCountMismatchError);
    expect(error).toMatchObject({ found, shown: 3 });
  });

  it('goes on when the counts agree, or when the view has not counted yet', async () => {
    const source = await sourcePdf([[612, 792], [612, 792], [612, 792]]);
    await expect(buildAnnotatedPdf(source, [GOOD], 3)).resolves.toMatchObject({ skipped: 0 });
    await expect(buildAnnotatedPdf(source, [GOOD], null)).resolves.toMatchObject({ skipped: 0 });
  });
});
