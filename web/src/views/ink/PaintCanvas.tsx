import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { PointerEvent as ReactPointerEvent } from 'react';
import type { DrawAnnotation, Point, Stroke } from '../../store';
import { framePoint, percentBox, pixelRatio } from '../frame';
import { InkPainter, strokeHitBox } from './ink';
import { capturePointer, releasePointer } from '../pointer';
import { inkTitle } from '../marks/marks';

export interface PaintCanvasProps {
  /** The frame's width in CSS pixels at the view's current zoom. */
  width: number;
  /** The frame's height in CSS pixels at the view's current zoom. */
  height: number;
  /** Capture new strokes (the tool is "draw"). */
  active: boolean;
  /** Lay a hit box over each stroke, for hovering and clicking (see markPointer). */
  hitBoxes: boolean;
  color: string;
  brushWidth: number;
  activeOpacity: number;
  /** The frame's ink marks, painted in list order. */
  paintAnnotations: DrawAnnotation[];
  hoveredId: string | null;
  activeId: string | null;
  onStrokeFinished: (stroke: Stroke, color: string) => void;
  onHover: (id: string | null) => void;
  onSelect: (id: string) => void;
}

/**
 * The ink layer of one frame: paints its strokes, captures new ones while active,
 * and where asked lays a hit box over each stroke for hovering, selecting and erasing.
 */
function PaintCanvasView(props: PaintCanvasProps) {
  const { width, height, active, hitBoxes, paintAnnotations, onHover, onSelect } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef(props);
  const live = useRef<Point[] | null>(null);
  const [painter] = useState(() => new InkPainter(() => document.createElement('canvas')));

  const paint = useCallback(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const p = latest.current;
    const points = live.current;
    painter.paint(canvas, {
      width: p.width,
      height: p.height,
      ratio: pixelRatio(),
      marks: p.paintAnnotations,
      hoveredId: p.hoveredId,
      activeId: p.activeId,
      live: points ? { points, width: p.brushWidth, color: p.color, opacity: p.activeOpacity } : null,
    });
  }, [painter]);

  // Every render may change what the layer shows; unchanged stored strokes cost one copy.
  useLayoutEffect(() => {
    latest.current = props;
    paint();
  });

  useEffect(() => () => painter.dispose(), [painter]);

  const onPointerDown = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (!latest.current.active) return;
    event.preventDefault();
    const canvas = event.currentTarget;
    capturePointer(canvas, event.pointerId);
    live.current = [framePoint(event.clientX, event.clientY, canvas.getBoundingClientRect())];
    paint();
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (!latest.current.active || !live.current) return;
    live.current.push(framePoint(event.clientX, event.clientY, event.currentTarget.getBoundingClientRect()));
    paint();
  };

  const onPointerEnd = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const points = live.current;
    if (!points) return;
    releasePointer(event.currentTarget, event.pointerId);
    live.current = null;
    const { brushWidth, color, onStrokeFinished } = latest.current;
    if (points.length >= 2) onStrokeFinished({ points, width: brushWidth }, color);
    paint();
  };

  return (
    <>
      <canvas
        ref={canvasRef}
        className={active ? 'paint-canvas interactive' : 'paint-canvas'}
        style={{ width: `${width}px`, height: `${height}px` }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
      />
      {hitBoxes ? (
        <div className="annotation-layer interactive">
          {paintAnnotations.map((mark) =>
            mark.stroke ? (
              <div
                key={mark.id}
                style={{ position: 'absolute', ...percentBox(strokeHitBox(mark.stroke)), cursor: 'pointer' }}
                title={inkTitle(mark)}
                onMouseEnter={() => onHover(mark.id)}
                onMouseLeave={() => onHover(null)}
                onClick={() => onSelect(mark.id)}
              />
            ) : null,
          )}
        </div>
      ) : null}
    </>
  );
}

/** Renders, and so repaints, only when one of its inputs changes. */
export const PaintCanvas = memo(PaintCanvasView);
