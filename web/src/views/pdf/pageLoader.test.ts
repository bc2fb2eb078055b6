import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageLoader, type PageRange } from './pageLoader';
import type { PageEntry } from './pdfDocument';
import { DECODE_LIMIT_MESSAGE } from './decodeLimit';

interface FakePage {
  n: number;
  getViewport: (p: { scale: number }) => { width: number; height: number };
}

/** A document of pages with the given sizes; `broken` pages fail to read (with `reason`), `held` ones wait until let go. */
function fakeDocument(sizes: [number, number][], { broken = [] as number[], held = [] as number[], reason = 'Invalid page' } = {}) {
  const reads: number[] = [];
  const waiting = new Map<number, () => void>();
  const doc = {
    numPages: sizes.length,
    getPage: async (n: number): Promise<FakePage> => {
      reads.push(n);
      if (held.includes(n)) await new Promise<void>((go) => waiting.set(n, go));
      if (broken.includes(n)) throw new Error(`${reason} ${n}`);
      const [w, h] = sizes[n - 1];
      return { n, getViewport: ({ scale }) => ({ width: w * scale, height: h * scale }) };
    },
    destroy: vi.fn(async () => {}),
  };
  const release = (n: number) => waiting.get(n)?.();
  return { doc, reads, release };
}

function fakeTask<Doc>() {
  let open!: (doc: Doc) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<Doc>((res, rej) => {
    open = res;
    fail = rej;
  });
  return { promise, destroy: vi.fn(async () => {}), open, fail };
}

type Doc = ReturnType<typeof fakeDocument>['doc'];
type Task = ReturnType<typeof fakeTask<Doc>>;

const loaders: PageLoader<FakePage, Doc>[] = [];

function start(wanted: PageRange = { first: 0, last: 0 }) {
  const task = fakeTask<Doc>();
  const published: PageEntry<FakePage>[][] = [];
  const failed: string[] = [];
  const opened: number[] = [];
  const loader = new PageLoader<FakePage, Doc>(
    task,
    {
      published: (_doc, pages) => published.push(pages),
      opened: (count) => opened.push(count),
      failed: (failure) => failed.push(failure),
    },
    wanted,
    { backgroundAfterMs: 0, publishEveryMs: 0 },
  );
  loaders.push(loader);
  return { task, loader, published, failed, opened, last: () => published[published.length - 1] };
}

/** Lets the load run until `done` holds (it never waits on a clock longer than 0 ms here). */
async function until(done: () => boolean) {
  for (let i = 0; i < 200 && !done(); i++) await new Promise((go) => setTimeout(go, 0));
  expect(done()).toBe(true);
}

const shape = (pages: PageEntry<FakePage>[]) => pages.map((p) => `${p.proxy ? p.proxy.n : '-'}:${p.width}x${p.height}`);

afterEach(() => {
  for (const loader of loaders.splice(0)) loader.destroy();
  vi.restoreAllMocks();
});

