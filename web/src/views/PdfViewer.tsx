import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Annotation, Tool } from '../store';
import { DEFAULT_ZOOM, JUMP_MARGIN, nearestPage, pagesInBand, zoomIn, zoomLabel, zoomOut } from './layout';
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
}

/** How long fetching page objects may take before the pages fetched so far are shown. */
const SHOW_AFTER_MS = 150;
/** While the rest are fetched, how often the page list is brought up to date. */
const PUBLISH_EVERY_MS = 250;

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

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export function PdfViewer({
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
}: PdfViewerProps) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [failed, setFailed] = useState<Failed | null>(null);
  const [zoom, setZoom] = useState(DEFAULT_ZOOM);
  const [currentPage, setCurrentPage] = useState(1);
  const [live, setLive] = useState<LiveRange>(NO_PAGES);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  const wrappers = useRef(new Map<number, HTMLDivElement>());
  const wrapperRefs = useRef(new Map<number, (element: HTMLDivElement | null) => void>());
  // The pages the view wants drawn, so that fetching page objects serves them first.
  const wanted = useRef<LiveRange>(NO_PAGES);

  // Only the document loaded from the open file's bytes is shown: while another
  // file loads, the previous document's pages are gone, so that no mark made on
  // them can land on the new file.
  const pages = shown !== null && shown.data === fileData ? shown.pages : null;
  const failure = failed !== null && failed.data === fileData ? failed.failure : null;

  useEffect(() => {
    let superseded = false;
    let doc: PDFDocumentProxy | null = null;
    const task = loadPdf(fileData);
    const load = async () => {
      try {
        doc = await task.promise;
      } catch (error) {
        if (superseded) return;
        console.warn('[tazu] the PDF could not be opened:', (error as Error)?.message ?? error);
        setFailed({ data: fileData, failure: loadFailure(error) });
        return;
      }
      if (superseded) {
        void doc.destroy();
        return;
      }
      const count = doc.numPages;
      if (count === 0) {
        setFailed({ data: fileData, failure: 'empty' });
        return;
      }
      const fetched: (PDFPageProxy | null)[] = new Array(count).fill(null);
      const broken = new Set<number>();
      let entries: PageEntry[] = [];
      let published = false;
      let lastPublish = performance.now();
      const started = lastPublish;

      // Pages not fetched yet take the size of the nearest fetched page before them.
      const publish = () => {
        let size = { width: 0, height: 0 };
        const next: PageEntry[] = new Array(count);
        for (let i = 0; i < count; i++) {
          const proxy = fetched[i];
          const old = entries[i];
          if (proxy) {
            next[i] = old?.proxy === proxy ? old : pageEntry(proxy);
            size = next[i];
          } else {
            next[i] =
              old && old.proxy === null && old.width === size.width && old.height === size.height
                ? old
                : { proxy: null, width: size.width, height: size.height };
          }
        }
        entries = next;
        if (!published) setCurrentPage(1);
        published = true;
        lastPublish = performance.now();
        setShown({ data: fileData, doc: doc!, pages: next });
      };

      const nextPage = (from: number) => {
        const want = wanted.current;
        for (let i = Math.max(0, want.first); i <= Math.min(count - 1, want.last); i++) {
          if (!fetched[i] && !broken.has(i)) return i;
        }
        for (let i = from; i < count; i++) if (!fetched[i] && !broken.has(i)) return i;
        return -1;
      };

      // One page object after another, those in view first.
      let from = 0;
      for (;;) {
        const index = nextPage(from);
        if (index < 0) break;
        try {
          fetched[index] = await doc.getPage(index + 1);
        } catch (error) {
          if (superseded) return;
          if (index === 0) {
            console.warn('[tazu] the PDF could not be read:', (error as Error)?.message ?? error);
            setFailed({ data: fileData, failure: 'damaged' });
            return;
          }
          console.warn(`[tazu] page ${index + 1} could not be read:`, (error as Error)?.message ?? error);
          broken.add(index);
        }
        if (superseded) return;
        while (from < count && (fetched[from] || broken.has(from))) from++;
        const now = performance.now();
        if (published ? now - lastPublish >= PUBLISH_EVERY_MS : now - started >= SHOW_AFTER_MS) {
          publish();
          // Let the page paint and take input between batches.
          await sleep(0);
          if (superseded) return;
        }
      }
      if (fetched[0] === null) {
        setFailed({ data: fileData, failure: 'damaged' });
        return;
      }
      publish();
    };
    void load();
    return () => {
      superseded = true;
      if (doc) void doc.destroy();
      else void task.destroy();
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
    wanted.current = next;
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
        const numbers = [...wrappers.current.keys()].sort((a, b) => a - b);
        const index = nearestPage(numbers.length, (i) => topOf(numbers[i]) + heightOf(numbers[i]) / 2, middle);
        setCurrentPage(numbers[index]);
      }
      measureLive();
    };
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => area.removeEventListener('scroll', onScroll);
  }, [area, pages, topOf, measureLive]);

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
            annotations={annotations}
            tool={tool}
            selectedColor={selectedColor}
            brushWidth={brushWidth}
            opacity={opacity}
            onCreate={onCreate}
            onDelete={onDelete}
            hoveredId={hoveredAnnotationId}
            activeId={activeAnnotationId}
            onHover={onHoverAnnotation}
            onSelect={onAnnotationClick}
          />
        ))}
      </div>
    </div>
  );
}

function pageEntry(proxy: PDFPageProxy): PageEntry {
  const viewport = proxy.getViewport({ scale: 1 });
  return { proxy, width: viewport.width, height: viewport.height };
}
