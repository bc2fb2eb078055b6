import type { PDFPageProxy } from 'pdfjs-dist';
import { warnViewFailure } from '../failures';
import { isDecodeLimit } from './decodeLimit';
import type { PageEntry } from './pdfDocument';

/** The pages (first and last index, inclusive) the view wants drawn; `last` < `first` when none. */
export interface PageRange {
  first: number;
  last: number;
}

/** Why a document cannot be shown. */
export type LoadFailure = 'password' | 'damaged' | 'too-large' | 'empty' | 'too-long';

/** The failure a loading error stands for. */
export function loadFailure(error: unknown): LoadFailure {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'PasswordException') return 'password';
  if (isDecodeLimit(error)) return 'too-large';
  return 'damaged';
}

export const NO_PAGES: PageRange = { first: 0, last: -1 };

/**
 * The most pages the view shows. Pages stand in one scrolling column whose length a web engine
 * caps at about 2^25 px: beyond some ten thousand pages, the last ones could not be reached at
 * any zoom. A longer document is refused before any of its pages is read.
 */
export const MAX_PAGES = 10_000;

/** The part of PDF.js's loading task the loader uses. */
export interface LoadingTask<Doc> {
  promise: Promise<Doc>;
  destroy(): Promise<unknown>;
}

/** The part of a PDF.js document the loader uses. */
export interface LoadableDocument<Page> {
  numPages: number;
  getPage(pageNumber: number): Promise<Page>;
  destroy(): Promise<unknown>;
}

/** The part of a PDF.js page the loader uses. */
export interface SizedPage {
  getViewport(params: { scale: number }): { width: number; height: number };
}

/** What one load hands to its view. */
export interface LoadListener<Doc, Page> {
  /** PDF.js has read the document: how many pages it has (also when that is none). */
  opened(count: number): void;
  /** The document's pages as they stand now; every page of the document has an entry. */
  published(doc: Doc, pages: PageEntry<Page>[]): void;
  /** The document cannot be shown. */
  failed(failure: LoadFailure): void;
}

export interface LoaderTimes {
  /** How long the pages in view have the worker to themselves before the others are read. */
  backgroundAfterMs: number;
  /** Pages read in the background between two looks at what the view wants. */
  batch: number;
  /** While the rest are read, how often changed page sizes are brought to the screen. */
  publishEveryMs: number;
}

const DEFAULT_TIMES: LoaderTimes = { backgroundAfterMs: 600, batch: 20, publishEveryMs: 1000 };

/**
 * Reads one document's pages for the PDF view: the first page, then the pages the
 * view wants as soon as it wants them, then the rest in background batches once the
 * wanted pages had time to draw, so that reading them never holds up the drawing.
 * A page that cannot be read is warned of once and left out; the document still
 * shows. A destroyed loader publishes nothing more and destroys its document.
 */
export class PageLoader<Page extends SizedPage = PDFPageProxy, Doc extends LoadableDocument<Page> = LoadableDocument<Page>> {
  private superseded = false;
  private wanted: PageRange;
  private wakeUp: (() => void) | null = null;
  private readonly times: LoaderTimes;

  constructor(
    private readonly task: LoadingTask<Doc>,
    private readonly listener: LoadListener<Doc, Page>,
    wanted: PageRange = NO_PAGES,
    times: Partial<LoaderTimes> = {},
  ) {
    this.wanted = wanted;
    this.times = { ...DEFAULT_TIMES, ...times };
    void this.load();
  }

  /** The view wants other pages drawn: they are read (and handed out) first. */
  want(range: PageRange): void {
    const changed = range.first !== this.wanted.first || range.last !== this.wanted.last;
    this.wanted = range;
    if (changed) this.wakeUp?.();
  }

  /** Stops the load and destroys its document (a load replaced by a newer one, or the view gone). */
  destroy(): void {
    this.superseded = true;
    this.wakeUp?.();
    void this.task.destroy();
  }

  /** Resolves when the view wants other pages, when the loader is destroyed, or after `ms`. */
  private pause(ms: number): Promise<void> {
    return new Promise<void>((done) => {
      const timer = setTimeout(() => {
        this.wakeUp = null;
        done();
      }, ms);
      this.wakeUp = () => {
        clearTimeout(timer);
        this.wakeUp = null;
        done();
      };
    });
  }

  private fail(failure: LoadFailure, error?: unknown): void {
    if (error !== undefined) warnViewFailure('[tazu] the PDF could not be opened:', error);
    this.listener.failed(failure);
  }

