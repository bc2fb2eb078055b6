import type { Annotation, Stroke } from '../store';

export interface PaintCanvasProps {
  /** The frame's width in CSS pixels at the view's current zoom. */
  width: number;
  /** The frame's height in CSS pixels at the view's current zoom. */
  height: number;
  /** Capture new strokes (the tool is "draw"). */
  active: boolean;
  color: string;
  brushWidth: number;
  activeOpacity: number;
  /** The frame's ink marks, painted in list order. */
  paintAnnotations: Annotation[];
  hoveredId: string | null;
  activeId: string | null;
  onStrokeFinished: (stroke: Stroke, color: string) => void;
  onHover: (id: string | null) => void;
  onSelect: (id: string) => void;
}

// Stand-in until the ink layer is built: the canvas that covers the frame.
export function PaintCanvas({ width, height, active }: PaintCanvasProps) {
  return <canvas className={active ? 'paint-canvas interactive' : 'paint-canvas'} style={{ width, height }} />;
}
