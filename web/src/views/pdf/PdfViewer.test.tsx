import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation } from '../../store';
import { GlobalWorkerOptions, getDocument } from 'pdfjs-dist';
import { PDF_WORKER_URL, PdfViewer, type PdfViewerProps } from './PdfViewer';
import { recordCanvases } from '../../test/fakeCanvas';

// PDF.js needs a real engine; the view's use of it is played by fakes.
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: { workerSrc: '' },
  getDocument: vi.fn(),
  TextLayer: class {
    render() {
      return new Promise(() => {});
    }
    cancel() {}
  },
}));

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A page object whose drawing never ends, unless told. */
function fakePage(n: number) {
  return {
    pageNumber: n,
    rotate: 0,
    getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale, scale, rotation: 0 }),
    render: vi.fn(() => ({ promise: new Promise(() => {}), cancel: vi.fn() })),
    streamTextContent: vi.fn(),
    cleanup: vi.fn(),
  };
}

function fakeDoc(numPages: number) {
  return {
    numPages,
    getPage: vi.fn(async (n: number) => fakePage(n)),
    destroy: vi.fn(async () => {}),
  };
}

interface FakeTask {
  promise: Promise<unknown>;
  destroy: ReturnType<typeof vi.fn>;
  open: (doc: unknown) => void;
  fail: (error: unknown) => void;
}

let tasks: FakeTask[];
let contextOf: ReturnType<typeof recordCanvases>;

beforeEach(() => {
  tasks = [];
  vi.mocked(getDocument).mockImplementation(() => {
    const d = deferred<unknown>();
    const task: FakeTask = { promise: d.promise, destroy: vi.fn(async () => {}), open: d.resolve, fail: d.reject };
    d.promise.catch(() => {});
    tasks.push(task);
    return task as never;
  });
  // A context that takes the ink layer's drawing; the page's own drawing goes through the render stub.
  contextOf = recordCanvases();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  Element.prototype.scrollTo = vi.fn();
  // A view a few pages tall (jsdom lays nothing out): the pages near it are drawn.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(2000);
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const noop = () => {};

function props(over: Partial<PdfViewerProps> = {}): PdfViewerProps {
  return {
    fileData: new Uint8Array([1]),
    fileName: 'a.pdf',
    filePath: '/a.pdf',
    annotations: [] as Annotation[],
    onCreate: async () => {},
    onDelete: noop,
    onAnnotationClick: noop,
    onHoverAnnotation: noop,
    hoveredAnnotationId: null,
    activeAnnotationId: null,
    selectedColor: '#E8A547',
    brushWidth: 0.0028,
    opacity: 0.5,
    tool: 'highlight',
    ...over,
  };
}

/** Lets the view's promises, and the frame after which a new document's pages are filled, go by. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 40));
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** The load of the `n`th file shown (from 0), once the view has started it after its first frame. */
async function load(n: number): Promise<FakeTask> {
  for (let i = 0; i < 100 && tasks.length <= n; i++) {
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 5)));
  }
  return tasks[n];
}

const labels = () => [...document.querySelectorAll('.viewer-controls .label')].map((l) => l.textContent);
const frames = () => document.querySelectorAll('.page-frame').length;
const message = () => document.querySelector('.viewer-message')?.textContent ?? null;

