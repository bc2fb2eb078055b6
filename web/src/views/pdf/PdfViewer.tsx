import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { memo, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Annotation } from '../../store';
import { zoomLabel } from './layout';
import { PdfColumn } from './column';
import { groupByPage, type PageGroups } from '../marks/marks';
import { ensurePageShadow } from '../pageShadow';
import { PdfPage } from './PdfPage';
import type { DocumentViewProps } from '../viewProps';
import { VIEW_COLUMN, ZoomGroup } from '../viewControls';
import { PageLoader, type LoadFailure } from './pageLoader';
import { FAILURE_MESSAGES, loadPdf, type PageEntry } from './pdfDocument';

export { PDF_WORKER_URL, type PageEntry } from './pdfDocument';

export interface PdfViewerProps extends DocumentViewProps {
  jumpToPage?: number;
  jumpKey?: number;
  /** Told how many pages the document loaded from `fileData` has, once PDF.js has read it. */
  onPageCount?: (fileData: Uint8Array, count: number) => void;
}

interface Failed {
  data: Uint8Array;
  failure: LoadFailure;
}

const NO_MARKS: Annotation[] = [];

/** How long a start waits for a frame that does not come (a hidden view draws none). */
const FRAME_WAIT_MS = 100;

/** Calls `callback` in a task of its own once the next frame has been shown (or a hidden view waited for one); the answer stops it. */
function afterFrame(callback: () => void): () => void {
  let frame = 0;
  let timer = setTimeout(() => {
    cancelAnimationFrame(frame);
    callback();
  }, FRAME_WAIT_MS);
  frame = requestAnimationFrame(() => {
    clearTimeout(timer);
    timer = setTimeout(callback, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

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
  const [failed, setFailed] = useState<Failed | null>(null);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  // The running load, told whenever the view wants other pages.
  const loading = useRef<PageLoader<PDFPageProxy, PDFDocumentProxy> | null>(null);
  // The column of pages: zoom, the reading place, the pages near the view, the current page.
  const [column] = useState(() => new PdfColumn<PageEntry>((range) => loading.current?.want(range)));
  const { pages, layout, currentPage, live, shown, framed } = useSyncExternalStore(
    (listener) => column.subscribe(listener),
    () => column.state(),
  );
  // Each page gets only its own marks, and keeps the same list while its marks stay
  // the same, so that a change on one page draws that page alone.
  const previousGroups = useRef<PageGroups | null>(null);
  const groups = useMemo(() => groupByPage(annotations, previousGroups.current), [annotations]);
  useEffect(() => {
    previousGroups.current = groups;
  }, [groups]);
  const hoveredPage = hoveredAnnotationId === null ? undefined : groups.pageOf.get(hoveredAnnotationId);
  const activePage = activeAnnotationId === null ? undefined : groups.pageOf.get(activeAnnotationId);

  const failure = failed !== null && failed.data === fileData ? failed.failure : null;

  useEffect(ensurePageShadow, []);
  const tellPageCount = useEffectEvent((data: Uint8Array, count: number) => onPageCount?.(data, count));

  // Only the document loaded from the open file's bytes is shown: while another file loads,
  // the previous document's pages are gone, so that no mark made on them can land on the
  // new file.
  useLayoutEffect(() => {
    column.show(null, []);
    // Starting PDF.js (its worker, the bytes handed over) holds the page for tens of
    // milliseconds: it waits until the view that says "Loading…" is on screen.
    let loader: PageLoader<PDFPageProxy, PDFDocumentProxy> | null = null;
    const stop = afterFrame(() => {
      loader = new PageLoader<PDFPageProxy, PDFDocumentProxy>(
        loadPdf(fileData),
        {
          published: (doc, entries) => column.show(doc, entries),
          opened: (count) => tellPageCount(fileData, count),
          failed: (failure) => setFailed({ data: fileData, failure }),
        },
        column.state().live,
      );
      loading.current = loader;
    });
    return () => {
      stop();
      if (loader === null) return;
      loading.current = null;
      loader.destroy();
    };
  }, [column, fileData]);

  useLayoutEffect(() => column.setArea(area), [column, area]);

  // Each new layout of the column is on screen by now: the column brings the reading place back.
  useLayoutEffect(() => column.laidOut(), [column, layout]);

  useEffect(() => {
    if (!area) return;
    // The column's spacing is read from the style sheet once the area has been laid out (the
    // observer tells its first size then): read while the view was committed, it made the
    // engine style the whole document in the commit's task.
    const observer = new ResizeObserver(() => {
      const style = getComputedStyle(area);
      column.setSpacing(parseFloat(style.rowGap) || 0, parseFloat(style.paddingTop) || 0);
      column.resized();
    });
    observer.observe(area);
    const onScroll = () => column.scrolled();
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      observer.disconnect();
      area.removeEventListener('scroll', onScroll);
    };
  }, [column, area]);

  useEffect(() => {
    if (jumpKey === undefined || jumpKey === null || !jumpToPage) return;
    column.scrollToPage(jumpToPage);
    // Jumps follow the request alone: a new document does not repeat an old one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jumpKey, jumpToPage]);

  // A newly shown document first shows its pages' frames empty; those near the view get their
  // canvases and layers after that frame: all in one frame held the page about 90 ms.
  const [filled, setFilled] = useState<object | null>(null);
  useEffect(() => {
    const doc = layout.doc;
    if (doc === null) return;
    return afterFrame(() => setFilled(doc));
  }, [layout.doc]);

  const { tops, gap, zoom } = layout;
  const pageCount = pages.length;
  if (layout.doc === null) {
    return (
      <div style={VIEW_COLUMN}>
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
    <div style={VIEW_COLUMN}>
      <div className="viewer-controls">
        <span className="file-name">{fileName}</span>
        <span style={{ flex: 1 }} />
        <div className="group">
          <button type="button" aria-label="Previous page" disabled={currentPage <= 1} onClick={() => column.scrollToPage(currentPage - 1)}>
            ‹
          </button>
          <span className="label">
            {currentPage} / {pages.length}
          </span>
          <button
            type="button"
            aria-label="Next page"
            disabled={currentPage >= pages.length}
            onClick={() => column.scrollToPage(currentPage + 1)}
          >
            ›
          </button>
        </div>
        <ZoomGroup
          label={zoomLabel(zoom)}
          onZoomOut={() => column.zoomOut()}
          onZoomIn={() => column.zoomIn()}
          onReset={() => column.resetZoom()}
        />
      </div>
      <div className="viewer-canvas" ref={setArea}>
        {framed.first > 0 ? <div aria-hidden style={{ height: tops[framed.first] - gap, flexShrink: 0 }} /> : null}
        {pages.slice(framed.first, framed.last + 1).map((page, offset) => {
          const index = framed.first + offset;
          return (
            <PdfPage
              key={index}
              page={page}
              pageNumber={index + 1}
              zoom={zoom}
              live={filled === layout.doc && index >= live.first && index <= live.last}
              shown={index >= shown.first && index <= shown.last}
              drawQueue={column.queue}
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
          );
        })}
        {framed.last < pageCount - 1 ? (
          <div aria-hidden style={{ height: tops[pageCount] - tops[framed.last + 1] - gap, flexShrink: 0 }} />
        ) : null}
      </div>
    </div>
  );
}

/** The document view: renders again only when one of its inputs changes. */
export const PdfViewer = memo(PdfViewerView);
