import { useEffect, useRef, useState } from 'react';
import { BRIGHT_PALETTE, BRUSHES, OPACITIES, PALETTE, type Tool } from '../store';
import type { FileType, ThemeMode } from './types';

export interface ToolbarProps {
  hasFile: boolean;
  fileType: FileType;
  tool: Tool;
  onToolChange: (tool: Tool) => void;
  color: string;
  onColorChange: (color: string) => void;
  brushIndex: number;
  onBrushChange: (index: number) => void;
  opacityIndex: number;
  onOpacityChange: (index: number) => void;
  searchQuery: string;
  onSearchChange: (query: string) => void;
  onOpenFile: () => void;
  onExportPdf: () => void;
  onExportNotes: () => void;
  canExportPdf: boolean;
  canExportNotes: boolean;
  /** An export of that kind is under way: its button shows it is busy (the press is ignored by App). */
  exportingPdf?: boolean;
  exportingNotes?: boolean;
  canUndo: boolean;
  canRedo: boolean;
  onUndo: () => void;
  onRedo: () => void;
  themeMode: ThemeMode;
  onCycleTheme: () => void;
  onAbout: () => void;
}

const TOOL_BUTTONS: readonly { tool: Tool; text: string; tooltip: string }[] = [
  { tool: 'highlight', text: 'Highlight', tooltip: 'Mark words on the page (H)' },
  { tool: 'draw', text: 'Draw', tooltip: 'Freehand draw (D)' },
  { tool: 'region', text: 'Region', tooltip: 'Drag to mark a region (R)' },
  { tool: 'erase', text: 'Erase', tooltip: 'Click an annotation to remove it (E)' },
];

export function themeGlyph(mode: ThemeMode): string {
  if (mode === 'light') return '☀';
  if (mode === 'dark') return '☾';
  return '◐';
}

export function isBrightColor(color: string): boolean {
  const wanted = color.toLowerCase();
  return BRIGHT_PALETTE.some((entry) => entry.value.toLowerCase() === wanted);
}

export function opacityTooltip(label: string, value: number): string {
  return `Opacity ${label} · ${Math.round(value * 100)}%`;
}

function classes(...names: (string | false)[]): string | undefined {
  return names.filter(Boolean).join(' ') || undefined;
}

/** The widths at which the style sheet hides the search field. */
export const SEARCH_HIDDEN_MEDIA = '(max-width: 880px)';

