import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { memo, useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Annotation } from '../../store';
import { DEFAULT_ZOOM, JUMP_MARGIN, nearestPage, pagesInBand, zoomIn, zoomLabel, zoomOut } from './layout';
import { groupByPage, type PageGroups } from '../marks/marks';
import { ensurePageShadow } from './pageShadow';
import { PdfPage } from './PdfPage';
import { DrawQueue } from './drawQueue';
import type { DocumentViewProps } from '../viewProps';
import { NO_PAGES, PageLoader, type LoadFailure, type PageRange } from './pageLoader';
import { FAILURE_MESSAGES, loadPdf, type PageEntry } from './pdfDocument';

export { PDF_WORKER_URL, type PageEntry } from './pdfDocument';

export interface PdfViewerProps extends DocumentViewProps {
  jumpToPage?: number;
  jumpKey?: number;
  /** Told how many pages the document loaded from `fileData` has, once PDF.js has read it. */
  onPageCount?: (fileData: Uint8Array, count: number) => void;
}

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
  const [live, setLive] = useState<PageRange>(NO_PAGES);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  // The view's pages draw one at a time, through the view's own queue.
  const [drawQueue] = useState(() => new DrawQueue());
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
  const wanted = useRef<PageRange>(NO_PAGES);
  // The running load, told whenever the view wants other pages.
  const loading = useRef<PageLoader<PDFPageProxy, PDFDocumentProxy> | null>(null);

  // Only the document loaded from the open file's bytes is shown: while another
  // file loads, the previous document's pages are gone, so that no mark made on
  // them can land on the new file.
  const pages = shown !== null && shown.data === fileData ? shown.pages : null;
  const failure = failed !== null && failed.data === fileData ? failed.failure : null;

  useEffect(ensurePageShadow, []);
  const tellPageCount = useEffectEvent((data: Uint8Array, count: number) => onPageCount?.(data, count));

  useEffect(() => {
    let first = true;
    const loader = new PageLoader<PDFPageProxy, PDFDocumentProxy>(
      loadPdf(fileData),
      {
        published: (doc, pages) => {
          if (first) setCurrentPage(1);
          first = false;
          setShown({ data: fileData, doc, pages });
        },
        opened: (count) => tellPageCount(fileData, count),
        failed: (failure) => setFailed({ data: fileData, failure }),
      },
      wanted.current,
    );
    loading.current = loader;
    return () => {
      loading.current = null;
      loader.destroy();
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
    const wantPages = (range: PageRange) => {
      wanted.current = range;
      loading.current?.want(range);
    };
    if (!area || pageCount === 0 || wrappers.current.size < pageCount) {
      wantPages(NO_PAGES);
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
    wantPages(next);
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
            drawQueue={drawQueue}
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
