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
import { describe, expect, it } from 'vitest';
import type { Annotation } from '../store';
import { annotatedPdfName, buildAnnotatedPdf, hexToRgb } from './annotatedPdf';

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