describe('loading', () => {
  it('runs the worker from the fixed file and hands PDF.js a copy of the bytes, with its data folders', async () => {
    expect(GlobalWorkerOptions.workerSrc).toBe('/assets/pdf.worker.min-iDqQPrd3.mjs');
    expect(PDF_WORKER_URL).toBe(GlobalWorkerOptions.workerSrc);
    const bytes = new Uint8Array([37, 80, 68, 70]);
    render(<PdfViewer {...props({ fileData: bytes })} />);
    await load(0);
    const params = vi.mocked(getDocument).mock.calls[0][0] as Record<string, unknown>;
    const data = params.data as Uint8Array;
    expect([...data]).toEqual([37, 80, 68, 70]);
    expect(data.buffer).not.toBe(bytes.buffer);
    expect(params.isEvalSupported).toBe(false);
    for (const key of ['cMapUrl', 'standardFontDataUrl', 'wasmUrl']) expect(params[key]).toMatch(/^http:.*\/assets\/pdfjs\/\w+\/$/);
  });

  it('shows "Loading…" under the file name, then every page with the indicator at 1', async () => {
    render(<PdfViewer {...props()} />);
    expect(labels()).toEqual(['Loading…']);
    expect(document.querySelector('.file-name')!.textContent).toBe('a.pdf');
    (await load(0)).open(fakeDoc(12));
    await settle();
    expect(labels()).toEqual(['1 / 12', '125%']);
    expect(frames()).toBe(12);
    expect(screen.getByRole('button', { name: 'Previous page' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Next page' })).toHaveProperty('disabled', false);
  });

  it('a load superseded before its document opens destroys it and never shows it, nor tells its page count', async () => {
    const onPageCount = vi.fn();
    const second = new Uint8Array([2]);
    const view = render(<PdfViewer {...props({ onPageCount })} />);
    const first = await load(0);
    view.rerender(<PdfViewer {...props({ fileData: second, fileName: 'b.pdf', onPageCount })} />);
    expect(first.destroy).toHaveBeenCalled();
    (await load(1)).open(fakeDoc(2));
    await settle();
    const late = fakeDoc(7);
    first.open(late);
    await settle();
    expect(labels()).toEqual(['1 / 2', '125%']);
    expect(onPageCount.mock.calls).toEqual([[second, 2]]);
  });

  it('starts no load for a file replaced before its view was on screen', async () => {
    const view = render(<PdfViewer {...props()} />);
    view.rerender(<PdfViewer {...props({ fileData: new Uint8Array([2]), fileName: 'b.pdf' })} />);
    (await load(0)).open(fakeDoc(2));
    await settle();
    expect(tasks).toHaveLength(1);
    expect([...(vi.mocked(getDocument).mock.lastCall![0] as { data: Uint8Array }).data]).toEqual([2]);
    expect(labels()).toEqual(['1 / 2', '125%']);
  });

  it("takes the earlier document's pages off the screen while the next one loads", async () => {
    const first = fakeDoc(3);
    const view = render(<PdfViewer {...props()} />);
    (await load(0)).open(first);
    await settle();
    expect(frames()).toBe(3);
    view.rerender(<PdfViewer {...props({ fileData: new Uint8Array([2]), fileName: 'b.pdf', filePath: '/b.pdf' })} />);
    expect(frames()).toBe(0);
    expect(labels()).toEqual(['Loading…']);
    expect(document.querySelector('.file-name')!.textContent).toBe('b.pdf');
    expect(tasks[0].destroy).toHaveBeenCalled();
    (await load(1)).open(fakeDoc(5));
    await settle();
    expect(labels()).toEqual(['1 / 5', '125%']);
  });

  it("shows a new document's frames empty at first, and fills those near the view after that frame", async () => {
    render(<PdfViewer {...props()} />);
    (await load(0)).open(fakeDoc(3));
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    expect([frames(), document.querySelectorAll('.page-frame canvas').length]).toEqual([3, 0]);
    await settle();
    expect(document.querySelectorAll('.page-frame canvas').length).toBeGreaterThan(0);
  });

  it('destroys the document when the view goes away', async () => {
    const view = render(<PdfViewer {...props()} />);
    (await load(0)).open(fakeDoc(1));
    await settle();
    view.unmount();
    expect(tasks[0].destroy).toHaveBeenCalled();
  });
});

describe('long documents', () => {
  it('gives frames only to the pages near the view, and keeps the column at its full length', async () => {
    render(<PdfViewer {...props()} />);
    (await load(0)).open(fakeDoc(5000));
    await settle();
    const numbers = [...document.querySelectorAll('.page-frame')].map((f) => Number(f.getAttribute('data-page-number')));
    // The view (2000 px) and a screen below it reach pages 1 to 5; ten more keep empty frames.
    expect([numbers[0], numbers.at(-1)]).toEqual([1, 15]);
    const canvas = document.querySelector('.viewer-canvas')!;
    const spacer = canvas.lastElementChild as HTMLElement;
    expect(spacer.style.height).toBe(`${(5000 - 15) * 1000}px`);
    expect(labels()[0]).toBe('1 / 5000');
  });

  it('refuses a document of more pages than the view shows, before reading any page', async () => {
    render(<PdfViewer {...props()} />);
    const doc = fakeDoc(100_000);
    (await load(0)).open(doc);
    await settle();
    expect(message()).toBe('This PDF has more than 10,000 pages, more than the view can show.');
    expect(doc.getPage).not.toHaveBeenCalled();
    expect(frames()).toBe(0);
  });
});

describe('documents that cannot be shown', () => {
  it.each([
    ['a password', (t: FakeTask) => t.fail(Object.assign(new Error('No password given'), { name: 'PasswordException' })), 'This PDF is password-protected and cannot be opened.'],
    ['an invalid file', (t: FakeTask) => t.fail(Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' })), 'This file is damaged or is not a PDF.'],
    ['any other failure', (t: FakeTask) => t.fail(new Error('boom')), 'This file is damaged or is not a PDF.'],
    ['no pages', (t: FakeTask) => t.open(fakeDoc(0)), 'This PDF has no pages.'],
    [
      'a first page that cannot be read',
      (t: FakeTask) => t.open({ ...fakeDoc(3), getPage: vi.fn(async () => Promise.reject(new Error('bad page'))) }),
      'This file is damaged or is not a PDF.',
    ],
  ])('%s ends in its message, with no pages of an earlier document', async (_name, end, text) => {
    const view = render(<PdfViewer {...props()} />);
    (await load(0)).open(fakeDoc(4));
    await settle();
    view.rerender(<PdfViewer {...props({ fileData: new Uint8Array([2]), fileName: 'bad.pdf' })} />);
    end(await load(1));
    await settle();
    expect(message()).toBe(text);
    expect(frames()).toBe(0);
    expect(labels()).toEqual([]);

    // The next file opens as usual.
    view.rerender(<PdfViewer {...props({ fileData: new Uint8Array([3]), fileName: 'c.pdf' })} />);
    expect(message()).toBeNull();
    (await load(2)).open(fakeDoc(2));
    await settle();
    expect(labels()).toEqual(['1 / 2', '125%']);
  });
});

describe('zoom and jumps', () => {
  it('steps the zoom within 50 % and 400 % and resets it to 125 %', async () => {
    render(<PdfViewer {...props()} />);
    (await load(0)).open(fakeDoc(1));
    await settle();
    const press = (name: string, times = 1) => {
      for (let i = 0; i < times; i++) fireEvent.click(screen.getByRole('button', { name }));
      return labels()[1];
    };
    expect(press('Zoom out', 5)).toBe('50%');
    expect(press('Zoom in', 20)).toBe('400%');
    expect(press('Reset zoom')).toBe('125%');
    const frame = document.querySelector('.page-frame') as HTMLElement;
    expect([frame.style.width, frame.style.height]).toEqual(['750px', '1000px']);
  });

  it('keeps the document point at the middle of the view there through zoom steps, and the counter on its page', async () => {
    // jsdom scrolls nothing: the area keeps whatever offset it is given.
    const offsets = new WeakMap<Element, number>();
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
      return offsets.get(this) ?? 0;
    });
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'set').mockImplementation(function (this: HTMLElement, value: number) {
      offsets.set(this, value);
    });
    render(<PdfViewer {...props()} />);
    (await load(0)).open(fakeDoc(9));
    await settle();
    const area = document.querySelector('.viewer-canvas') as HTMLElement;
    // Pages of 1000 px; the view (2000 px) from 4500 has its middle halfway down page 6.
    area.scrollTop = 4500;
    fireEvent.scroll(area);
    expect(labels()[0]).toBe('6 / 9');
    const press = (name: string) => {
      fireEvent.click(screen.getByRole('button', { name }));
      return [labels()[1], area.scrollTop, labels()[0]];
    };
    // At 150 % page 6 starts at 6000 and is 1200 px tall: its middle, 6600, at the view's middle.
    expect(press('Zoom in')).toEqual(['150%', 6600 - 1000, '6 / 9']);
    expect(press('Zoom out')).toEqual(['125%', 5500 - 1000, '6 / 9']);
    expect(press('Zoom out')).toEqual(['100%', 4400 - 1000, '6 / 9']);
    expect(press('Reset zoom')).toEqual(['125%', 4500, '6 / 9']);
  });

  it('scrolls to a requested page, again for a new request, but not for an old one after a new document', async () => {
    const data = new Uint8Array([1]);
    const view = render(<PdfViewer {...props({ fileData: data })} />);
    (await load(0)).open(fakeDoc(9));
    await settle();
    const scrollTo = vi.mocked(Element.prototype.scrollTo);
    view.rerender(<PdfViewer {...props({ fileData: data, jumpToPage: 7, jumpKey: 1 })} />);
    expect(scrollTo).toHaveBeenCalledTimes(1);
    // Pages of 1000 px at 125 %, one under the other: page 7 starts at 6000 px.
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 6000 - 24, behavior: 'smooth' });
    view.rerender(<PdfViewer {...props({ fileData: data, jumpToPage: 7, jumpKey: 2 })} />);
    expect(scrollTo).toHaveBeenCalledTimes(2);
    view.rerender(<PdfViewer {...props({ fileData: data, jumpToPage: 99, jumpKey: 3 })} />);
    expect(scrollTo).toHaveBeenCalledTimes(2);

    view.rerender(<PdfViewer {...props({ fileData: new Uint8Array([5]), jumpToPage: 99, jumpKey: 3 })} />);
    (await load(1)).open(fakeDoc(120));
    await settle();
    expect(scrollTo).toHaveBeenCalledTimes(2);
  });
});

