import { memo, useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent, type Ref } from 'react';
import type { Annotation, Tool } from '../../store';
import type { DrawQueue } from './drawQueue';
import { PageDrawing } from './pageDrawing';
import { continuesGesture, type Press } from '../marks/gesture';
import { highlightMark, marksOfPage, regionMark } from '../marks/marks';
import { MarkLayers } from '../marks/MarkLayers';
import { capturePointer, releasePointer } from '../pointer';
import { useRegionDrag } from '../marks/regionDrag';
import type { PageEntry } from './pdfDocument';
import { selectedText, selectionBoxes, selectRange, spanRanges, wordRangeAt } from '../text/words';

export interface PdfPageProps {
  ref?: Ref<HTMLDivElement>;
  page: PageEntry;
  pageNumber: number;
  zoom: number;
  /**
   * The page is near the visible part of the view: its frame holds the drawn
   * canvas, the text layer, the mark layers and the ink. A page far from it keeps
   * only its wrapper and its empty frame at full size, so scrolling, the page
   * indicator and jumps work as for a drawn page.
   */
  live: boolean;
  /** The page has a part in the visible part of the view (a page of dense text keeps its text layer only then). */
  shown: boolean;
  /** The view's drawing queue: its pages draw one at a time. */
  drawQueue: DrawQueue;
  filePath: string;
  annotations: Annotation[];
  tool: Tool;
  selectedColor: string;
  brushWidth: number;
  opacity: number;
  hoveredId: string | null;
  activeId: string | null;
  onHover: (id: string | null) => void;
  onSelect: (annotation: Annotation) => void;
  onCreate: (annotation: Annotation) => Promise<void>;
  onDelete: (annotation: Annotation) => void;
}

/** What a page tells the reader over its picture. */
const NOTES = {
  cut: 'This page took too long to draw and is shown in part.',
  textTooLarge: "This page's text is too large to select.",
  tooLarge: 'This page is too large to draw.',
};

/**
 * The word under a client point, only where the point lies on the word as laid
 * out: WebKit's caret lookup snaps a point in an empty part of the layer (below
 * the last line, between columns) to the nearest text, which would highlight a
 * word the user never pressed.
 */
function wordAt(x: number, y: number, layer: HTMLElement): Range | null {
  const word = wordRangeAt(x, y, layer);
  if (!word) return null;
  const slack = 2;
  for (const r of word.getClientRects()) {
    if (x >= r.left - slack && x <= r.right + slack && y >= r.top - slack && y <= r.bottom + slack) return word;
  }
  return null;
}