  private async load(): Promise<void> {
    let doc: Doc;
    try {
      doc = await this.task.promise;
    } catch (error) {
      if (!this.superseded) this.fail(loadFailure(error), error);
      return;
    }
    if (this.superseded) {
      void doc.destroy();
      return;
    }
    const count = doc.numPages;
    this.listener.opened(count);
    if (count === 0) {
      this.fail('empty');
      return;
    }
    if (count > MAX_PAGES) {
      console.warn(`[tazu] the PDF has ${count} pages, more than the ${MAX_PAGES} the view shows`);
      this.fail('too-long');
      return;
    }
    const fetched: (Page | null)[] = new Array(count).fill(null);
    const broken = new Set<number>();
    let firstPageFailure: LoadFailure = 'damaged';
    let entries: PageEntry<Page>[] = [];
    let sizesChanged = false;

    // Pages not read yet take the size of the nearest page read before them, as
    // PDF.js's own viewer does, so the document shows before its last page is read.
    // A page object reaches its page only once the page is wanted near the view:
    // handing all of them out as they are read would redraw every page of a long
    // document in one go.
    const publish = () => {
      const want = this.wanted;
      let size = { width: 0, height: 0 };
      const next: PageEntry<Page>[] = new Array(count);
      for (let i = 0; i < count; i++) {
        const proxy = fetched[i];
        const old = entries[i];
        if (proxy && (old?.proxy === proxy || i === 0 || (i >= want.first && i <= want.last))) {
          next[i] = old?.proxy === proxy ? old : pageEntry(proxy);
          size = next[i];
        } else if (proxy) {
          const view = proxy.getViewport({ scale: 1 });
          next[i] = old && old.width === view.width && old.height === view.height ? old : { proxy: null, width: view.width, height: view.height };
          size = next[i];
        } else {
          next[i] =
            old && old.proxy === null && old.width === size.width && old.height === size.height
              ? old
              : { proxy: null, width: size.width, height: size.height };
        }
      }
      entries = next;
      sizesChanged = false;
      this.listener.published(doc, next);
    };

    const fetchPage = async (index: number) => {
      try {
        const proxy = await doc.getPage(index + 1);
        fetched[index] = proxy;
        const view = proxy.getViewport({ scale: 1 });
        const shownAs = entries[index];
        if (!shownAs || shownAs.width !== view.width || shownAs.height !== view.height) sizesChanged = true;
      } catch (error) {
        if (this.superseded) return;
        warnViewFailure(`[tazu] page ${index + 1} could not be read:`, error);
        broken.add(index);
        if (index === 0 && isDecodeLimit(error)) firstPageFailure = 'too-large';
      }
    };

    await fetchPage(0);
    if (this.superseded) return;
    if (!fetched[0]) {
      this.fail(firstPageFailure);
      return;
    }
    publish();

    const wantedMissing = () => {
      const want = this.wanted;
      for (let i = Math.max(0, want.first); i <= Math.min(count - 1, want.last); i++) {
        if (!fetched[i] && !broken.has(i)) return i;
      }
      return -1;
    };
    const wantedUnpublished = () => {
      const want = this.wanted;
      for (let i = Math.max(0, want.first); i <= Math.min(count - 1, want.last); i++) {
        if (fetched[i] && entries[i]?.proxy !== fetched[i]) return true;
      }
      return false;
    };
    const { backgroundAfterMs, batch: batchSize, publishEveryMs } = this.times;
    let next = 1;
    let backgroundFrom = performance.now() + backgroundAfterMs;
    let lastPublish = performance.now();
    for (;;) {
      if (this.superseded) return;
      const wantedIndex = wantedMissing();
      if (wantedIndex >= 0) {
        await fetchPage(wantedIndex);
        if (this.superseded) return;
        publish();
        lastPublish = performance.now();
        // Leave the worker to draw what was asked for before reading on.
        backgroundFrom = performance.now() + backgroundAfterMs;
        continue;
      }
      if (wantedUnpublished()) publish();
      while (next < count && (fetched[next] || broken.has(next))) next++;
      if (next >= count) {
        // Everything is read: from now on only hand out the pages the view comes to want.
        if (sizesChanged) publish();
        await this.pause(60_000);
        continue;
      }
      const now = performance.now();
      if (now < backgroundFrom) {
        await this.pause(backgroundFrom - now);
        continue;
      }
      for (let batch = 0; batch < batchSize && next < count; batch++, next++) {
        if (!fetched[next] && !broken.has(next)) await fetchPage(next);
        if (this.superseded) return;
        if (wantedMissing() >= 0) break;
      }
      if (sizesChanged && performance.now() - lastPublish >= publishEveryMs) {
        publish();
        lastPublish = performance.now();
      }
      await this.pause(0);
    }
  }
}

function pageEntry<Page extends SizedPage>(proxy: Page): PageEntry<Page> {
  const viewport = proxy.getViewport({ scale: 1 });
  return { proxy, width: viewport.width, height: viewport.height };
}
