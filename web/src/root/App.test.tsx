import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { readFileBytes, showMessageDialog, showOpenDialog } from '../bridge';
import { exportAnnotatedPdf, exportNotesMarkdown } from '../export';
import type { NotesPanelProps } from '../notes';
import { deleteAnnotation, listAnnotations, saveAnnotation, unreadableCount, type Annotation } from '../store';
import type { ImageViewerProps, PdfViewerProps } from '../views';
import { App } from './App';
import { tell } from './tell';

// The children record what App hands them, and how often they were mounted.
const seen = vi.hoisted(() => ({
  pdf: null as PdfViewerProps | null,
  image: null as ImageViewerProps | null,
  notes: null as NotesPanelProps | null,
  mounts: { pdf: 0, image: 0 },
  /** A part that throws while it draws, as a view or the pane would on a fault. */
  failing: null as 'image' | 'notes' | null,
}));

vi.mock('../views', async () => {
  const { useEffect } = await import('react');
  return {
    PdfViewer(props: PdfViewerProps) {
      seen.pdf = props;
      useEffect(() => {
        seen.mounts.pdf++;
      }, []);
      return <div data-testid="pdf-view">{props.fileName}</div>;
    },
    ImageViewer(props: ImageViewerProps) {
      if (seen.failing === 'image') throw new Error('drawImage: the source has no pixels');
      seen.image = props;
      useEffect(() => {
        seen.mounts.image++;
      }, []);
      return <div data-testid="image-view">{props.fileName}</div>;
    },
  };
});

vi.mock('../notes', () => ({
  NotesPanel(props: NotesPanelProps) {
    if (seen.failing === 'notes') throw new Error('the pane broke');
    seen.notes = props;
    return <aside className="notes-pane" />;
  },
}));

vi.mock('../store', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../store')>()),
  saveAnnotation: vi.fn(),
  listAnnotations: vi.fn(),
  deleteAnnotation: vi.fn(),
  unreadableCount: vi.fn(),
}));

vi.mock('../bridge', () => ({ showOpenDialog: vi.fn(), readFileBytes: vi.fn(), showMessageDialog: vi.fn(async () => {}) }));
vi.mock('../export', () => ({ exportAnnotatedPdf: vi.fn(), exportNotesMarkdown: vi.fn() }));

/** A store in memory, answering in the store's order. */
let rows: Map<string, Annotation>;

function listed(path: string): Annotation[] {
  return [...rows.values()]
    .filter((a) => a.filePath === path)
    .sort((a, b) => a.page - b.page || a.createdAt.localeCompare(b.createdAt));
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: Error) => void;
}

function deferred<T = void>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let clock = 0;
function mark(filePath: string, note = '', page = 1): Annotation {
  clock++;
  const at = new Date(Date.UTC(2024, 0, 1, 0, 0, clock)).toISOString();
  return {
    id: `id-${clock}`,
    filePath,
    page,
    type: 'highlight',
    color: '#E8A547',
    note,
    opacity: 0.5,
    rects: [{ x: 0.1, y: 0.1, width: 0.2, height: 0.02 }],
    selectedText: 'words',
    createdAt: at,
    updatedAt: at,
  };
}

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  rows = new Map();
  seen.pdf = seen.image = seen.notes = null;
  seen.mounts = { pdf: 0, image: 0 };
  seen.failing = null;
  vi.mocked(saveAnnotation).mockReset().mockImplementation(async (a) => void rows.set(a.id, a));
  vi.mocked(deleteAnnotation).mockReset().mockImplementation(async (id) => void rows.delete(id));
  vi.mocked(listAnnotations).mockReset().mockImplementation(async (path) => listed(path));
  vi.mocked(unreadableCount).mockReset().mockReturnValue(0);
  vi.mocked(showMessageDialog).mockClear();
  vi.mocked(showOpenDialog).mockReset();
  vi.mocked(readFileBytes).mockReset().mockImplementation(async () => new Uint8Array([1, 2, 3]));
  vi.mocked(exportAnnotatedPdf).mockReset().mockResolvedValue(undefined);
  vi.mocked(exportNotesMarkdown).mockReset().mockResolvedValue(undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('style');
});

afterEach(() => {
  vi.useRealTimers();
});

const notes = () => seen.notes!;
const shownIds = () => notes().annotations.map((a) => a.id);
const button = (name: string) => screen.getByRole('button', { name });
const workspace = () => document.querySelector('.workspace') as HTMLElement;
const canUndo = () => !(button('Undo') as HTMLButtonElement).disabled;
const canRedo = () => !(button('Redo') as HTMLButtonElement).disabled;

/** Opens a file through the dialog and waits for its marks to be listed. */
async function open(path: string) {
  vi.mocked(showOpenDialog).mockResolvedValueOnce(path);
  const listsBefore = vi.mocked(listAnnotations).mock.calls.length;
  fireEvent.click(button('Open'));
  await waitFor(() => expect(vi.mocked(listAnnotations).mock.calls.length).toBeGreaterThan(listsBefore));
  await settle();
}

/** Lets pending store answers and the renders they cause run. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

/** The document view on screen now. */
function view(): PdfViewerProps | ImageViewerProps {
  return screen.queryByTestId('pdf-view') ? seen.pdf! : seen.image!;
}

async function create(annotation: Annotation) {
  await act(() => view().onCreate(annotation));
  await settle();
}

async function remove(annotation: Annotation) {
  act(() => notes().onDelete(annotation));
  await settle();
}

