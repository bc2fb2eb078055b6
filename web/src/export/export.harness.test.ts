// @vitest-environment node
// Both exports against the host's real dialog and file-system bridges.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation } from '../store';
import { showMessageDialog } from '../bridge';
import { startBridgeHarness, type BridgeHarness } from '../test/bridgeHarness';
import { exportAnnotatedPdf, exportNotesMarkdown } from '.';

let harness: BridgeHarness;

/** What the program tells the user goes to the host's message dialog, as the root's helper sends it. */
const tell = async (message: string, options: { title: string; kind: 'info' | 'warning' | 'error' }) => {
  await showMessageDialog(message, options);
};

beforeEach(async () => {
  harness = await startBridgeHarness();
});

afterEach(async () => {
  await harness.stop();
});

const highlight: Annotation = {
  id: '00000000-0000-4000-8000-000000000001',
  filePath: '/docs/Report.PDF',
  page: 1,
  type: 'highlight',
  color: '#E8A547',
  note: 'Schön',
  opacity: 0.5,
  rects: [{ x: 0.1, y: 0.1, width: 0.2, height: 0.05 }],
  selectedText: 'word',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
};

async function onePagePdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.addPage([612, 792]);
  return doc.save();
}

describe('exportAnnotatedPdf', () => {
  it('offers "<name>-annotated.pdf" under the PDF filter and writes the copy where the user chose', async () => {
    const target = join(harness.home, 'out.pdf');
    await harness.queueSave(target);
    await exportAnnotatedPdf(await onePagePdf(), [highlight], 'Report.PDF', { tell });
    expect(await harness.dialogRequests()).toEqual([
      { dialog: 'save', title: '', defaultPath: 'Report-annotated.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    ]);
    const written = readFileSync(target);
    expect(written.subarray(0, 5).toString()).toBe('%PDF-');
    expect((await PDFDocument.load(written)).getPageCount()).toBe(1);
  });

  it.each([
    ['marks', [highlight]],
    ['only marks on pages that do not exist', [{ ...highlight, page: 2 }, { ...highlight, page: 0 }]],
    ['no marks', []],
  ])('opens the dialog with %s, and writes nothing and says nothing when it is cancelled', async (_name, marks) => {
    await harness.queueSave(null);
    await exportAnnotatedPdf(await onePagePdf(), marks, 'Report.pdf', { tell });
    expect((await harness.dialogRequests()).map((r) => r.dialog)).toEqual(['save']);
  });

  it('reports an encrypted document without opening the save dialog', async () => {
    const plain = join(harness.home, 'plain.pdf');
    const locked = join(harness.home, 'locked.pdf');
    writeFileSync(plain, await onePagePdf());
    execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--', plain, locked]);
    await harness.queueMessage(true);
    await expect(exportAnnotatedPdf(readFileSync(locked), [highlight], 'locked.pdf', { tell })).rejects.toThrow(/encrypted/);
    expect(await harness.dialogRequests()).toEqual([
      {
        dialog: 'message',
        title: 'Export failed',
        message: 'Could not export “locked.pdf”: the document is encrypted.',
        kind: 'error',
        okLabel: '',
        cancelLabel: '',
      },
    ]);
  });

  it('reports a damaged document', async () => {
    await harness.queueMessage(true);
    await expect(exportAnnotatedPdf(new TextEncoder().encode('garbage'), [highlight], 'broken.pdf', { tell })).rejects.toThrow();
    const requests = await harness.dialogRequests();
    expect(requests.map((r) => r.dialog)).toEqual(['message']);
    expect(requests[0]).toMatchObject({ message: 'Could not export “broken.pdf”: the document is damaged or not a PDF.' });
  });

  it('reports a write that fails after the user chose a file, naming the file', async () => {
    const target = join(harness.home, 'missing-folder', 'out.pdf');
    await harness.queueSave(target);
    await harness.queueMessage(true);
    await expect(exportAnnotatedPdf(await onePagePdf(), [highlight], 'Report.pdf', { tell })).rejects.toThrow(/No such file/);
    const requests = await harness.dialogRequests();
    expect(requests.map((r) => r.dialog)).toEqual(['save', 'message']);
    expect(requests[1]).toMatchObject({ message: `Could not save “${target}”: no such file or directory.`, kind: 'error' });
    expect(existsSync(target)).toBe(false);
  });
});

describe('exportAnnotatedPdf, refusals and marks left out', () => {
  // Each export, with the name its dialog offers and what a written target holds at its start.
  const exports = [
    {
      name: 'the PDF export',
      run: (data: Uint8Array, open: string) => exportAnnotatedPdf(data, [highlight], 'paper.pdf', { path: open, pageCount: 1, tell }),
      offered: 'paper-annotated.pdf',
      other: 'other.pdf',
      starts: '%PDF-',
    },
    {
      name: 'the Notes export',
      run: (_data: Uint8Array, open: string) => exportNotesMarkdown([highlight], 'paper.pdf', { path: open, tell }),
      offered: 'paper-notes.md',
      other: 'other.md',
      starts: '# paper.pdf',
    },
  ];
  it.each(exports.flatMap((kind) => [
    [kind.name, 'a name of another file', kind.other, kind],
    [kind.name, 'a cancel', null, kind],
  ] as const))('%s refuses the open file as the target, says why, and asks again: then %s', async (_kind, _then, second, kind) => {
    const open = join(harness.home, 'paper.pdf');
    const original = await onePagePdf();
    writeFileSync(open, original);
    await harness.queueSave(open);
    await harness.queueMessage(true);
    const other = second === null ? null : join(harness.home, second);
    await harness.queueSave(other);
    await kind.run(original, open);
    const requests = await harness.dialogRequests();
    expect(requests.map((r) => r.dialog)).toEqual(['save', 'message', 'save']);
    expect(requests[1]).toMatchObject({
      title: 'Choose another name',
      message: `“${open}” is the open document. Choose another name for the annotated copy.`,
      kind: 'warning',
    });
    expect(requests[2]).toMatchObject({ defaultPath: kind.offered });
    expect(readFileSync(open).equals(Buffer.from(original))).toBe(true);
    if (other !== null) expect(readFileSync(other).subarray(0, kind.starts.length).toString()).toBe(kind.starts);
  });

  it('writes the copy without the marks it cannot draw, then says how many it left out', async () => {
    const target = join(harness.home, 'out.pdf');
    await harness.queueSave(target);
    await harness.queueMessage(true);
    const broken: Annotation[] = [
      { ...highlight, id: 'r', type: 'region', region: 'abc' as unknown as Annotation['region'] },
      { ...highlight, id: 's', type: 'draw', stroke: { points: [{ x: 0, y: 0 }, { x: 1, y: 1 }], width: Infinity } },
    ];
    await exportAnnotatedPdf(await onePagePdf(), [broken[0], highlight, broken[1]], 'Report.pdf', { pageCount: 1, tell });
    const requests = await harness.dialogRequests();
    expect(requests.map((r) => r.dialog)).toEqual(['save', 'message']);
    expect(requests[1]).toMatchObject({
      title: 'Export incomplete',
      message: `2 marks were left out of “${target}”: their position or size cannot be drawn.`,
      kind: 'warning',
    });
    expect(readFileSync(target).subarray(0, 5).toString()).toBe('%PDF-');
  });

  it('writes nothing when the library reads another number of pages than the view shows', async () => {
    await harness.queueMessage(true);
    await expect(exportAnnotatedPdf(await onePagePdf(), [highlight], 'Report.pdf', { pageCount: 4, tell })).rejects.toThrow();
    const requests = await harness.dialogRequests();
    expect(requests.map((r) => r.dialog)).toEqual(['message']);
    expect(requests[0]).toMatchObject({ message: 'Could not export “Report.pdf”: the export reads 1 page where the view shows 4.' });
  });
});

describe('exportNotesMarkdown', () => {
  it('writes UTF-8 without a byte-order mark under "<name>-notes.md", the date line from the default locale', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date(2026, 11, 17, 8, 5, 9) });
    const target = join(harness.home, 'notes.md');
    await harness.queueSave(target);
    await exportNotesMarkdown([highlight], 'scan.tiff', { tell });
    vi.useRealTimers();
    expect(await harness.dialogRequests()).toEqual([
      { dialog: 'save', title: '', defaultPath: 'scan-notes.md', filters: [{ name: 'Markdown', extensions: ['md'] }] },
    ]);
    const bytes = readFileSync(target);
    expect([...bytes.subarray(0, 3)]).toEqual([...Buffer.from('# s')]);
    expect(bytes.toString('utf8')).toBe(
      `# scan.tiff\n\n*Exported ${new Date(2026, 11, 17, 8, 5, 9).toLocaleString()}*\n\n## Page 1\n\n**Highlight**\n\n> word\n\nSchön\n\n---\n`,
    );
  });

  it('replaces an existing file whole, and leaves it alone when cancelled', async () => {
    const target = join(harness.home, 'old.md');
    writeFileSync(target, 'x'.repeat(10_000));
    await harness.queueSave(null);
    await exportNotesMarkdown([highlight], 'a.pdf', { tell });
    expect(readFileSync(target, 'utf8')).toBe('x'.repeat(10_000));
    await harness.queueSave(target);
    await exportNotesMarkdown([highlight], 'a.pdf', { tell });
    expect(readFileSync(target, 'utf8')).toMatch(/^# a\.pdf\n[\s\S]*---\n$/);
  });

  it('reports a write into a folder, naming the file', async () => {
    const target = join(harness.home, 'folder.md');
    mkdirSync(target);
    await harness.queueSave(target);
    await harness.queueMessage(true);
    await expect(exportNotesMarkdown([highlight], 'a.pdf', { tell })).rejects.toThrow();
    const requests = await harness.dialogRequests();
    expect(requests.map((r) => r.dialog)).toEqual(['save', 'message']);
    expect(requests[1]).toMatchObject({ message: `Could not save “${target}”: is a directory.` });
  });
});
