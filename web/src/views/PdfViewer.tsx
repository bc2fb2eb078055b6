import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { memo, useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Annotation, Tool } from '../store';
import { DEFAULT_ZOOM, JUMP_MARGIN, nearestPage, pagesInBand, zoomIn, zoomLabel, zoomOut } from './layout';
import { groupByPage, type PageGroups } from './marks';
import { ensurePageShadow } from './pageShadow';
import { PdfPage } from './PdfPage';
import { FAILURE_MESSAGES, loadFailure, loadPdf, type LoadFailure, type PageEntry } from './pdfDocument';

export { PDF_WORKER_URL, type PageEntry } from './pdfDocument';

export interface PdfViewerProps {
  fileData: Uint8Array;
  fileName: string;
  filePath: string;
  annotations: Annotation[];
  onCreate: (annotation: Annotation) => Promise<void>;
  onDelete: (annotation: Annotation) => void;
  onAnnotationClick: (annotation: Annotation) => void;
  onHoverAnnotation: (id: string | null) => void;
  hoveredAnnotationId: string | null;
  activeAnnotationId: string | null;
  selectedColor: string;
  brushWidth: number;
  opacity: number;
  tool: Tool;
  jumpToPage?: number;
  jumpKey?: number;
  /** Told how many pages the document loaded from `fileData` has, once PDF.js has read it. */
  onPageCount?: (fileData: Uint8Array, count: number) => void;
}

/** How long the pages in view have the worker to themselves before the others are read. */
const BACKGROUND_AFTER_MS = 600;
/** Pages read in the background between two looks at what the view wants. */
const BACKGROUND_BATCH = 20;
/** While the rest are read, how often changed page sizes are brought to the screen. */
const PUBLISH_EVERY_MS = 1000;

/** The document on screen, and the bytes it was loaded from. */
interface Shown {
  data: Uint8Array;
  doc: PDFDocumentProxy;
  pages: PageEntry[];
}

interface Failed {
  data: Uint8Array;
  failure: LoadFailure;
}

interface LiveRange {
  first: number;
  last: number;
}

const NO_PAGES: LiveRange = { first: 0, last: -1 };
const NO_MARKS: Annotation[] = [];