async function undo() {
  act(() => button('Undo').click());
  await settle();
}

async function redo() {
  act(() => button('Redo').click());
  await settle();
}

function key(init: KeyboardEventInit, target: EventTarget = document.body) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

describe('start', () => {
  it('shows the welcome view and stores every default right away', async () => {
    render(<App />);
    await settle();
    expect(screen.getByRole('heading', { name: 'Tazu' })).toBeTruthy();
    expect(workspace().hasAttribute('data-tool')).toBe(false);
    expect(Object.fromEntries(['theme', 'tool', 'color', 'brush', 'opacity'].map((k) => [k, localStorage.getItem(`tazu.${k}`)]))).toEqual({
      theme: 'system',
      tool: 'highlight',
      color: '#E8A547',
      brush: '1',
      opacity: '1',
    });
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(document.documentElement.style.getPropertyValue('color-scheme')).toBe('light dark');
    expect(listAnnotations).not.toHaveBeenCalled();
    expect(notes().annotations).toEqual([]);
  });

  it.each([
    ['2px', '2'],
    ['2.9', '2'],
    ['+3', '3'],
    ['-1', '1'],
    ['7', '1'],
    ['abc', '1'],
    ['', '1'],
  ])('reads a stored brush and opacity of %j as %s and writes that back', async (stored, written) => {
    localStorage.setItem('tazu.brush', stored);
    localStorage.setItem('tazu.opacity', stored);
    render(<App />);
    expect(localStorage.getItem('tazu.brush')).toBe(written);
    expect(localStorage.getItem('tazu.opacity')).toBe(written);
    const opacity = ['0.25', '0.5', '0.7', '0.92'][Number(written)];
    expect(workspace().style.getPropertyValue('--selection-color')).toBe(`rgba(232, 165, 71, ${opacity})`);
  });

  it('replaces a stored tool it does not know and keeps an odd theme and colour as stored', () => {
    localStorage.setItem('tazu.tool', 'paint');
    localStorage.setItem('tazu.theme', 'sepia');
    localStorage.setItem('tazu.color', '#ffeb3b');
    render(<App />);
    expect(localStorage.getItem('tazu.tool')).toBe('highlight');
    expect(localStorage.getItem('tazu.theme')).toBe('sepia');
    expect(localStorage.getItem('tazu.color')).toBe('#ffeb3b');
    expect(document.documentElement.getAttribute('data-theme')).toBe('sepia');
    expect(document.documentElement.style.getPropertyValue('color-scheme')).toBe('sepia');
    expect(workspace().style.getPropertyValue('--brush-cursor')).toContain("fill='%23ffeb3b'");
  });
});

describe('in StrictMode, as the page mounts it', () => {
  it('keeps one key handler and shows the opened file', async () => {
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    key({ key: 't', ctrlKey: true });
    expect(localStorage.getItem('tazu.theme')).toBe('light');
    const a = mark('/s.pdf');
    rows.set(a.id, a);
    await open('/s.pdf');
    expect(shownIds()).toEqual([a.id]);
  });
});

describe('theme', () => {
  it.each([
    ['the toolbar', () => fireEvent.click(button('Cycle theme'))],
    ['Ctrl+T', () => key({ key: 't', ctrlKey: true })],
  ])('cycles system → light → dark → system from %s', (_how, cycle) => {
    render(<App />);
    const root = document.documentElement;
    const steps: [string, string | null, string][] = [
      ['light', 'light', 'light'],
      ['dark', 'dark', 'dark'],
      ['system', null, 'light dark'],
    ];
    for (const [stored, attribute, scheme] of steps) {
      cycle();
      expect(localStorage.getItem('tazu.theme')).toBe(stored);
      expect(root.getAttribute('data-theme')).toBe(attribute);
      expect(root.style.getPropertyValue('color-scheme')).toBe(scheme);
    }
  });

  it('goes from a mode it does not know to system', () => {
    localStorage.setItem('tazu.theme', 'sepia');
    render(<App />);
    key({ key: 't', metaKey: true });
    expect(localStorage.getItem('tazu.theme')).toBe('system');
  });

  it('stops the default of Ctrl+T', () => {
    render(<App />);
    expect(key({ key: 't', ctrlKey: true }).defaultPrevented).toBe(true);
  });
});

