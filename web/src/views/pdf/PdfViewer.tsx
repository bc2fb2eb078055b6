import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { memo, useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Annotation } from '../../store';
import {
  DEFAULT_ZOOM,
  JUMP_MARGIN,
  PDF_ZOOM,
  columnTops,
  nearestPage,
  pagesInBand,
  pointAt,
  pointY,
  zoomCap,
  zoomIn,
  zoomLabel,
  zoomOut,
  type ColumnPoint,
} from './layout';
import { groupByPage, type PageGroups } from '../marks/marks';
import { ensurePageShadow } from '../pageShadow';
import { PdfPage } from './PdfPage';
import { DrawQueue } from './drawQueue';
import type { DocumentViewProps } from '../viewProps';
import { VIEW_COLUMN, ZoomGroup } from '../viewControls';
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

/** Where the pages stand (see columnTops), for the document on screen at that zoom. */
interface Layout {
  doc: PDFDocumentProxy | null;
  tops: Float64Array;
  padTop: number;
  gap: number;
  zoom: number;
}

/** A document point at the middle of the view, with the scroll offsets it stands for. */
interface Anchor {
  point: ColumnPoint;
  /** The view's middle across the column, as a share of its width. */
  across: number;
  top: number;
  left: number;
}

/** Pages on either side of those near the view that keep an (empty) frame. */
const FRAMED_AROUND = 10;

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
  // The column's spacing, read from the style sheet once the scrolling area is there.
  const [spacing, setSpacing] = useState({ gap: 0, padTop: 0 });
  // Each page gets only its own marks, and keeps the same list while its marks stay
  // the same, so that a change on one page draws that page alone.
  const previousGroups = useRef<PageGroups | null>(null);
  const groups = useMemo(() => groupByPage(annotations, previousGroups.current), [annotations]);
  useEffect(() => {
    previousGroups.current = groups;
  }, [groups]);
  const hoveredPage = hoveredAnnotationId === null ? undefined : groups.pageOf.get(hoveredAnnotationId);
  const activePage = activeAnnotationId === null ? undefined : groups.pageOf.get(activeAnnotationId);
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

  useLayoutEffect(() => {
    if (!area) return;
    const style = getComputedStyle(area);
    const gap = parseFloat(style.rowGap) || 0;
    const padTop = parseFloat(style.paddingTop) || 0;
    setSpacing((old) => (old.gap === gap && old.padTop === padTop ? old : { gap, padTop }));
  }, [area]);
  const { gap, padTop } = spacing;

  // Where every page stands, figured from the pages' sizes: only the pages near the view
  // get frames, and the column keeps its full length through spacers above and below them.
  // The zoom stays low enough for the whole column to be laid out.
  const maxZoom = useMemo(() => (pages ? zoomCap(pages, gap) : PDF_ZOOM.max), [pages, gap]);
  const shownZoom = Math.min(zoom, maxZoom);
  const pageCount = pages?.length ?? 0;
  const tops = useMemo(() => columnTops(pages ?? [], shownZoom, gap), [pages, shownZoom, gap]);
  const topOf = useCallback((index: number) => padTop + tops[index], [padTop, tops]);
  const middleOf = useCallback((index: number) => padTop + (tops[index] + tops[index + 1] - gap) / 2, [padTop, tops, gap]);

  // The layout on screen, and the document point at the middle of the view with the scroll
  // offsets it was read at: a zoom or new page sizes bring that point back to the middle.
  // The point is kept through the view's own corrections (a zoom out at the top of the
  // document cannot keep it there), so that zooming back in returns to it.
  const placed = useRef<Layout | null>(null);
  const anchor = useRef<Anchor | null>(null);
  const readAnchor = useCallback(
    (layout: Layout | null) => {
      if (!area || !layout) return null;
      const point = pointAt(layout.tops, layout.gap, area.scrollTop + area.clientHeight / 2 - layout.padTop);
      const across = area.scrollWidth > 0 ? (area.scrollLeft + area.clientWidth / 2) / area.scrollWidth : 0.5;
      return point ? { point, across, top: area.scrollTop, left: area.scrollLeft } : null;
    },
    [area],
  );

  /** The page whose middle is nearest to the view's. */
  const pageInView = useCallback(() => {
    if (!area || pageCount === 0) return 1;
    return nearestPage(pageCount, middleOf, area.scrollTop + area.clientHeight / 2) + 1;
  }, [area, pageCount, middleOf]);

  /** The pages within one screen above and below the visible part. */
  const measureLive = useCallback(() => {
    const wantPages = (range: PageRange) => {
      wanted.current = range;
      loading.current?.want(range);
    };
    if (!area || pageCount === 0) {
      wantPages(NO_PAGES);
      setLive(NO_PAGES);
      return;
    }
    const view = area.clientHeight;
    const from = area.scrollTop - padTop;
    const band = pagesInBand(pageCount, (i) => tops[i], (i) => tops[i + 1] - gap, from - view, from + 2 * view);
    const next = band ?? NO_PAGES;
    wantPages(next);
    setLive((old) => (old.first === next.first && old.last === next.last ? old : next));
  }, [area, pageCount, padTop, tops, gap]);

  // A new layout (zoom, page sizes read) keeps the reading place: the point of the document
  // that was at the middle of the view is brought back there. Another document starts afresh.
  const doc = pages !== null ? shown!.doc : null;
  useLayoutEffect(() => {
    const before = placed.current;
    const now: Layout = { doc, tops, padTop, gap, zoom: shownZoom };
    placed.current = now;
    if (!area || doc === null || before === null || before.doc !== doc) {
      anchor.current = readAnchor(now);
      measureLive();
      return;
    }
    let held = anchor.current;
    // Scrolled since the point was read (a scroll whose event has not come yet), unless the
    // engine only pulled the offset back because the column got shorter.
    const clamped = held !== null && held.top > area.scrollTop && area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
    if (held === null || (Math.abs(area.scrollTop - held.top) > 1 && !clamped) || Math.abs(area.scrollLeft - held.left) > 1) {
      held = readAnchor(before);
    }
    if (held !== null) {
      const was = before.padTop + pointY(before.tops, before.gap, held.point);
      const y = padTop + pointY(tops, gap, held.point);
      if (Math.abs(was - y) > 0.5 || before.zoom !== shownZoom) {
        const top = y - area.clientHeight / 2;
        if (Math.abs(area.scrollTop - top) > 0.5) area.scrollTop = top;
        if (before.zoom !== shownZoom && area.scrollWidth > area.clientWidth) {
          area.scrollLeft = held.across * area.scrollWidth - area.clientWidth / 2;
        }
        held = { ...held, top: area.scrollTop, left: area.scrollLeft };
        setCurrentPage(pageInView());
      }
    }
    anchor.current = held;
    measureLive();
  }, [area, doc, tops, padTop, gap, shownZoom, readAnchor, measureLive, pageInView]);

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
      setCurrentPage(pageInView());
      const held = anchor.current;
      // The view's own correction after a zoom keeps the point it was made for.
      if (held === null || Math.abs(area.scrollTop - held.top) > 1 || Math.abs(area.scrollLeft - held.left) > 1) {
        anchor.current = readAnchor(placed.current);
      }
      measureLive();
    };
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => area.removeEventListener('scroll', onScroll);
  }, [area, pages, pageInView, readAnchor, measureLive]);

  const scrollToPage = useCallback(
    (page: number) => {
      if (!area || page < 1 || page > pageCount) return;
      area.scrollTo({ top: topOf(page - 1) - JUMP_MARGIN, behavior: 'smooth' });
    },
    [area, pageCount, topOf],
  );

  useEffect(() => {
    if (jumpKey === undefined || jumpKey === null || !jumpToPage) return;
    scrollToPage(jumpToPage);
    // Jumps follow the request alone: a new document does not repeat an old one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jumpKey, jumpToPage]);

  // The pages that have frames: those near the view and a few on either side, so that a
  // short document keeps all of its frames.
  const framed: PageRange =
    live.last < live.first
      ? { first: 0, last: Math.min(pageCount, FRAMED_AROUND) - 1 }
      : { first: Math.max(0, live.first - FRAMED_AROUND), last: Math.min(pageCount - 1, live.last + FRAMED_AROUND) };

  if (pages === null) {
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
        <ZoomGroup
          label={zoomLabel(shownZoom)}
          onZoomOut={() => setZoom(zoomOut(shownZoom))}
          onZoomIn={() => setZoom(Math.min(maxZoom, zoomIn(shownZoom)))}
          onReset={() => setZoom(DEFAULT_ZOOM)}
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
              zoom={shownZoom}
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