/** Whether the window is narrow enough that the search field is not shown, followed as the window changes. */
function useSearchHidden(): boolean {
  const [hidden, setHidden] = useState(() => window.matchMedia?.(SEARCH_HIDDEN_MEDIA).matches ?? false);
  useEffect(() => {
    const query = window.matchMedia?.(SEARCH_HIDDEN_MEDIA);
    if (!query) return;
    const follow = () => setHidden(query.matches);
    follow();
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  return hidden;
}

export function Toolbar(props: ToolbarProps) {
  const { hasFile, fileType, tool, color, themeMode, searchQuery, onSearchChange } = props;
  const [popoverOpen, setPopoverOpen] = useState(false);
  const paletteRef = useRef<HTMLDivElement>(null);

  // A search in force filters the notes; where its field is not shown nothing would say
  // why cards are missing, nor could the query be reached to clear it: it is cleared.
  const searchHidden = useSearchHidden();
  useEffect(() => {
    if (searchHidden && searchQuery !== '') onSearchChange('');
  }, [searchHidden, searchQuery, onSearchChange]);

  // Cmd/Ctrl+F puts the cursor into the notes search, while there is one.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.key !== 'f') return;
      const input = document.querySelector<HTMLInputElement>('.search input');
      if (!input) return;
      event.preventDefault();
      input.focus();
      input.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The open popover closes on a press outside the palette group or on Escape anywhere.
  useEffect(() => {
    if (!popoverOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!paletteRef.current?.contains(event.target as Node | null)) setPopoverOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setPopoverOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [popoverOpen]);

  const tools = TOOL_BUTTONS.filter((entry) => entry.tool !== 'highlight' || fileType !== 'image');

  return (
    <header className="toolbar">
      <span className="toolbar-title" title="About Tazu" onClick={() => props.onAbout()}>
        Tazu
      </span>
      <button type="button" className="btn btn-ghost" onClick={() => props.onOpenFile()}>
        Open
      </button>
      {hasFile ? (
        <>
          <div className="undo-group">
            <button
              type="button"
              className="icon-btn"
              title="Undo (⌘Z)"
              aria-label="Undo"
              disabled={!props.canUndo}
              onClick={() => props.onUndo()}
            >
              ↶
            </button>
            <button
              type="button"
              className="icon-btn"
              title="Redo (⌘⇧Z)"
              aria-label="Redo"
              disabled={!props.canRedo}
              onClick={() => props.onRedo()}
            >
              ↷
            </button>
          </div>
          <div className="segmented" role="group" aria-label="Tool">
            {tools.map((entry) => (
              <button
                key={entry.tool}
                type="button"
                className={classes(tool === entry.tool && 'active')}
                title={entry.tooltip}
                onClick={() => props.onToolChange(entry.tool)}
              >
                {entry.text}
              </button>
            ))}
          </div>
          <div className="palette" aria-label="Color" ref={paletteRef}>
            {PALETTE.map((entry) => (
              <button
                key={entry.value}
                type="button"
                className={classes('swatch', color === entry.value && 'active')}
                style={{ background: entry.value }}
                title={entry.name}
                aria-label={entry.name}
                onClick={() => props.onColorChange(entry.value)}
              />
            ))}
            <button
              type="button"
              className={classes('palette-toggle', popoverOpen && 'open', isBrightColor(color) && 'in-bright')}
              title="More highlighter colors"
              aria-label="More highlighter colors"
              aria-expanded={popoverOpen}
              onClick={() => setPopoverOpen((open) => !open)}
            >
              ▾
            </button>
            {popoverOpen ? (
              <div className="bright-palette" role="menu">
                {BRIGHT_PALETTE.map((entry) => (
                  <button
                    key={entry.value}
                    type="button"
                    className={classes('swatch', 'swatch-bright', color === entry.value && 'active')}
                    style={{ background: entry.value }}
                    title={entry.name}
                    aria-label={entry.name}
                    onClick={() => {
                      props.onColorChange(entry.value);
                      setPopoverOpen(false);
                    }}
                  />
                ))}
              </div>
            ) : null}
          </div>
          {tool === 'draw' ? (
            <div className="brushes" aria-label="Brush size">
              {BRUSHES.map((entry, index) => (
                <button
                  key={entry.label}
                  type="button"
                  className={classes('brush-dot', index === props.brushIndex && 'active')}
                  title={`Brush ${entry.label}`}
                  aria-label={`Brush ${entry.label}`}
                  onClick={() => props.onBrushChange(index)}
                >
                  <span style={{ width: 3 + 3 * index, height: 3 + 3 * index }} />
                </button>
              ))}
            </div>
          ) : null}
          <div className="opacities" aria-label="Opacity">
            {OPACITIES.map((entry, index) => (
              <button
                key={entry.label}
                type="button"
                className={classes('opacity-dot', index === props.opacityIndex && 'active')}
                title={opacityTooltip(entry.label, entry.value)}
                aria-label={`Opacity ${entry.label}`}
                onClick={() => props.onOpacityChange(index)}
              >
                <span style={{ background: color, opacity: entry.value }} />
              </button>
            ))}
          </div>
          <label className="search">
            <span aria-hidden="true">⌕</span>
            <input
              type="text"
              placeholder="Search notes…"
              value={searchQuery}
              onChange={(event) => onSearchChange(event.target.value)}
            />
          </label>
        </>
      ) : null}
      <span className="toolbar-spacer" />
      {hasFile && props.canExportPdf ? (
        <button type="button" className="btn btn-ghost" aria-busy={props.exportingPdf || undefined} onClick={() => props.onExportPdf()}>
          Export PDF
        </button>
      ) : null}
      {hasFile && props.canExportNotes ? (
        <button type="button" className="btn btn-ghost" aria-busy={props.exportingNotes || undefined} onClick={() => props.onExportNotes()}>
          Export Notes
        </button>
      ) : null}
      <button
        type="button"
        className="theme-toggle"
        title={`Theme: ${themeMode}`}
        aria-label="Cycle theme"
        onClick={() => props.onCycleTheme()}
      >
        {themeGlyph(themeMode)}
      </button>
    </header>
  );
}