describe('opening a file', () => {
  it('asks the dialog for one document and reads the chosen path', async () => {
    render(<App />);
    await open('/docs/Paper.PDF');
    expect(showOpenDialog).toHaveBeenCalledWith({
      multiple: false,
      filters: [{ name: 'Documents', extensions: ['pdf', 'png', 'jpg', 'jpeg', 'tiff', 'tif', 'bmp', 'gif', 'webp'] }],
    });
    expect(readFileBytes).toHaveBeenCalledWith('/docs/Paper.PDF');
    expect(listAnnotations).toHaveBeenLastCalledWith('/docs/Paper.PDF');
    expect(screen.getByTestId('pdf-view').textContent).toBe('Paper.PDF');
    expect(seen.pdf!.fileData).toEqual(new Uint8Array([1, 2, 3]));
    expect(seen.pdf!.filePath).toBe('/docs/Paper.PDF');
    expect(workspace().getAttribute('data-tool')).toBe('highlight');
  });

  it('takes the path from an answer object', async () => {
    render(<App />);
    vi.mocked(showOpenDialog).mockResolvedValueOnce({ path: 'C:\\img\\cat.webp' });
    fireEvent.click(button('Open'));
    await waitFor(() => expect(screen.getByTestId('image-view').textContent).toBe('cat.webp'));
  });

  it.each([[null], [''], [undefined]])('changes nothing when the dialog answers %j', async (answer) => {
    render(<App />);
    const a = mark('/a.pdf');
    rows.set(a.id, a);
    await open('/a.pdf');
    await remove(a);
    fireEvent.change(screen.getByPlaceholderText('Search notes…'), { target: { value: 'words' } });
    vi.mocked(showOpenDialog).mockResolvedValueOnce(answer as null);
    fireEvent.click(button('Open'));
    await settle();
    expect(readFileBytes).toHaveBeenCalledTimes(1);
    expect((screen.getByPlaceholderText('Search notes…') as HTMLInputElement).value).toBe('words');
    expect(canUndo()).toBe(true);
  });

  it('starts the new file afresh but keeps the jump request', async () => {
    render(<App />);
    const a = mark('/a.pdf', 'note', 3);
    rows.set(a.id, a);
    await open('/a.pdf');
    act(() => notes().onSelect(a));
    act(() => notes().onHover(a.id));
    await create(mark('/a.pdf'));
    fireEvent.change(screen.getByPlaceholderText('Search notes…'), { target: { value: 'note' } });
    await undo();
    expect([canUndo(), canRedo(), notes().activeId, notes().hoveredId]).toEqual([false, true, a.id, a.id]);
    const jump = seen.pdf!.jumpKey;

    await open('/b.pdf');
    expect([canUndo(), canRedo(), notes().activeId, notes().hoveredId]).toEqual([false, false, null, null]);
    expect((screen.getByPlaceholderText('Search notes…') as HTMLInputElement).value).toBe('');
    expect(notes().isFiltering).toBe(false);
    expect(seen.pdf!.jumpToPage).toBe(3);
    expect(seen.pdf!.jumpKey).toBe(jump);
    expect(seen.pdf!.fileName).toBe('b.pdf');
  });

  it('opening the same file again reads it again and clears the history', async () => {
    render(<App />);
    await open('/a.pdf');
    await create(mark('/a.pdf'));
    expect(canUndo()).toBe(true);
    await open('/a.pdf');
    expect(readFileBytes).toHaveBeenCalledTimes(2);
    expect(vi.mocked(listAnnotations).mock.calls.filter(([p]) => p === '/a.pdf').length).toBe(3);
    expect(canUndo()).toBe(false);
  });

  it('keeps the view of the same kind and replaces it when the kind changes', async () => {
    render(<App />);
    await open('/a.pdf');
    const view = screen.getByTestId('pdf-view');
    await open('/b.pdf');
    expect(screen.getByTestId('pdf-view')).toBe(view);
    expect(seen.mounts.pdf).toBe(1);
    await open('/c.png');
    expect(screen.queryByTestId('pdf-view')).toBeNull();
    await open('/d.gif');
    expect(seen.mounts.image).toBe(1);
    await open('/e.pdf');
    expect(seen.mounts.pdf).toBe(2);
  });

  it('shows the welcome view with the file controls for a file of no known kind', async () => {
    render(<App />);
    await open('/notes/todo.txt');
    expect(screen.getByRole('button', { name: 'Open a file' })).toBeTruthy();
    expect(screen.queryByTestId('pdf-view')).toBeNull();
    expect(screen.queryByTestId('image-view')).toBeNull();
    expect(workspace().getAttribute('data-tool')).toBe('highlight');
    expect(screen.getByRole('group', { name: 'Tool' }).querySelectorAll('button')).toHaveLength(4);
    expect(listAnnotations).toHaveBeenLastCalledWith('/notes/todo.txt');
  });

  it('switches from highlight to draw on an image, stores it, and stays at draw for a PDF', async () => {
    render(<App />);
    await open('/a.png');
    expect(seen.image!.tool).toBe('draw');
    expect(workspace().getAttribute('data-tool')).toBe('draw');
    expect(localStorage.getItem('tazu.tool')).toBe('draw');
    await open('/b.pdf');
    expect(seen.pdf!.tool).toBe('draw');
  });

  it('keeps the open file, its marks and history when the read fails, and reports it once', async () => {
    render(<App />);
    await open('/a.pdf');
    await create(mark('/a.pdf'));
    vi.mocked(showOpenDialog).mockResolvedValueOnce('/gone.pdf');
    vi.mocked(readFileBytes).mockRejectedValueOnce(new Error('No such file or directory'));
    fireEvent.click(button('Open'));
    await settle();
    expect(seen.pdf!.fileName).toBe('a.pdf');
    expect(notes().annotations).toHaveLength(1);
    expect(canUndo()).toBe(true);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toMatch(/^\[tazu\] No such file or directory/);
    expect(vi.mocked(showMessageDialog).mock.calls).toEqual([
      ['gone.pdf could not be opened: No such file or directory.', { title: 'File could not be opened', kind: 'error' }],
    ]);
  });

  it.each([
    ['opens', () => undefined, 'pdf-view'],
    ['cannot be read', () => new Error('file too large: /big.pdf holds 300 MiB'), null],
  ])('says a chosen document is loading, in place of the welcome view, until it %s', async (_how, outcome, view) => {
    render(<App />);
    const read = deferred<Uint8Array>();
    vi.mocked(readFileBytes).mockImplementationOnce(() => read.promise);
    vi.mocked(showOpenDialog).mockResolvedValueOnce('/scans/big.pdf');
    fireEvent.click(button('Open'));
    await settle();
    const pane = document.querySelector('.viewer-pane') as HTMLElement;
    expect(pane.querySelector('.viewer-controls .file-name')?.textContent).toBe('big.pdf');
    expect(pane.querySelector('.viewer-controls .label')?.textContent).toBe('Loading…');
    expect(screen.queryByRole('button', { name: 'Open a file' })).toBeNull();
    const failure = outcome();
    if (failure) read.reject(failure);
    else read.resolve(new Uint8Array([37, 80]));
    await settle();
    expect(screen.queryByText('Loading…')).toBeNull();
    if (view) expect(screen.getByTestId(view).textContent).toBe('big.pdf');
    else expect(screen.getByRole('button', { name: 'Open a file' })).toBeTruthy();
  });

  it('keeps the welcome view while a file of no known kind is read', async () => {
    render(<App />);
    const read = deferred<Uint8Array>();
    vi.mocked(readFileBytes).mockImplementationOnce(() => read.promise);
    vi.mocked(showOpenDialog).mockResolvedValueOnce('/notes/todo.txt');
    fireEvent.click(button('Open'));
    await settle();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.getByRole('button', { name: 'Open a file' })).toBeTruthy();
    read.resolve(new Uint8Array([1]));
    await settle();
  });

  it('keeps a newer opening when an older one finishes reading later', async () => {
    render(<App />);
    const slow = deferred<Uint8Array>();
    vi.mocked(readFileBytes).mockImplementationOnce(() => slow.promise);
    vi.mocked(showOpenDialog).mockResolvedValueOnce('/slow.pdf').mockResolvedValueOnce('/fast.pdf');
    fireEvent.click(button('Open'));
    await settle();
    fireEvent.click(button('Open'));
    await settle();
    expect(seen.pdf!.fileName).toBe('fast.pdf');
    slow.resolve(new Uint8Array([9]));
    await settle();
    expect(seen.pdf!.fileName).toBe('fast.pdf');
  });

  it('never shows the marks of a file that was replaced while they were listed', async () => {
    render(<App />);
    const a = mark('/a.pdf');
    const b = mark('/b.pdf');
    rows.set(a.id, a).set(b.id, b);
    const slowList = deferred<Annotation[]>();
    vi.mocked(listAnnotations).mockImplementationOnce(() => slowList.promise);
    await open('/a.pdf');
    await open('/b.pdf');
    expect(shownIds()).toEqual([b.id]);
    slowList.resolve([a]);
    await settle();
    expect(shownIds()).toEqual([b.id]);
  });

  it('drops the history entry of a creation that completes after another file was opened', async () => {
    render(<App />);
    await open('/a.pdf');
    const saving = deferred();
    vi.mocked(saveAnnotation).mockImplementationOnce(async (x) => {
      await saving.promise;
      rows.set(x.id, x);
    });
    const a = mark('/a.pdf');
    let created!: Promise<void>;
    act(() => {
      created = seen.pdf!.onCreate(a);
    });
    await open('/b.pdf');
    saving.resolve();
    await act(() => created);
    await settle();
    expect(rows.has(a.id)).toBe(true);
    expect(canUndo()).toBe(false);
    expect(shownIds()).toEqual([]);
  });

  it.each([
    ['a creation', 'create'],
    ['a deletion', 'delete'],
  ] as const)('lists the outcome of %s that completes after the same path was opened again', async (_name, kind) => {
    render(<App />);
    const kept = mark('/a.pdf');
    rows.set(kept.id, kept);
    await open('/a.pdf');
    const storing = deferred();
    const fresh = mark('/a.pdf');
    let done!: Promise<void> | void;
    if (kind === 'create') {
      vi.mocked(saveAnnotation).mockImplementationOnce(async (x) => {
        await storing.promise;
        rows.set(x.id, x);
      });
      act(() => {
        done = seen.pdf!.onCreate(fresh);
      });
    } else {
      vi.mocked(deleteAnnotation).mockImplementationOnce(async (id) => {
        await storing.promise;
        rows.delete(id);
      });
      act(() => {
        done = seen.pdf!.onDelete(kept);
      });
    }
    await open('/a.pdf');
    storing.resolve();
    await act(async () => {
      await done;
    });
    await settle();
    expect(shownIds()).toEqual(kind === 'create' ? [kept.id, fresh.id] : []);
    // The history of the earlier opening does not carry over.
    expect(canUndo()).toBe(false);
  });
});

