import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { annotationLabel, clippedText, styleColor, type Annotation } from '../store';
import { CARD_NOTE_CHARS, CARD_QUOTE_CHARS, splitLinks } from './links';
import { OVERSCAN, WINDOW_ABOVE, estimateHeight, forgetUnlisted, planWindow, type WindowPlan } from './windowing';

export interface NotesPanelProps {
  annotations: Annotation[];
  filteredAnnotations: Annotation[];
  isFiltering: boolean;
  hoveredId: string | null;
  activeId: string | null;
  onHover: (id: string | null) => void;
  onSelect: (annotation: Annotation) => void;
  onDelete: (annotation: Annotation) => void;
  onUpdate: (annotation: Annotation) => Promise<void>;
}

export const EMPTY_FILE_TEXT = 'Highlight a stroke or mark a region — your notes appear here.';
export const NO_MATCH_TEXT = 'No notes match that search.';

/** The same instant as a mark's times are written: ISO-8601 in UTC with milliseconds. */
function now(): string {
  return new Date().toISOString();
}

/** What a card does; one object for every card, so that a card re-renders only when its own mark or state changes. */
interface CardActions {
  hover: (id: string | null) => void;
  select: (annotation: Annotation) => void;
  remove: (annotation: Annotation) => void;
  startEdit: (annotation: Annotation) => void;
  changeText: (text: string) => void;
  save: () => void;
  cancel: () => void;
  /** Keeps the table of card elements, used for scrolling a card into view. */
  track: (id: string, element: HTMLElement, shown: boolean) => void;
}

// The parts of a card that handle their own clicks keep them from selecting the card.
const keepFromCard = (event: MouseEvent) => event.stopPropagation();

/**
 * Enter or Space on the element itself does what a click on it does, as on a button;
 * the same keys on a control inside it (the delete button, a link) are that control's.
 */
function onActivateKey(action: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    action();
  };
}

interface NoteCardProps {
  annotation: Annotation;
  emphasised: boolean;
  editing: boolean;
  /** The editor's text; only read while `editing`. */
  editText: string;
  actions: CardActions;
  /** Space kept above and below the card for the cards a long list leaves out of the page. */
  spaceBefore?: number;
  spaceAfter?: number;
}

const NoteCard = memo(function NoteCard({ annotation, emphasised, editing, editText, actions, spaceBefore, spaceAfter }: NoteCardProps) {
  const { id, note, selectedText } = annotation;
  const pieces = useMemo(() => (note === '' ? [] : splitLinks(clippedText(note, CARD_NOTE_CHARS))), [note]);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      actions.save();
    } else if (event.key === 'Escape') {
      actions.cancel();
    }
  };
  const startEdit = (event: MouseEvent) => {
    event.stopPropagation();
    actions.startEdit(annotation);
  };
  const startEditByKey = onActivateKey(() => actions.startEdit(annotation));

  let body;
  if (editing) {
    body = (
      <div className="note-edit" onClick={keepFromCard}>
        <textarea
          rows={3}
          placeholder="Write a note…"
          aria-label="Note"
          value={editText}
          autoFocus
          onChange={(event) => actions.changeText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="note-edit-actions">
          <button type="button" className="primary" onClick={actions.save}>
            Save
          </button>
          <button type="button" onClick={actions.cancel}>
            Cancel
          </button>
        </div>
      </div>
    );
  } else if (note !== '') {
    body = (
      <div className="note-card-body" role="button" tabIndex={0} onClick={startEdit} onKeyDown={startEditByKey}>
        {pieces.map((piece, i) =>
          typeof piece === 'string' ? (
            <span key={i}>{piece}</span>
          ) : (
            <a key={i} href={piece.href} target="_blank" rel="noopener noreferrer" onClick={keepFromCard}>
              {piece.label}
            </a>
          ),
        )}
      </div>
    );
  } else {
    body = (
      <p className="note-card-body placeholder" role="button" tabIndex={0} onClick={startEdit} onKeyDown={startEditByKey}>
        Click to write a note…
      </p>
    );
  }

  return (
    <div
      className={emphasised ? 'note-card active' : 'note-card'}
      style={spaceBefore || spaceAfter ? { marginTop: spaceBefore || undefined, marginBottom: spaceAfter || undefined } : undefined}
      ref={(element) => {
        if (element === null) return;
        actions.track(id, element, true);
        return () => actions.track(id, element, false);
      }}
      role="group"
      aria-label={`${annotationLabel(annotation.type)}, page ${annotation.page}`}
      tabIndex={0}
      onClick={() => actions.select(annotation)}
      onKeyDown={onActivateKey(() => actions.select(annotation))}
      onMouseEnter={() => actions.hover(id)}
      onMouseLeave={() => actions.hover(null)}
    >
      <div className="note-card-meta">
        <span className="dot" style={{ background: styleColor(annotation.color) }} />
        <span className="kind">{annotationLabel(annotation.type)}</span>
        <span>{`· p.${annotation.page}`}</span>
        <span className="grow" />
        <button
          type="button"
          className="delete"
          title="Delete"
          aria-label="Delete annotation"
          onClick={(event) => {
            event.stopPropagation();
            actions.remove(annotation);
          }}
        >
          ×
        </button>
      </div>
      {selectedText ? <p className="note-card-quote">{`"${clippedText(selectedText, CARD_QUOTE_CHARS)}"`}</p> : null}
      {body}
    </div>
  );
});