describe('PageLoader', () => {
  it('reads the first page, then the wanted pages, then the rest in order', async () => {
    const { doc, reads } = fakeDocument(Array.from({ length: 8 }, () => [600, 800] as [number, number]));
    const { task, last } = start({ first: 4, last: 5 });
    task.open(doc);
    await until(() => reads.length === 8);
    expect(reads).toEqual([1, 5, 6, 2, 3, 4, 7, 8]);
    await until(() => last()?.[7].width === 600);
    // Only the first page and the wanted ones get their page object; the rest only their size.
    expect(shape(last())).toEqual(['1:600x800', '-:600x800', '-:600x800', '-:600x800', '5:600x800', '6:600x800', '-:600x800', '-:600x800']);
  });

  it('gives pages not read yet the size of the nearest page read before them', async () => {
    const { doc, release } = fakeDocument(
      [
        [600, 800],
        [800, 600],
        [600, 800],
      ],
      { held: [2, 3] },
    );
    const { task, last, published } = start({ first: 0, last: 2 });
    task.open(doc);
    await until(() => published.length === 1);
    expect(shape(last())).toEqual(['1:600x800', '-:600x800', '-:600x800']);
    release(2);
    await until(() => published.length === 2);
    expect(shape(last())).toEqual(['1:600x800', '2:800x600', '-:800x600']);
    release(3);
    await until(() => published.length === 3);
    expect(shape(last())).toEqual(['1:600x800', '2:800x600', '3:600x800']);
  });

  it('hands out a page object once the page is wanted, keeping the entries that did not change', async () => {
    const { doc, reads } = fakeDocument(Array.from({ length: 4 }, () => [600, 800] as [number, number]));
    const { task, loader, last, published } = start();
    task.open(doc);
    await until(() => reads.length === 4);
    await until(() => published.length > 0);
    const before = last();
    const count = published.length;
    loader.want({ first: 2, last: 2 });
    await until(() => published.length === count + 1);
    expect(shape(last())).toEqual(['1:600x800', '-:600x800', '3:600x800', '-:600x800']);
    expect([0, 1, 3].map((i) => last()[i] === before[i])).toEqual([true, true, true]);
  });

  it('warns of a page it cannot read and shows the rest', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { doc, reads } = fakeDocument(
      [
        [600, 800],
        [800, 600],
        [600, 800],
      ],
      { broken: [2] },
    );
    const { task, last, failed } = start({ first: 0, last: 2 });
    task.open(doc);
    await until(() => reads.length === 3 && last()?.[2].proxy !== null);
    expect(reads).toEqual([1, 2, 3]);
    expect(shape(last())).toEqual(['1:600x800', '-:600x800', '3:600x800']);
    expect(warn.mock.calls).toEqual([['[tazu] page 2 could not be read:', 'Invalid page 2']]);
    expect(failed).toEqual([]);
  });

  it.each([
    ['a damaged file', (t: Task) => t.fail(new Error('Invalid PDF structure.')), 'damaged', 1, []],
    [
      'a password',
      (t: Task) => t.fail(Object.assign(new Error('No password given'), { name: 'PasswordException' })),
      'password',
      1,
      [],
    ],
    ['no pages', (t: Task) => t.open(fakeDocument([]).doc), 'empty', 0, [0]],
    ['an unreadable first page', (t: Task) => t.open(fakeDocument([[1, 1]], { broken: [1] }).doc), 'damaged', 1, [1]],
    // PDF.js hands over the worker's error as one of its own kind, keeping the message.
    ['a file over the unpacking bound', (t: Task) => t.fail(Object.assign(new Error(`${DECODE_LIMIT_MESSAGE}: a stream unpacks to more than 268435456 bytes`), { name: 'UnknownErrorException' })), 'too-large', 1, []],
    ['a first page over the unpacking bound', (t: Task) => t.open(fakeDocument([[1, 1]], { broken: [1], reason: `${DECODE_LIMIT_MESSAGE}: a stream with page` }).doc), 'too-large', 1, [1]],
  ])('fails for %s', async (_name, settle, failure, warnings, counts) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { task, failed, published, opened } = start();
    settle(task);
    await until(() => failed.length === 1);
    expect(failed).toEqual([failure]);
    expect(published).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(warnings);
    expect(opened).toEqual(counts);
  });

  it('replaced before its document opens: destroys the task, then the document, and tells nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { doc } = fakeDocument([[600, 800]]);
    const { task, loader, published, failed, opened } = start();
    loader.destroy();
    expect(task.destroy).toHaveBeenCalledTimes(1);
    task.open(doc);
    await until(() => doc.destroy.mock.calls.length === 1);
    expect([published, failed, opened, warn.mock.calls]).toEqual([[], [], [], []]);
  });

  it('replaced while reading pages: publishes nothing more and warns of nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { doc, reads, release } = fakeDocument(
      [
        [600, 800],
        [600, 800],
        [600, 800],
      ],
      { held: [2], broken: [2] },
    );
    const { task, loader, published } = start({ first: 0, last: 2 });
    task.open(doc);
    await until(() => reads.includes(2));
    const count = published.length;
    loader.destroy();
    release(2);
    await new Promise((go) => setTimeout(go, 10));
    expect(published).toHaveLength(count);
    expect(reads).toEqual([1, 2]);
    expect(warn).not.toHaveBeenCalled();
  });
});
