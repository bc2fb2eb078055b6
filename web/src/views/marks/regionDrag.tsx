import { useRef, useState, type PointerEvent } from 'react';
import type { NormRect, Point } from '../../store';
import { framePoint, percentBox, spanBox } from '../frame';
import { isRegionLargeEnough } from './marks';
import { capturePointer, releasePointer } from '../pointer';

export interface RegionDrag {
  /** The box being dragged, in fractions of the frame, for the dashed preview; null when no drag is pending. */
  preview: NormRect | null;
  /** Pointer down on the frame: any button, on a mark too. */
  down: (event: PointerEvent<HTMLElement>) => void;
  move: (event: PointerEvent<HTMLElement>) => void;
  /** Pointer up or pointer cancel: a box large enough in both directions becomes a region. */
  up: (event: PointerEvent<HTMLElement>) => void;
}

/**
 * Dragging out a region on a frame. The handlers go on the frame itself (the element
 * whose box the points are measured against); `onRegion` hears of each finished box.
 */
export function useRegionDrag(onRegion: (region: NormRect) => void): RegionDrag {
  const drag = useRef<{ start: Point; current: Point } | null>(null);
  const [preview, setPreview] = useState<NormRect | null>(null);

  const follow = (start: Point, current: Point) => {
    drag.current = { start, current };
    setPreview(spanBox(start, current));
  };

  const down = (event: PointerEvent<HTMLElement>) => {
    event.preventDefault();
    const frame = event.currentTarget;
    capturePointer(frame, event.pointerId);
    const at = framePoint(event.clientX, event.clientY, frame.getBoundingClientRect());
    follow(at, at);
  };

  const move = (event: PointerEvent<HTMLElement>) => {
    const pending = drag.current;
    if (!pending) return;
    follow(pending.start, framePoint(event.clientX, event.clientY, event.currentTarget.getBoundingClientRect()));
  };

  const up = (event: PointerEvent<HTMLElement>) => {
    const pending = drag.current;
    if (!pending) return;
    releasePointer(event.currentTarget, event.pointerId);
    drag.current = null;
    setPreview(null);
    const region = spanBox(pending.start, pending.current);
    if (isRegionLargeEnough(region)) onRegion(region);
  };

  return { preview, down, move, up };
}

/** The dashed outline of the region being dragged, in the drag's colour. */
export function RegionPreview({ box, color }: { box: NormRect; color: string }) {
  return (
    <div
      style={{
        position: 'absolute',
        ...percentBox(box),
        border: `2px dashed ${color}`,
        pointerEvents: 'none',
      }}
    />
  );
}