describe('until the list of a newly opened file arrives', () => {
  it("shows, paints, exports and acts on nothing of the previous file's list", async () => {
    render(<App />);
    const a = mark('/a.pdf', 'from a');
    const b = mark('/b.png', 'from b');
    rows.set(a.id, a).set(b.id, b);
    await open('/a.pdf');
    expect(shownIds()).toEqual([a.id]);
    const listing = deferred<Annotation[]>();
    vi.mocked(listAnnotations).mockImplementationOnce(() => listing.promise);
    await open('/b.png');

    expect([notes().annotations, notes().filteredAnnotations, seen.image!.annotations]).toEqual([[], [], []]);
    expect(screen.queryByRole('button', { name: 'Export Notes' })).toBeNull();
    // A card or a mark of the file before, still in someone's hands, is neither deleted nor chosen.
    act(() => notes().onDelete(a));
    act(() => notes().onSelect(a));
    act(() => seen.image!.onDelete(a));
    await settle();
    expect(deleteAnnotation).not.toHaveBeenCalled();
    expect([rows.has(a.id), canUndo(), notes().activeId]).toEqual([true, false, null]);

    listing.resolve(listed('/b.png'));
    await settle();
    expect(shownIds()).toEqual([b.id]);
    expect(seen.image!.annotations).toEqual([b]);
  });

  it('keeps the list shown while the same file is opened again', async () => {
    render(<App />);
    const a = mark('/a.pdf');
    rows.set(a.id, a);
    await open('/a.pdf');
    vi.mocked(listAnnotations).mockImplementationOnce(() => new Promise(() => {}));
    await open('/a.pdf');
    expect(shownIds()).toEqual([a.id]);
  });
});

