import type { CSSProperties } from 'react';

/** The column either document view fills: its control bar over its scrolling area. */
export const VIEW_COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 };

export interface ZoomGroupProps {
  /** The shown zoom, as the bar writes it ("125%"). */
  label: string;
  onZoomOut: () => void;
  onZoomIn: () => void;
  onReset: () => void;
}

/** The zoom buttons of a view's control bar: out, the shown zoom, in, and back to the view's first zoom. */
export function ZoomGroup({ label, onZoomOut, onZoomIn, onReset }: ZoomGroupProps) {
  return (
    <div className="group">
      <button type="button" aria-label="Zoom out" onClick={onZoomOut}>
        −
      </button>
      <span className="label">{label}</span>
      <button type="button" aria-label="Zoom in" onClick={onZoomIn}>
        +
      </button>
      <button type="button" aria-label="Reset zoom" onClick={onReset}>
        ↺
      </button>
    </div>
  );
}