function PdfPageView({
  ref,
  page,
  pageNumber,
  zoom,
  live,
  shown,
  drawQueue,
  filePath,
  annotations,
  tool,
  selectedColor,
  brushWidth,
  opacity,
  hoveredId,
  activeId,
  onHover,
  onSelect,
  onCreate,
  onDelete,
}: PdfPageProps) {
  const frameRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const textLayerRef = useRef<HTMLDivElement>(null);
  const anchor = useRef<Range | null>(null);
  // The last press on this page: the further presses of a double- or triple-click make no second mark.
  const lastPress = useRef<Press | null>(null);

  const width = page.width * zoom;
  const height = page.height * zoom;
  const proxy = page.proxy;
  const drawn = live && proxy !== null;

  // A line over the page; `top` (a share of the frame's height) puts it where the reader pressed.
  const [note, setNote] = useState<{ text: string; top: number } | null>(null);
  // The page's drawing, kept for the page's life: the canvas first, then the text layer over
  // it (see PageDrawing). Each change of the page, the zoom or the frame size draws again; a
  // page that leaves the neighbourhood of the view stops its drawing and gives back its
  // canvas memory and text at once.
  const [drawing] = useState(
    () =>
      new PageDrawing({
        index: pageNumber - 1,
        queue: drawQueue,
        onState: (state) => {
          const frame = frameRef.current;
          if (!frame) return;
          frame.dataset.state = state;
          if (state === 'blank' || state === 'drawn') delete frame.dataset.words;
        },
        onCut: () => setNote({ text: NOTES.cut, top: 0 }),
        onTooLarge: () => setNote({ text: NOTES.tooLarge, top: 0 }),
        onPlaced: () => {
          if (frameRef.current) frameRef.current.dataset.words = 'placed';
        },
      }),
  );
  useEffect(() => {
    const canvas = canvasRef.current;
    const layer = textLayerRef.current;
    setNote(null);
    drawing.update(drawn && proxy && canvas && layer ? { page: proxy, width: page.width, height: page.height, zoom, canvas, layer } : null);
    void drawing.draw();
  }, [drawing, drawn, proxy, page.width, page.height, zoom]);
  useEffect(() => drawing.show(shown), [drawing, shown]);
  useEffect(() => () => drawing.update(null), [drawing]);

  const marks = useMemo(() => marksOfPage(annotations, pageNumber), [annotations, pageNumber]);
  const base = useMemo(() => ({ filePath, page: pageNumber }), [filePath, pageNumber]);

  const frameBox = () => frameRef.current!.getBoundingClientRect();

  const releaseCapture = (event: PointerEvent<HTMLDivElement>) => {
    const frame = frameRef.current;
    if (frame) releasePointer(frame, event.pointerId);
  };

  const highlightDown = (event: PointerEvent<HTMLDivElement>) => {
    const layer = textLayerRef.current;
    if (event.button !== 0 || !layer) return;
    const target = event.target as Node;
    if (!layer.contains(target)) {
      console.debug('[tazu] highlight click: target outside text layer', {
        target,
        tag: (target as Element).tagName,
        textLayerSpans: layer.querySelectorAll('span').length,
      });
      return;
    }
    // The words are placed where the page draws them before the first press looks for one.
    if (drawing.placeWords() === 'too-large') {
      const box = frameBox();
      setNote({ text: NOTES.textTooLarge, top: box.height > 0 ? (event.clientY - box.top) / box.height : 0 });
      return;
    }
    const word = wordAt(event.clientX, event.clientY, layer);
    if (!word) {
      console.debug('[tazu] highlight click: no word at point');
      return;
    }
    console.debug('[tazu] highlight anchor word:', JSON.stringify(word.toString()));
    event.preventDefault();
    capturePointer(frameRef.current!, event.pointerId);
    anchor.current = word.cloneRange();
    selectRange(word);
  };

  const highlightMove = (event: PointerEvent<HTMLDivElement>) => {
    const layer = textLayerRef.current;
    if (!anchor.current || !layer) return;
    const word = wordAt(event.clientX, event.clientY, layer);
    if (word) selectRange(spanRanges(anchor.current, word));
  };

  const highlightUp = (event: PointerEvent<HTMLDivElement>) => {
    if (!anchor.current) return;
    releaseCapture(event);
    anchor.current = null;
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) {
      selection?.removeAllRanges();
      return;
    }
    const range = selection.getRangeAt(0);
    const rects = selectionBoxes(range, frameBox(), proxy?.rotate ?? 0);
    const text = selectedText(range).trim();
    selection.removeAllRanges();
    if (rects.length === 0 || text === '') return;
    void onCreate(highlightMark({ ...base, color: selectedColor }, opacity, rects, text));
  };

  const region = useRegionDrag((box) => {
    void onCreate(regionMark({ ...base, color: selectedColor }, box));
  });

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const press = { time: event.timeStamp, x: event.clientX, y: event.clientY, tool, surface: pageNumber, clicks: event.detail };
    const repeated = event.button === 0 && continuesGesture(lastPress.current, press);
    lastPress.current = event.button === 0 ? press : null;
    if (repeated && tool === 'highlight') {
      // The word was marked by the gesture's first press; the web view selects nothing either.
      event.preventDefault();
      return;
    }
    if (tool === 'highlight') highlightDown(event);
    else if (tool === 'region') region.down(event);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (tool === 'highlight') highlightMove(event);
    else if (tool === 'region') region.move(event);
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (tool === 'highlight') highlightUp(event);
    else if (tool === 'region') region.up(event);
  };

  return (
    <div ref={ref}>
      <div
        ref={frameRef}
        className="page-frame"
        data-page-number={pageNumber}
        style={{ width, height }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      >
        {live ? (
          <>
            <canvas ref={canvasRef} style={{ width, height }} />
            <div
              ref={textLayerRef}
              className="pdf-text-layer"
              style={{ width, height, '--total-scale-factor': zoom } as CSSProperties}
            />
            <MarkLayers
              view="pdf"
              filePath={filePath}
              page={pageNumber}
              width={width}
              height={height}
              marks={marks}
              tool={tool}
              selectedColor={selectedColor}
              brushWidth={brushWidth}
              opacity={opacity}
              hoveredId={hoveredId}
              activeId={activeId}
              preview={region.preview}
              onHover={onHover}
              onSelect={onSelect}
              onDelete={onDelete}
              onCreate={onCreate}
            />
            {note !== null ? (
              <p className="page-note" role="status" style={{ top: `${(note.top * 100).toFixed(2)}%` }}>
                {note.text}
              </p>
            ) : null}
          </>
        ) : null}
      </div>
    </div>
  );
}

export const PdfPage = memo(PdfPageView);