describe('a part of the window that fails to draw', () => {
  beforeEach(() => {
    // React's own report of a caught failure; the program reports it once, as a warning.
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('says so in the view; the toolbar, Open and the notes pane go on working', async () => {
    render(<App />);
    const a = mark('/a.png');
    rows.set(a.id, a);
    seen.failing = 'image';
    await open('/a.png');
    expect(screen.getByRole('alert').textContent).toBe('This file could not be shown.');
    expect(screen.getByRole('alert').parentElement!.className).toBe('viewer-pane');
    expect(shownIds()).toEqual([a.id]);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['[tazu] drawImage: the source has no pixels']);
    key({ key: 'e' });
    expect(workspace().getAttribute('data-tool')).toBe('erase');

    // Another file gets another chance.
    seen.failing = null;
    await open('/b.pdf');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByTestId('pdf-view').textContent).toBe('b.pdf');
  });

  it('says so in the notes pane; the view and the toolbar go on working', async () => {
    render(<App />);
    seen.failing = 'notes';
    await open('/a.pdf');
    expect(screen.getByRole('alert').textContent).toBe('The notes could not be shown.');
    expect(screen.getByRole('alert').closest('.workspace > .notes-pane')).not.toBeNull();
    expect(screen.getByTestId('pdf-view').textContent).toBe('a.pdf');
    // Each new list gives the pane another chance, so each listing may fail once.
    expect(new Set(warn.mock.calls.map(([text]) => text))).toEqual(new Set(['[tazu] the pane broke']));
    seen.failing = null;
    await open('/b.pdf');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('marks and history', () => {
  it('create A, create B, undo twice, redo twice', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    const b = mark('/f.pdf');
    await create(a);
    await create(b);
    expect(shownIds()).toEqual([a.id, b.id]);
    expect([canUndo(), canRedo()]).toEqual([true, false]);

    await undo();
    expect(shownIds()).toEqual([a.id]);
    await undo();
    expect(shownIds()).toEqual([]);
    expect([canUndo(), canRedo()]).toEqual([false, true]);

    await redo();
    expect(shownIds()).toEqual([a.id]);
    await redo();
    expect(shownIds()).toEqual([a.id, b.id]);
    expect([canUndo(), canRedo()]).toEqual([true, false]);
  });

  it('a creation after an undo empties the redo stack', async () => {
    render(<App />);
    await open('/f.pdf');
    await create(mark('/f.pdf'));
    await create(mark('/f.pdf'));
    await undo();
    expect(canRedo()).toBe(true);
    await create(mark('/f.pdf'));
    expect(canRedo()).toBe(false);
  });

  it('undo and redo with empty stacks do nothing', async () => {
    render(<App />);
    await open('/f.pdf');
    key({ key: 'z', ctrlKey: true });
    key({ key: 'z', ctrlKey: true, shiftKey: true });
    await settle();
    expect(saveAnnotation).not.toHaveBeenCalled();
    expect(deleteAnnotation).not.toHaveBeenCalled();
  });

  it('a note edit makes no entry: undo removes the edited mark, redo brings it back with its note', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    await create(a);
    const edited = { ...a, note: 'edited', updatedAt: '2025-01-01T00:00:00.000Z' };
    await act(() => notes().onUpdate(edited));
    expect(notes().annotations[0].note).toBe('edited');
    await undo();
    expect(shownIds()).toEqual([]);
    expect(canUndo()).toBe(false);
    await redo();
    expect(notes().annotations).toEqual([edited]);
    expect(rows.get(a.id)).toEqual(edited);
    // The entry keeps the note from then on.
    await undo();
    await redo();
    expect(notes().annotations).toEqual([edited]);
  });

  it('redoes a creation as it was listed when undone, each mark with its own note', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    const b = mark('/f.pdf');
    await create(a);
    await create(b);
    await act(() => notes().onUpdate({ ...a, note: 'first' }));
    await undo();
    await undo();
    expect(shownIds()).toEqual([]);
    await redo();
    await redo();
    expect(notes().annotations.map((x) => [x.id, x.note])).toEqual([
      [a.id, 'first'],
      [b.id, ''],
    ]);
  });

  it('a note edit leaves the redo stack alone', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    const b = mark('/f.pdf');
    await create(a);
    await create(b);
    await undo();
    await act(() => notes().onUpdate({ ...a, note: 'x' }));
    expect(canRedo()).toBe(true);
  });

  it('undoing a deletion restores the mark as it was listed, edited note included', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    await create(a);
    await act(() => notes().onUpdate({ ...a, note: 'edited' }));
    await remove(notes().annotations[0]);
    expect(shownIds()).toEqual([]);
    await undo();
    expect(notes().annotations).toEqual([{ ...a, note: 'edited' }]);
    expect(rows.get(a.id)!.createdAt).toBe(a.createdAt);
  });

  it('moves overlapping undos to the redo stack in the order they complete', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    const b = mark('/f.pdf');
    await create(a);
    await create(b);
    const gates = new Map<string, Deferred<void>>([
      [a.id, deferred()],
      [b.id, deferred()],
    ]);
    vi.mocked(deleteAnnotation).mockImplementation(async (id) => {
      await gates.get(id)!.promise;
      rows.delete(id);
    });
    key({ key: 'z', ctrlKey: true });
    key({ key: 'z', ctrlKey: true });
    expect(vi.mocked(deleteAnnotation).mock.calls.map(([id]) => id)).toEqual([b.id, a.id]);
    expect(canUndo()).toBe(false);
    gates.get(a.id)!.resolve();
    await settle();
    gates.get(b.id)!.resolve();
    await settle();
    expect(shownIds()).toEqual([]);
    // B completed last, so it is on top and comes back first.
    await redo();
    expect(shownIds()).toEqual([b.id]);
  });

  it('loses the entry of an undo whose store call fails', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    await create(a);
    vi.mocked(deleteAnnotation).mockRejectedValueOnce(new Error('database is locked'));
    await undo();
    expect([canUndo(), canRedo()]).toEqual([false, false]);
    expect(shownIds()).toEqual([a.id]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toBe('[tazu] database is locked');
  });

  it('a failed save makes no entry and no reload, and fails to the caller', async () => {
    render(<App />);
    await open('/f.pdf');
    const lists = vi.mocked(listAnnotations).mock.calls.length;
    vi.mocked(saveAnnotation).mockRejectedValueOnce(new Error('disk full'));
    await expect(act(() => seen.pdf!.onCreate(mark('/f.pdf')))).rejects.toThrow('disk full');
    expect(canUndo()).toBe(false);
    expect(vi.mocked(listAnnotations).mock.calls.length).toBe(lists);
  });

  it('a failed listing leaves the list as it was', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    await create(a);
    vi.mocked(listAnnotations).mockRejectedValueOnce(new Error('gone'));
    await create(mark('/f.pdf')).catch(() => {});
    expect(shownIds()).toEqual([a.id]);
  });

  it.each([
    ['the active mark clears the active id', 'a', null, 'a', null, null],
    ['another mark leaves the active id', 'a', null, 'b', 'a', null],
    ['the hovered mark clears the hovered id', null, 'a', 'a', null, null],
    ['another mark leaves the hovered id', null, 'b', 'a', null, 'b'],
  ] as const)('deleting %s', async (_name, active, hovered, deleted, activeAfter, hoveredAfter) => {
    render(<App />);
    await open('/f.pdf');
    const marks = { a: mark('/f.pdf'), b: mark('/f.pdf') };
    await create(marks.a);
    await create(marks.b);
    if (active) act(() => notes().onSelect(marks[active]));
    if (hovered) act(() => notes().onHover(marks[hovered].id));
    await remove(marks[deleted]);
    expect(notes().activeId).toBe(activeAfter && marks[activeAfter].id);
    expect(notes().hoveredId).toBe(hoveredAfter && marks[hoveredAfter].id);
    expect(shownIds()).not.toContain(marks[deleted].id);
  });

  it('undoing the creation of the active mark keeps it active for the redo', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    await create(a);
    act(() => notes().onSelect(a));
    await undo();
    expect(notes().activeId).toBe(a.id);
    await redo();
    expect(notes().activeId).toBe(a.id);
    expect(seen.pdf!.activeAnnotationId).toBe(a.id);
  });
});

