import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState, type CSSProperties } from 'react';
import { readFileBytes, showOpenDialog, type OpenDialogOptions } from '../bridge';
import { exportAnnotatedPdf, exportNotesMarkdown } from '../export';
import { NotesPanel } from '../notes';
import { BRUSHES, OPACITIES, deleteAnnotation, listAnnotations, saveAnnotation, type Annotation, type Tool } from '../store';
import { ImageViewer, PdfViewer } from '../views';
import { AboutModal } from './AboutModal';
import { useExportRuns } from './exportRuns';
import { detach } from './failures';
import { PREVENTS_DEFAULT, isTextField, keyAction } from './keyboard';
import { OPEN_DIALOG_OPTIONS, OPEN_FAILED_TITLE, fileKind, fileNameOf, makeOpenFile, openFailedMessage, pathFromAnswer } from './opening';
import { Reading } from './Reading';
import { focusScrollArea } from './scrollFocus';
import { createSession } from './session';
import { filterAnnotations, isSearchActive } from './search';
import { SETTINGS_KEYS, applyTheme, brushCursor, nextThemeMode, readSettings, selectionColor } from './settings';
import { useStableCallback } from './stableCallback';
import { createStoreNotices } from './storeNotices';
import { tell } from './tell';
import { Toolbar } from './Toolbar';
import type { JumpRequest, ThemeMode } from './types';
import { NOTES_FAILED_TEXT, VIEW_FAILED_TEXT, ViewBoundary } from './ViewBoundary';
import { Welcome } from './Welcome';

// What a part of the window says in its place when it failed to draw.
const VIEW_FAILED = (
  <p className="viewer-message" role="alert">
    {VIEW_FAILED_TEXT}
  </p>
);
const NOTES_FAILED = (
  <aside className="notes-pane">
    <p className="notes-empty" role="alert">
      {NOTES_FAILED_TEXT}
    </p>
  </aside>
);