function PdfViewerView({
  fileData,
  fileName,
  filePath,
  annotations,
  onCreate,
  onDelete,
  onAnnotationClick,
  onHoverAnnotation,
  hoveredAnnotationId,
  activeAnnotationId,
  selectedColor,
  brushWidth,
  opacity,
  tool,
  jumpToPage,
  jumpKey,
  onPageCount,
}: PdfViewerProps) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [failed, setFailed] = useState<Failed | null>(null);
  const [zoom, setZoom] = useState(DEFAULT_ZOOM);
  const [currentPage, setCurrentPage] = useState(1);
  const [live, setLive] = useState<LiveRange>(NO_PAGES);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  const wrappers = useRef(new Map<number, HTMLDivElement>());
  // Each page gets only its own marks, and keeps the same list while its marks stay
  // the same, so that a change on one page draws that page alone.
  const previousGroups = useRef<PageGroups | null>(null);
  const groups = useMemo(() => groupByPage(annotations, previousGroups.current), [annotations]);
  useEffect(() => {
    previousGroups.current = groups;
  }, [groups]);
  const hoveredPage = hoveredAnnotationId === null ? undefined : groups.pageOf.get(hoveredAnnotationId);
  const activePage = activeAnnotationId === null ? undefined : groups.pageOf.get(activeAnnotationId);
  const wrapperRefs = useRef(new Map<number, (element: HTMLDivElement | null) => void>());
  // The pages the view wants drawn, so that fetching page objects serves them first.
  const wanted = useRef<LiveRange>(NO_PAGES);
  // Tells the running load that the view wants other pages.
  const wake = useRef<(() => void) | null>(null);

  // Only the document loaded from the open file's bytes is shown: while another
  // file loads, the previous document's pages are gone, so that no mark made on
  // them can land on the new file.
  const pages = shown !== null && shown.data === fileData ? shown.pages : null;
  const failure = failed !== null && failed.data === fileData ? failed.failure : null;

  useEffect(ensurePageShadow, []);
  const tellPageCount = useEffectEvent((data: Uint8Array, count: number) => onPageCount?.(data, count));

  useEffect(() => {
    let superseded = false;
    let doc: PDFDocumentProxy | null = null;
    let wakeUp: (() => void) | null = null;
    const task = loadPdf(fileData);

    /** Resolves when the view wants other pages, or after `ms`. */
    const pause = (ms: number) =>
      new Promise<void>((done) => {
        const timer = setTimeout(() => {
          wakeUp = null;
          done();
        }, ms);
        wakeUp = () => {
          clearTimeout(timer);
          wakeUp = null;
          done();
        };
      });
    wake.current = () => wakeUp?.();

    const fail = (failure: LoadFailure, error?: unknown) => {
      if (error !== undefined) console.warn('[tazu] the PDF could not be opened:', (error as Error)?.message ?? error);
      setFailed({ data: fileData, failure });
    };

    const load = async () => {
      try {
        doc = await task.promise;
      } catch (error) {
        if (!superseded) fail(loadFailure(error), error);
        return;
      }
      if (superseded) {
        void doc.destroy();
        return;
      }
      const count = doc.numPages;
      tellPageCount(fileData, count);
      if (count === 0) {
        fail('empty');
        return;
      }
      const fetched: (PDFPageProxy | null)[] = new Array(count).fill(null);
      const broken = new Set<number>();
      let entries: PageEntry[] = [];
      let sizesChanged = false;

      // Pages not read yet take the size of the nearest page read before them, as
      // PDF.js's own viewer does, so the document shows before its last page is read.
      // A page object reaches its page only once the page is wanted near the view:
      // handing all of them out as they are read would redraw every page of a long
      // document in one go.
      const publish = () => {
        const want = wanted.current;
        let size = { width: 0, height: 0 };
        const next: PageEntry[] = new Array(count);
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
        if (entries.length === 0) setCurrentPage(1);
        entries = next;
        sizesChanged = false;
        setShown({ data: fileData, doc: doc!, pages: next });
      };

      const fetchPage = async (index: number) => {
        try {
          const proxy = await doc!.getPage(index + 1);
          fetched[index] = proxy;
          const view = proxy.getViewport({ scale: 1 });
          const shownAs = entries[index];
          if (!shownAs || shownAs.width !== view.width || shownAs.height !== view.height) sizesChanged = true;
        } catch (error) {
          if (superseded) return;
          console.warn(`[tazu] page ${index + 1} could not be read:`, (error as Error)?.message ?? error);
          broken.add(index);
        }
      };

      await fetchPage(0);
      if (superseded) return;
      if (!fetched[0]) {
        fail('damaged');
        return;
      }
      publish();

      // The pages near the view first, as soon as it wants them; the rest one after
      // another in the background once the first pages had time to draw, so that
      // reading them never holds up the drawing.
      const wantedMissing = () => {
        const want = wanted.current;
        for (let i = Math.max(0, want.first); i <= Math.min(count - 1, want.last); i++) {
          if (!fetched[i] && !broken.has(i)) return i;
        }
        return -1;
      };
      const wantedUnpublished = () => {
        const want = wanted.current;
        for (let i = Math.max(0, want.first); i <= Math.min(count - 1, want.last); i++) {
          if (fetched[i] && entries[i]?.proxy !== fetched[i]) return true;
        }
        return false;
      };
      let next = 1;
      let backgroundFrom = performance.now() + BACKGROUND_AFTER_MS;
      let lastPublish = performance.now();
      for (;;) {
        if (superseded) return;
        const wantedIndex = wantedMissing();
        if (wantedIndex >= 0) {
          await fetchPage(wantedIndex);
          if (superseded) return;
          publish();
          lastPublish = performance.now();
          // Leave the worker to draw what was asked for before reading on.
          backgroundFrom = performance.now() + BACKGROUND_AFTER_MS;
          continue;
        }
        if (wantedUnpublished()) publish();
        while (next < count && (fetched[next] || broken.has(next))) next++;
        if (next >= count) {
          // Everything is read: from now on only hand out the pages the view comes to want.
          if (sizesChanged) publish();
          await pause(60_000);
          continue;
        }
        const now = performance.now();
        if (now < backgroundFrom) {
          await pause(backgroundFrom - now);
          continue;
        }
        for (let batch = 0; batch < BACKGROUND_BATCH && next < count; batch++, next++) {
          if (!fetched[next] && !broken.has(next)) await fetchPage(next);
          if (superseded) return;
          if (wantedMissing() >= 0) break;
        }
        if (sizesChanged && performance.now() - lastPublish >= PUBLISH_EVERY_MS) {
          publish();
          lastPublish = performance.now();
        }
        await pause(0);
      }
    };
    void load();
    return () => {
      superseded = true;
      wake.current = null;
      wakeUp?.();
      void task.destroy();
    };
  }, [fileData]);

  // Zoom and a new document keep the pages in place; what is near the view is measured again.
  const pageCount = pages?.length ?? 0;

  const topOf = useCallback(
    (page: number) => {
      const wrapper = wrappers.current.get(page);
      if (!wrapper || !area) return 0;
      return wrapper.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    },
    [area],
  );
  const heightOf = (page: number) => wrappers.current.get(page)?.getBoundingClientRect().height ?? 0;

  /** The pages within one screen above and below the visible part. */
  const measureLive = useCallback(() => {
    if (!area || pageCount === 0 || wrappers.current.size < pageCount) {
      wanted.current = NO_PAGES;
      setLive(NO_PAGES);
      return;
    }
    const view = area.clientHeight;
    const band = pagesInBand(
      pageCount,
      (i) => topOf(i + 1),
      (i) => topOf(i + 1) + heightOf(i + 1),
      area.scrollTop - view,
      area.scrollTop + 2 * view,
    );
    const next = band ?? NO_PAGES;
    const changed = wanted.current.first !== next.first || wanted.current.last !== next.last;
    wanted.current = next;
    if (changed) wake.current?.();
    setLive((old) => (old.first === next.first && old.last === next.last ? old : next));
  }, [area, pageCount, topOf]);

  useLayoutEffect(() => {
    measureLive();
  }, [measureLive, zoom, pages]);

  useEffect(() => {
    if (!area) return;
    const observer = new ResizeObserver(() => measureLive());
    observer.observe(area);
    return () => observer.disconnect();
  }, [area, measureLive]);

  // The current page follows the scrolling: the page whose middle is nearest to the view's.
  useEffect(() => {
    if (!area || pages === null) return;
    const onScroll = () => {
      const middle = area.scrollTop + area.clientHeight / 2;
      const count = wrappers.current.size;
      if (count === 0) {
        setCurrentPage(1);
      } else {
        const numbers =
          count === pageCount ? Array.from({ length: count }, (_, i) => i + 1) : [...wrappers.current.keys()].sort((a, b) => a - b);
        const index = nearestPage(numbers.length, (i) => topOf(numbers[i]) + heightOf(numbers[i]) / 2, middle);
        setCurrentPage(numbers[index]);
      }
      measureLive();
    };
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => area.removeEventListener('scroll', onScroll);
  }, [area, pages, pageCount, topOf, measureLive]);

  const scrollToPage = useCallback(
    (page: number) => {
      if (!area || !wrappers.current.has(page)) return;
      area.scrollTo({ top: topOf(page) - JUMP_MARGIN, behavior: 'smooth' });
    },
    [area, topOf],
  );

  useEffect(() => {
    if (jumpKey === undefined || jumpKey === null || !jumpToPage) return;
    scrollToPage(jumpToPage);
    // Jumps follow the request alone: a new document does not repeat an old one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jumpKey, jumpToPage]);

  const wrapperRef = (page: number) => {
    let set = wrapperRefs.current.get(page);
    if (!set) {
      set = (element: HTMLDivElement | null) => {
        if (element) wrappers.current.set(page, element);
        else wrappers.current.delete(page);
      };
      wrapperRefs.current.set(page, set);
    }
    return set;
  };

  if (pages === null) {
    return (
      <div style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
        <div className="viewer-controls">
          <span className="file-name">{fileName}</span>
          <span style={{ flex: 1 }} />
          {failure === null ? <span className="label">Loading…</span> : null}
        </div>
        <div className="viewer-canvas" ref={setArea}>
          {failure !== null ? (
            <p className="viewer-message" role="alert">
              {FAILURE_MESSAGES[failure]}
            </p>
          ) : null}
        </div>
      </div>
    );
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
      <div className="viewer-controls">
        <span className="file-name">{fileName}</span>
        <span style={{ flex: 1 }} />
        <div className="group">
          <button type="button" aria-label="Previous page" disabled={currentPage <= 1} onClick={() => scrollToPage(currentPage - 1)}>
            ‹
          </button>
          <span className="label">
            {currentPage} / {pages.length}
          </span>
          <button
            type="button"
            aria-label="Next page"
            disabled={currentPage >= pages.length}
            onClick={() => scrollToPage(currentPage + 1)}
          >
            ›
          </button>
        </div>
        <div className="group">
          <button type="button" aria-label="Zoom out" onClick={() => setZoom(zoomOut)}>
            −
          </button>
          <span className="label">{zoomLabel(zoom)}</span>
          <button type="button" aria-label="Zoom in" onClick={() => setZoom(zoomIn)}>
            +
          </button>
          <button type="button" aria-label="Reset zoom" onClick={() => setZoom(DEFAULT_ZOOM)}>
            ↺
          </button>
        </div>
      </div>
      <div className="viewer-canvas" ref={setArea}>
        {pages.map((page, index) => (
          <PdfPage
            key={index}
            ref={wrapperRef(index + 1)}
            page={page}
            pageNumber={index + 1}
            zoom={zoom}
            live={index >= live.first && index <= live.last}
            filePath={filePath}
            annotations={groups.pages.get(index + 1) ?? NO_MARKS}
            tool={tool}
            selectedColor={selectedColor}
            brushWidth={brushWidth}
            opacity={opacity}
            onCreate={onCreate}
            onDelete={onDelete}
            hoveredId={hoveredPage === index + 1 ? hoveredAnnotationId : null}
            activeId={activePage === index + 1 ? activeAnnotationId : null}
            onHover={onHoverAnnotation}
            onSelect={onAnnotationClick}
          />
        ))}
      </div>
    </div>
  );
}

/** The document view: renders again only when one of its inputs changes. */
export const PdfViewer = memo(PdfViewerView);

function pageEntry(proxy: PDFPageProxy): PageEntry {
  const viewport = proxy.getViewport({ scale: 1 });
  return { proxy, width: viewport.width, height: viewport.height };
}