/**
 * The column beside the document: one card per mark of the open file (or per mark
 * the search keeps), where notes are read, written, and marks chosen or deleted.
 * It keeps only which card is edited and its text; every change goes out through
 * the callbacks.
 */
export function NotesPanel(props: NotesPanelProps) {
  const { annotations, filteredAnnotations, isFiltering, hoveredId, activeId } = props;
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState('');

  // The cards' actions read the latest properties and state through this, so
  // they stay the same functions for the life of the pane.
  const latest = useRef({ props, editingId, editText });
  useLayoutEffect(() => {
    latest.current = { props, editingId, editText };
  });

  const cards = useRef(new Map<string, HTMLElement>());

  // When the editor closes, the focus goes back to its card rather than to the page,
  // unless it has already moved somewhere else.
  const focusCard = useCallback((id: string | null) => {
    const card = id === null ? undefined : cards.current.get(id);
    const focused = document.activeElement;
    if (card && (focused === null || focused === document.body || card.contains(focused))) card.focus({ preventScroll: true });
  }, []);

  const save = useCallback(async () => {
    const { props: current, editingId: id, editText: text } = latest.current;
    const annotation = current.annotations.find((a) => a.id === id);
    if (id === null || annotation === undefined) return;
    await current.onUpdate({ ...annotation, note: text, updatedAt: now() });
    // Saved: close the editor, unless another card's editor was opened meanwhile.
    if (latest.current.editingId === id) focusCard(id);
    setEditingId((editing) => (editing === id ? null : editing));
  }, [focusCard]);

  const actions = useMemo<CardActions>(
    () => ({
      hover: (id) => latest.current.props.onHover(id),
      select: (annotation) => latest.current.props.onSelect(annotation),
      remove: (annotation) => latest.current.props.onDelete(annotation),
      startEdit: (annotation) => {
        setEditingId(annotation.id);
        setEditText(annotation.note);
      },
      changeText: setEditText,
      // A failed save leaves the editor open; the failure is not caught here.
      save: () => void save(),
      cancel: () => {
        focusCard(latest.current.editingId);
        setEditingId(null);
      },
      track: (id, element, shown) => {
        if (shown) cards.current.set(id, element);
        else if (cards.current.get(id) === element) cards.current.delete(id);
      },
    }),
    [save, focusCard],
  );

  const target = hoveredId ?? activeId;
  useEffect(() => {
    if (target === null) return;
    cards.current.get(target)?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  }, [hoveredId, activeId, target]);

  const shown = isFiltering ? filteredAnnotations : annotations;
  const total = annotations.length;

  // Windowing of long lists: where the list is scrolled, how high it is, and the
  // heights of the cards that have been in the page.
  const list = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(1200);
  const heights = useRef(new Map<string, number>());
  const windowed = shown.length > WINDOW_ABOVE;

  let plan: WindowPlan | null = null;
  if (windowed) {
    const known = heights.current;
    const sizes = shown.map((a) => known.get(a.id) ?? estimateHeight(a));
    // The edited card and the card to scroll to are always in the page.
    const keep = [editingId, target].map((id) => (id === null ? -1 : shown.findIndex((a) => a.id === id)));
    plan = planWindow(sizes, scrollTop - OVERSCAN, scrollTop + viewHeight + OVERSCAN, keep);
  }

  useLayoutEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Remember the real heights of the cards in the page, for when they are left out.
  useLayoutEffect(() => {
    if (!windowed) return;
    for (const [id, element] of cards.current) {
      const height = element.getBoundingClientRect().height;
      if (height > 0) heights.current.set(id, height);
    }
  });

  // Deleted marks and another file's marks leave no heights behind.
  useEffect(() => forgetUnlisted(heights.current, annotations), [annotations]);

  // Followed also while every card is in the page, so that a list that grows long
  // starts its window where it is scrolled.
  const onScroll = () => setScrollTop(list.current?.scrollTop ?? 0);

  const renderCard = (annotation: Annotation, spaceBefore?: number, spaceAfter?: number) => {
    const editing = annotation.id === editingId;
    return (
      <NoteCard
        key={annotation.id}
        annotation={annotation}
        emphasised={annotation.id === activeId || annotation.id === hoveredId}
        editing={editing}
        editText={editing ? editText : ''}
        actions={actions}
        spaceBefore={spaceBefore}
        spaceAfter={spaceAfter}
      />
    );
  };

  return (
    <aside className="notes-pane">
      <div className="notes-header">
        <h2 className="notes-title">Notes</h2>
        <span className="notes-count">{isFiltering ? `${shown.length} / ${total}` : total}</span>
      </div>
      <div className="notes-list" ref={list} onScroll={onScroll}>
        {shown.length === 0 ? <p className="notes-empty">{total === 0 ? EMPTY_FILE_TEXT : NO_MATCH_TEXT}</p> : null}
        {plan
          ? plan.slots.map((slot, k) =>
              renderCard(shown[slot.index], slot.before, k === plan.slots.length - 1 ? plan.after : 0),
            )
          : shown.map((annotation) => renderCard(annotation))}
      </div>
    </aside>
  );
}