export function App() {
  const [initial] = useState(readSettings);
  const [tool, setTool] = useState<Tool>(initial.tool);
  const [color, setColor] = useState(initial.color);
  const [brushIndex, setBrushIndex] = useState(initial.brushIndex);
  const [opacityIndex, setOpacityIndex] = useState(initial.opacityIndex);
  const [themeMode, setThemeMode] = useState<ThemeMode>(initial.themeMode);
  const [searchQuery, setSearchQuery] = useState('');
  const [hoveredId, setHoveredId] = useState<string | null>(null);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [jumpRequest, setJumpRequest] = useState<JumpRequest | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  // The document being read for the latest opening, shown in place of the welcome view until
  // it opens or its read fails.
  const [reading, setReading] = useState<{ name: string; opening: number } | null>(null);
  const openings = useRef(0);
  const [notices] = useState(() => createStoreNotices(tell));
  // The open file, its marks and its history. Every store call is one whose failure the
  // user hears of (once for each cause); the failure still goes on.
  const [session] = useState(() => {
    const stored = <T,>(work: Promise<T>): Promise<T> =>
      work.catch((error: unknown) => {
        notices.failed(error);
        throw error;
      });
    return createSession(
      {
        list: (path) => stored(listAnnotations(path)),
        save: (annotation) => stored(saveAnnotation(annotation)),
        remove: (id) => stored(deleteAnnotation(id)),
      },
      { listed: (file, marks) => notices.listed(file, marks) },
    );
  });
  // The session's changes reach the screen as ordinary state, in the same render as the
  // view state that a change clears with them (the search and the selection of an opening).
  const [sessionNow, setSessionNow] = useState(session.state);
  useEffect(() => {
    setSessionNow(session.state());
    return session.subscribe(() => setSessionNow(session.state()));
  }, [session]);
  const { file: openFile, marks: annotations, history } = sessionNow;

  // How many pages the view found in each document's bytes, for the export to compare with its own count.
  const viewPageCounts = useRef(new WeakMap<Uint8Array, number>());
  const exports = useExportRuns();

  const handleCreate = useCallback((annotation: Annotation) => session.create(annotation), [session]);

  const handleDelete = useCallback(
    (annotation: Annotation) => {
      const wasActive = activeId === annotation.id;
      const wasHovered = hoveredId === annotation.id;
      detach(
        session.remove(annotation, () => {
          if (wasActive) setActiveId(null);
          if (wasHovered) setHoveredId(null);
        }),
      );
    },
    [session, activeId, hoveredId],
  );

  const handleUpdate = useCallback((annotation: Annotation) => session.update(annotation), [session]);

  const handleSelect = useCallback(
    (annotation: Annotation) => {
      if (openFile === null || annotation.filePath !== openFile.path) return;
      setActiveId(annotation.id);
      if (openFile.type === 'pdf') setJumpRequest({ page: annotation.page, key: Date.now() });
    },
    [openFile],
  );

  const handleUndo = useCallback(() => detach(session.replay('undo')), [session]);
  const handleRedo = useCallback(() => detach(session.replay('redo')), [session]);

  const { run: runExport } = exports;
  const handleExportPdf = useCallback(() => {
    if (openFile?.type !== 'pdf') return;
    const { data, name, path } = openFile;
    const pageCount = viewPageCounts.current.get(data) ?? null;
    runExport('pdf', () => exportAnnotatedPdf(data, annotations, name, { path, pageCount, tell }));
  }, [openFile, annotations, runExport]);

  const handleExportNotes = useCallback(() => {
    if (!openFile) return;
    const { name, path } = openFile;
    runExport('notes', () => exportNotesMarkdown(annotations, name, { path, tell }));
  }, [openFile, annotations, runExport]);

  const notePageCount = useCallback((data: Uint8Array, count: number) => {
    viewPageCounts.current.set(data, count);
  }, []);

  const handleOpenFile = useCallback(() => {
    const opening = ++openings.current;
    const doneReading = () => setReading((now) => (now?.opening === opening ? null : now));
    detach(
      (async () => {
        let shown: boolean;
        try {
          shown = await session.open(async () => {
            const path = pathFromAnswer(await showOpenDialog(OPEN_DIALOG_OPTIONS as OpenDialogOptions));
            if (path === null) return null;
            if (fileKind(path) !== null) setReading({ name: fileNameOf(path), opening });
            let data: Uint8Array;
            try {
              data = await readFileBytes(path);
            } catch (error) {
              // The file that is open stays open; the user hears why the chosen one is not.
              void tell(openFailedMessage(path, error), { title: OPEN_FAILED_TITLE, kind: 'error' });
              throw error;
            }
            return makeOpenFile(path, data);
          });
        } finally {
          doneReading();
        }
        if (!shown) return;
        setActiveId(null);
        setHoveredId(null);
        setSearchQuery('');
      })(),
    );
  }, [session]);

  const handleCycleTheme = useCallback(() => setThemeMode(nextThemeMode(themeMode)), [themeMode]);
  const openAbout = useCallback(() => setAboutOpen(true), []);
  const closeAbout = useCallback(() => setAboutOpen(false), []);

  // After the first render and whenever they change: the theme (applied, then
  // stored) and the other four settings, in this order.
  useEffect(() => {
    applyTheme(themeMode);
    localStorage.setItem(SETTINGS_KEYS.theme, themeMode);
  }, [themeMode]);
  useEffect(() => localStorage.setItem(SETTINGS_KEYS.tool, tool), [tool]);
  useEffect(() => localStorage.setItem(SETTINGS_KEYS.color, color), [color]);
  useEffect(() => localStorage.setItem(SETTINGS_KEYS.brush, String(brushIndex)), [brushIndex]);
  useEffect(() => localStorage.setItem(SETTINGS_KEYS.opacity, String(opacityIndex)), [opacityIndex]);

  // The scroll keys act on the document as soon as it opens.
  useEffect(() => {
    if (openFile !== null) focusScrollArea();
  }, [openFile]);

  // Images have no text to highlight.
  const fileType = openFile?.type ?? null;
  useEffect(() => {
    if (fileType === 'image' && tool === 'highlight') setTool('draw');
  }, [fileType, tool]);

  const onAppKey = useEffectEvent((event: KeyboardEvent) => {
    const action = keyAction(
      {
        key: event.key,
        metaKey: event.metaKey,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        inTextField: isTextField(event.target),
      },
      { imageOpen: fileType === 'image' },
    );
    if (action === null) return;
    if (PREVENTS_DEFAULT.has(action.kind)) event.preventDefault();
    switch (action.kind) {
      case 'open':
        handleOpenFile();
        break;
      case 'cycleTheme':
        handleCycleTheme();
        break;
      case 'undo':
        handleUndo();
        break;
      case 'redo':
        handleRedo();
        break;
      case 'tool':
        setTool(action.tool);
        break;
      case 'color':
        setColor(action.color);
        break;
      case 'escape':
        setActiveId(null);
        if (aboutOpen) setAboutOpen(false);
        break;
    }
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onAppKey(event);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, []);

  const filteredAnnotations = useMemo(() => filterAnnotations(annotations, searchQuery), [annotations, searchQuery]);
  const isFiltering = isSearchActive(searchQuery);
  const hasMarks = annotations.length > 0;
  const brushWidth = BRUSHES[brushIndex].width;
  const opacity = OPACITIES[opacityIndex].value;
  const cursor = useMemo(() => brushCursor(color), [color]);
  const selection = useMemo(() => selectionColor(color, opacity), [color, opacity]);
  const workspaceStyle = { '--brush-cursor': cursor, '--selection-color': selection } as CSSProperties;

  // The document view is drawn again only when what it shows changes: a keystroke in
  // the search or a hover does not hand it new callbacks.
  const viewCreate = useStableCallback(handleCreate);
  const viewDelete = useStableCallback(handleDelete);
  const viewSelect = useStableCallback(handleSelect);
  const viewProps = openFile && {
    fileData: openFile.data,
    fileName: openFile.name,
    filePath: openFile.path,
    annotations,
    onCreate: viewCreate,
    onDelete: viewDelete,
    onAnnotationClick: viewSelect,
    onHoverAnnotation: setHoveredId,
    hoveredAnnotationId: hoveredId,
    activeAnnotationId: activeId,
    selectedColor: color,
    brushWidth,
    opacity,
    tool,
  };

  return (
    <div className="app">
      {aboutOpen ? <AboutModal onClose={closeAbout} /> : null}
      <Toolbar
        hasFile={openFile !== null}
        fileType={fileType}
        tool={tool}
        onToolChange={setTool}
        color={color}
        onColorChange={setColor}
        brushIndex={brushIndex}
        onBrushChange={setBrushIndex}
        opacityIndex={opacityIndex}
        onOpacityChange={setOpacityIndex}
        searchQuery={searchQuery}
        onSearchChange={setSearchQuery}
        onOpenFile={handleOpenFile}
        onExportPdf={handleExportPdf}
        onExportNotes={handleExportNotes}
        canExportPdf={fileType === 'pdf' && hasMarks}
        canExportNotes={openFile !== null && hasMarks}
        exportingPdf={exports.running.has('pdf')}
        exportingNotes={exports.running.has('notes')}
        canUndo={history.undo.length > 0}
        canRedo={history.redo.length > 0}
        onUndo={handleUndo}
        onRedo={handleRedo}
        themeMode={themeMode}
        onCycleTheme={handleCycleTheme}
        onAbout={openAbout}
      />
      <div className="workspace" data-tool={openFile ? tool : undefined} style={workspaceStyle}>
        <main className="viewer-pane">
          <ViewBoundary resetKey={openFile} fallback={VIEW_FAILED}>
            {openFile === null && reading === null ? <Welcome onOpen={handleOpenFile} /> : null}
            {(openFile === null || fileType === null) && reading !== null ? <Reading fileName={reading.name} /> : null}
            {viewProps && fileType === 'pdf' ? (
              <PdfViewer {...viewProps} jumpToPage={jumpRequest?.page} jumpKey={jumpRequest?.key} onPageCount={notePageCount} />
            ) : null}
            {viewProps && fileType === 'image' ? <ImageViewer {...viewProps} /> : null}
            {openFile !== null && fileType === null && reading === null ? <Welcome onOpen={handleOpenFile} /> : null}
          </ViewBoundary>
        </main>
        <div className="paper-fold" aria-hidden="true" />
        <ViewBoundary resetKey={annotations} fallback={NOTES_FAILED}>
          <NotesPanel
            annotations={annotations}
            filteredAnnotations={filteredAnnotations}
            isFiltering={isFiltering}
            hoveredId={hoveredId}
            activeId={activeId}
            onHover={setHoveredId}
            onSelect={handleSelect}
            onDelete={handleDelete}
            onUpdate={handleUpdate}
          />
        </ViewBoundary>
      </div>
    </div>
  );
}