describe('telling the user about the annotation database', () => {
  const messages = () => vi.mocked(showMessageDialog).mock.calls.map(([message, options]) => [message, options?.kind]);

  it('says once for each cause that marks cannot be kept, and shows no mark that was not stored', async () => {
    render(<App />);
    await open('/f.pdf');
    // As the SQL bridge's client gives them: SQLite's code read off the host's text.
    const readOnly = Object.assign(new Error('error returned from database: (code: 8) attempt to write a readonly database'), { sqliteCode: 8 });
    const locked = Object.assign(new Error('error returned from database: (code: 5) database is locked'), { sqliteCode: 5 });
    vi.mocked(saveAnnotation).mockRejectedValueOnce(readOnly).mockRejectedValueOnce(readOnly).mockRejectedValueOnce(locked);
    for (let i = 0; i < 3; i++) await expect(act(() => seen.pdf!.onCreate(mark('/f.pdf')))).rejects.toThrow();
    vi.mocked(deleteAnnotation).mockRejectedValueOnce(readOnly);
    act(() => notes().onDelete(mark('/f.pdf')));
    await settle();

    expect(shownIds()).toEqual([]);
    expect(canUndo()).toBe(false);
    expect(messages()).toEqual([
      ['Marks cannot be kept: the annotation database cannot be written.', 'error'],
      ['Marks cannot be kept: the annotation database is locked by another program.', 'error'],
    ]);
  });

  it('counts the marks it could not read once for each opening, and shows the rest', async () => {
    const good = mark('/f.pdf');
    rows.set(good.id, good);
    vi.mocked(unreadableCount).mockImplementation((list) => (list.some((a) => a.id === good.id) ? 2 : 0));
    render(<App />);
    await open('/f.pdf');
    await create(mark('/f.pdf'));
    expect(shownIds()).toHaveLength(2);
    await open('/f.pdf');

    expect(messages()).toEqual([
      ['2 marks of this file could not be read', 'warning'],
      ['2 marks of this file could not be read', 'warning'],
    ]);
  });
});

