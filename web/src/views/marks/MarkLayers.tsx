import { useCallback } from 'react';
import { styleColor, type Annotation, type NormRect, type Stroke, type Tool } from '../../store';
import { percentBox } from '../frame';
import { PaintCanvas } from '../ink/PaintCanvas';
import { highlightTitle, inkMark, regionTitle, type PageMarks } from './marks';
import { inkCaptures, markPointer, type MarkPointer, type MarkView } from './markPointer';
import { RegionPreview } from './regionDrag';

export interface MarkLayersProps {
  /** The view the frame belongs to: an image shows no highlights (it has no text). */
  view: MarkView;
  filePath: string;
  /** The frame's page: 1 in the image view. */
  page: number;
  /** The frame's size in CSS pixels at the view's current zoom. */
  width: number;
  height: number;
  /** The frame's marks by layer. */
  marks: PageMarks;
  tool: Tool;
  selectedColor: string;
  brushWidth: number;
  opacity: number;
  hoveredId: string | null;
  activeId: string | null;
  /** The region being dragged out on the frame, shown dashed while the region tool is on. */
  preview: NormRect | null;
  onHover: (id: string | null) => void;
  onSelect: (mark: Annotation) => void;
  onDelete: (mark: Annotation) => void;
  onCreate: (mark: Annotation) => Promise<void>;
}

/** What a click on a mark does under the tool (markPointer). */
function clickMark(pointer: MarkPointer, mark: Annotation, onSelect: (mark: Annotation) => void, onDelete: (mark: Annotation) => void) {
  if (pointer === 'delete') onDelete(mark);
  else if (pointer === 'select') onSelect(mark);
}

/**
 * The marks over one frame of either view: the highlight boxes, the region boxes with
 * the preview of a region being dragged, and the ink layer on top. Which marks take the
 * pointer, and what a click on one does, comes from markPointer alone.
 */
export function MarkLayers({
  view,
  filePath,
  page,
  width,
  height,
  marks,
  tool,
  selectedColor,
  brushWidth,
  opacity,
  hoveredId,
  activeId,
  preview,
  onHover,
  onSelect,
  onDelete,
  onCreate,
}: MarkLayersProps) {
  const highlightPointer = markPointer(tool, view, 'highlight');
  const regionPointer = markPointer(tool, view, 'region');
  const inkPointer = markPointer(tool, view, 'ink');
  const emphasised = (mark: Annotation) => mark.id === hoveredId || mark.id === activeId;

  // The ink layer repaints when one of its inputs changes: its callbacks stay the same
  // objects while what they do stays the same.
  const onStrokeFinished = useCallback(
    (stroke: Stroke, color: string) => {
      void onCreate(inkMark({ filePath, page, color }, opacity, stroke));
    },
    [filePath, page, opacity, onCreate],
  );
  const onInkSelect = useCallback(
    (id: string) => {
      const mark = marks.ink.find((m) => m.id === id);
      if (mark) clickMark(inkPointer, mark, onSelect, onDelete);
    },
    [marks.ink, inkPointer, onSelect, onDelete],
  );

  // The ink layer hears of the hovered and the active mark only when they are its own,
  // so that emphasising a highlight or a region does not repaint it.
  const inkHoveredId = hoveredId !== null && marks.ink.some((m) => m.id === hoveredId) ? hoveredId : null;
  const inkActiveId = activeId !== null && marks.ink.some((m) => m.id === activeId) ? activeId : null;

  const boxEvents = (mark: Annotation, pointer: MarkPointer) => ({
    onMouseEnter: () => onHover(mark.id),
    onMouseLeave: () => onHover(null),
    onClick: () => clickMark(pointer, mark, onSelect, onDelete),
  });

  return (
    <>
      {view === 'pdf' ? (
        <div className="annotation-layer">
          {marks.highlights.flatMap((mark) =>
            mark.rects.map((rect, index) => (
              <div
                key={`${mark.id}-${index}`}
                className={emphasised(mark) ? 'ann-rect active' : 'ann-rect'}
                title={highlightTitle(mark)}
                style={{
                  ...percentBox(rect),
                  background: styleColor(mark.color),
                  opacity: mark.opacity,
                  pointerEvents: highlightPointer === 'none' ? 'none' : 'auto',
                }}
                {...boxEvents(mark, highlightPointer)}
              />
            )),
          )}
        </div>
      ) : null}
      <div className="annotation-layer">
        {marks.regions.map((mark) => (
          <div
            key={mark.id}
            className={emphasised(mark) ? 'ann-region active' : 'ann-region'}
            title={regionTitle(mark)}
            style={{
              ...percentBox(mark.region),
              borderColor: styleColor(mark.color),
              pointerEvents: regionPointer === 'none' ? 'none' : 'auto',
            }}
            {...boxEvents(mark, regionPointer)}
          />
        ))}
        {preview && tool === 'region' ? <RegionPreview box={preview} color={selectedColor} /> : null}
      </div>
      <PaintCanvas
        width={width}
        height={height}
        active={inkCaptures(tool)}
        hitBoxes={inkPointer !== 'none'}
        color={selectedColor}
        brushWidth={brushWidth}
        activeOpacity={opacity}
        paintAnnotations={marks.ink}
        hoveredId={inkHoveredId}
        activeId={inkActiveId}
        onStrokeFinished={onStrokeFinished}
        onHover={onHover}
        onSelect={onInkSelect}
      />
    </>
  );
}