describe('drawing again only what changed', () => {
  function ink(id: string, page: number): Annotation {
    return {
      id,
      filePath: '/a.pdf',
      page,
      type: 'draw',
      color: '#9A8BAA',
      note: '',
      opacity: 0.92,
      stroke: { points: [{ x: 0.2, y: 0.2 }, { x: 0.4, y: 0.3 }], width: 0.01 },
      createdAt: '2024-01-01T00:00:00.000Z',
      updatedAt: '2024-01-01T00:00:00.000Z',
    };
  }
  const highlight = (id: string, page: number): Annotation => ({
    ...ink(id, page),
    type: 'highlight',
    stroke: undefined,
    rects: [{ x: 0.1, y: 0.1, width: 0.3, height: 0.02 }],
    selectedText: 'words',
  });

  // Page 1: ink i1 and highlight h1; page 2: ink i2; page 3: nothing.
  const MARKS = [ink('i1', 1), highlight('h1', 1), ink('i2', 2)];
  const reread = () => MARKS.map((m) => structuredClone(m));

  /** The paints of each page's ink layer so far. */
  const paints = () =>
    [...document.querySelectorAll<HTMLCanvasElement>('.paint-canvas')].map((c) => contextOf(c).calls.filter((call) => call.startsWith('clearRect')).length);

  async function shown(over: Partial<PdfViewerProps> = {}) {
    const base = props({ annotations: MARKS, tool: 'erase', ...over });
    const view = render(<PdfViewer {...base} />);
    (await load(0)).open(fakeDoc(3));
    await settle();
    expect(document.querySelectorAll('.paint-canvas')).toHaveLength(3);
    const again = (more: Partial<PdfViewerProps>) => {
      Object.assign(base, more);
      view.rerender(<PdfViewer {...base} />);
    };
    return again;
  }

  it.each([
    ['the same inputs', [0, 0, 0], {}],
    ['the marks read again, unchanged', [0, 0, 0], { annotations: reread() }],
    ['a mark added to page 2', [0, 1, 0], { annotations: [...reread(), ink('i3', 2)] }],
    ['an ink mark on page 2 hovered', [0, 1, 0], { hoveredAnnotationId: 'i2' }],
    ['a highlight on page 1 hovered', [0, 0, 0], { hoveredAnnotationId: 'h1' }],
    ['an ink mark on page 1 made active', [1, 0, 0], { activeAnnotationId: 'i1' }],
    // Page 3 has no ink: its layer, never drawn on, is not cleared either.
    ['another colour', [1, 1, 0], { selectedColor: '#000000' }],
  ])('after %s, repaints the ink layers %j times', async (_case, expected, change) => {
    const again = await shown();
    const before = paints();
    again(change as Partial<PdfViewerProps>);
    expect(paints().map((n, i) => n - before[i])).toEqual(expected);
  });

  it('emphasises a hovered highlight on its page, and repaints an ink layer once its mark is no longer hovered', async () => {
    const again = await shown();
    const emphasised = () => [...document.querySelectorAll('.ann-rect.active')].map((b) => b.closest('.page-frame')!.getAttribute('data-page-number'));
    again({ hoveredAnnotationId: 'h1' });
    expect(emphasised()).toEqual(['1']);
    again({ hoveredAnnotationId: 'i2' });
    expect(emphasised()).toEqual([]);
    const before = paints();
    again({ hoveredAnnotationId: null });
    expect(paints().map((n, i) => n - before[i])).toEqual([0, 1, 0]);
  });

  it('calls the callbacks of the latest render from a page that did not render again', async () => {
    const first = vi.fn();
    const again = await shown({ onDelete: first });
    const latest = vi.fn();
    again({ onDelete: latest });
    fireEvent.click(document.querySelector('.ann-rect')!);
    expect([first.mock.calls.length, latest.mock.calls.map(([m]) => m.id)]).toEqual([0, ['h1']]);
  });
});