describe('selecting', () => {
  it('makes a jump request in a PDF, a later one when chosen again', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf', '', 4);
    vi.spyOn(Date, 'now').mockReturnValueOnce(1000).mockReturnValueOnce(2000);
    act(() => seen.pdf!.onAnnotationClick(a));
    expect([notes().activeId, seen.pdf!.jumpToPage, seen.pdf!.jumpKey]).toEqual([a.id, 4, 1000]);
    act(() => notes().onSelect(a));
    expect([seen.pdf!.jumpToPage, seen.pdf!.jumpKey]).toEqual([4, 2000]);
  });

  it('makes no jump request in an image', async () => {
    render(<App />);
    await open('/f.png');
    const a = mark('/f.png');
    act(() => seen.image!.onAnnotationClick(a));
    expect(notes().activeId).toBe(a.id);
    await open('/g.pdf');
    expect(seen.pdf!.jumpToPage).toBeUndefined();
    expect(seen.pdf!.jumpKey).toBeUndefined();
  });

  it('hands hovering to every child', async () => {
    render(<App />);
    await open('/f.pdf');
    act(() => seen.pdf!.onHoverAnnotation('x'));
    expect([notes().hoveredId, seen.pdf!.hoveredAnnotationId]).toEqual(['x', 'x']);
    act(() => notes().onHover(null));
    expect(seen.pdf!.hoveredAnnotationId).toBeNull();
  });
});

describe('callbacks handed to the document view', () => {
  it('keep their identity across searches, hovers and selections, and act on the state shown now', async () => {
    render(<App />);
    const a = mark('/f.pdf', 'Alpha');
    rows.set(a.id, a);
    await open('/f.pdf');
    const first = seen.pdf!;
    fireEvent.change(screen.getByPlaceholderText('Search notes…'), { target: { value: 'alp' } });
    act(() => notes().onHover(a.id));
    act(() => notes().onSelect(a));
    const now = seen.pdf!;
    for (const name of ['onCreate', 'onDelete', 'onAnnotationClick', 'onHoverAnnotation'] as const) expect(now[name], name).toBe(first[name]);

    // Made before the hover and the selection, the delete still clears both.
    act(() => first.onDelete(a));
    await settle();
    expect([notes().hoveredId, notes().activeId, shownIds()]).toEqual([null, null, []]);

    // Made while another file was open, a creation lands in the file open now, with its undo entry.
    await open('/g.png');
    await open('/h.pdf');
    const b = mark('/h.pdf');
    await act(() => first.onCreate(b));
    await settle();
    expect(shownIds()).toEqual([b.id]);
    expect(canUndo()).toBe(true);
    vi.spyOn(Date, 'now').mockReturnValueOnce(5000);
    act(() => first.onAnnotationClick(b));
    expect([notes().activeId, seen.pdf!.jumpToPage, seen.pdf!.jumpKey]).toEqual([b.id, 1, 5000]);
  });
});

describe('search and export', () => {
  it('filters only the notes pane and keeps both exports while nothing matches', async () => {
    render(<App />);
    const a = mark('/f.pdf', 'Alpha');
    const b = mark('/f.pdf', 'beta');
    rows.set(a.id, a).set(b.id, b);
    await open('/f.pdf');
    const search = screen.getByPlaceholderText('Search notes…');
    fireEvent.change(search, { target: { value: 'ALP' } });
    expect(notes().filteredAnnotations).toEqual([a]);
    expect(notes().isFiltering).toBe(true);
    expect(seen.pdf!.annotations).toHaveLength(2);
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(notes().filteredAnnotations).toEqual([]);
    fireEvent.click(button('Export PDF'));
    fireEvent.click(button('Export Notes'));
    expect(exportAnnotatedPdf).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), [a, b], 'f.pdf', { path: '/f.pdf', pageCount: null, tell });
    expect(exportNotesMarkdown).toHaveBeenCalledWith([a, b], 'f.pdf', { path: '/f.pdf', tell });
    fireEvent.change(search, { target: { value: '   ' } });
    expect(notes().isFiltering).toBe(false);
    expect(notes().filteredAnnotations).toBe(notes().annotations);
  });

  it('offers only the notes export for an image with marks, and none without marks', async () => {
    render(<App />);
    await open('/f.png');
    expect(screen.queryByRole('button', { name: 'Export Notes' })).toBeNull();
    await create(mark('/f.png'));
    expect(screen.queryByRole('button', { name: 'Export PDF' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Export Notes' })).toBeTruthy();
  });

  it('runs one export of each kind at a time: its button is busy and a press on it is ignored, the other kind still starts', async () => {
    render(<App />);
    await open('/f.pdf');
    await create(mark('/f.pdf'));
    const pdf = deferred();
    const md = deferred();
    vi.mocked(exportAnnotatedPdf).mockReturnValueOnce(pdf.promise);
    vi.mocked(exportNotesMarkdown).mockReturnValueOnce(md.promise);
    // Two presses in one frame, before any render.
    act(() => {
      button('Export PDF').click();
      button('Export PDF').click();
    });
    expect(button('Export PDF').getAttribute('aria-busy')).toBe('true');
    expect(button('Export Notes').hasAttribute('aria-busy')).toBe(false);
    fireEvent.click(button('Export Notes'));
    fireEvent.click(button('Export PDF'));
    fireEvent.click(button('Export Notes'));
    expect([vi.mocked(exportAnnotatedPdf).mock.calls.length, vi.mocked(exportNotesMarkdown).mock.calls.length]).toEqual([1, 1]);
    expect(button('Export Notes').getAttribute('aria-busy')).toBe('true');

    // A run that fails frees its button as well.
    pdf.reject(new Error('gone'));
    await settle();
    expect(button('Export PDF').hasAttribute('aria-busy')).toBe(false);
    expect(button('Export Notes').getAttribute('aria-busy')).toBe('true');
    fireEvent.click(button('Export PDF'));
    expect(exportAnnotatedPdf).toHaveBeenCalledTimes(2);
    md.resolve();
    await settle();
    expect(button('Export Notes').hasAttribute('aria-busy')).toBe(false);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['[tazu] gone']);
  });

  it('hands the PDF export the open path, the page count the view read from these bytes and the program\'s way of telling', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    await create(a);
    const count = (pageCount: number | null) => [new Uint8Array([1, 2, 3]), [a], 'f.pdf', { path: '/f.pdf', pageCount, tell }];
    fireEvent.click(button('Export PDF'));
    expect(vi.mocked(exportAnnotatedPdf).mock.lastCall).toEqual(count(null));
    await settle();
    act(() => {
      seen.pdf!.onPageCount!(seen.pdf!.fileData, 3);
      // Another document's bytes: an earlier file's view still loading.
      seen.pdf!.onPageCount!(new Uint8Array([1, 2, 3]), 9);
    });
    fireEvent.click(button('Export PDF'));
    expect(vi.mocked(exportAnnotatedPdf).mock.lastCall).toEqual(count(3));
  });

  it('reports a failed export once as a warning', async () => {
    render(<App />);
    await open('/f.pdf');
    await create(mark('/f.pdf'));
    vi.mocked(exportAnnotatedPdf).mockRejectedValueOnce(new Error('encrypted'));
    fireEvent.click(button('Export PDF'));
    await settle();
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['[tazu] encrypted']);
  });
});

describe('keyboard', () => {
  it.each([
    ['d', 'draw'],
    ['r', 'region'],
    ['e', 'erase'],
    ['h', 'highlight'],
  ])('%s chooses %s outside a text field and types in one', async (letter, tool) => {
    localStorage.setItem('tazu.tool', letter === 'h' ? 'erase' : 'highlight');
    render(<App />);
    await open('/f.pdf');
    const before = seen.pdf!.tool;
    const press = key({ key: letter }, screen.getByPlaceholderText('Search notes…'));
    expect(seen.pdf!.tool).toBe(before);
    expect(press.defaultPrevented).toBe(false);
    key({ key: letter, ctrlKey: true });
    expect(seen.pdf!.tool).toBe(tool);
    expect(localStorage.getItem('tazu.tool')).toBe(tool);
  });

  it('ignores h while an image is open', async () => {
    render(<App />);
    await open('/f.png');
    key({ key: 'h' });
    expect(seen.image!.tool).toBe('draw');
  });

  it('changes tool and colour with no file open and stores them', () => {
    render(<App />);
    key({ key: 'r' });
    key({ key: '5' });
    expect(localStorage.getItem('tazu.tool')).toBe('region');
    expect(localStorage.getItem('tazu.color')).toBe('#7B9AA8');
  });

  it('opens the dialog with Ctrl+O from the search field, behind the About view', async () => {
    render(<App />);
    await open('/f.pdf');
    fireEvent.click(screen.getByTitle('About Tazu'));
    vi.mocked(showOpenDialog).mockResolvedValueOnce('/g.pdf');
    const press = key({ key: 'o', ctrlKey: true }, screen.getByPlaceholderText('Search notes…'));
    expect(press.defaultPrevented).toBe(true);
    await waitFor(() => expect(seen.pdf!.fileName).toBe('g.pdf'));
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
  });

  it('undoes with Ctrl+Z from a text field', async () => {
    render(<App />);
    await open('/f.pdf');
    await create(mark('/f.pdf'));
    const textarea = document.body.appendChild(document.createElement('textarea'));
    const press = key({ key: 'z', metaKey: true }, textarea);
    await settle();
    expect(press.defaultPrevented).toBe(true);
    expect(shownIds()).toEqual([]);
    textarea.remove();
  });

  it('Escape clears the active mark and closes the About view, but not from a text field', async () => {
    render(<App />);
    await open('/f.pdf');
    const a = mark('/f.pdf');
    act(() => notes().onSelect(a));
    fireEvent.click(screen.getByTitle('About Tazu'));
    key({ key: 'Escape' }, screen.getByPlaceholderText('Search notes…'));
    expect(screen.queryByRole('button', { name: 'Close' })).toBeTruthy();
    expect(notes().activeId).toBe(a.id);
    key({ key: 'Escape' });
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    expect(notes().activeId).toBeNull();
  });
});

describe('About view', () => {
  it('opens from the title, stays first in .app, and closes with its button or the backdrop', () => {
    const { container } = render(<App />);
    fireEvent.click(screen.getByTitle('About Tazu'));
    const app = container.querySelector('.app')!;
    expect(app.firstElementChild!.className).toBe('modal-overlay');
    fireEvent.click(screen.getByRole('heading', { name: 'Tazu', level: 2 }));
    expect(app.querySelector('.modal-overlay')).not.toBeNull();
    fireEvent.click(button('Close'));
    expect(app.querySelector('.modal-overlay')).toBeNull();
    fireEvent.click(screen.getByTitle('About Tazu'));
    fireEvent.click(app.querySelector('.modal-overlay')!);
    expect(app.querySelector('.modal-overlay')).toBeNull();
  });
});
