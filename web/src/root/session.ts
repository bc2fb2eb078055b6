import type { Annotation } from '../store';
import { detach } from './failures';
import { EMPTY_HISTORY, entryToLand, land, record, replayRemoves, takeForReplay, type History, type Stack } from './history';
import type { OpenFile } from './types';

/** What the session needs of the annotation store. */
export interface MarkStore {
  list(path: string): Promise<Annotation[]>;
  save(annotation: Annotation): Promise<void>;
  remove(id: string): Promise<void>;
}

/** The marks last listed, with the path they were listed for. */
interface Listed {
  readonly path: string;
  readonly marks: Annotation[];
}

/** The session as it is at one moment; a change makes a new one, so it may be compared by identity. */
export interface SessionState {
  readonly file: OpenFile | null;
  /**
   * The open file's marks. Until the list of a newly opened file arrives, the list of the
   * file before belongs to another path: nothing of it is shown, painted, exported or
   * handed to a callback, so the views see no marks rather than another file's.
   */
  readonly marks: Annotation[];
  readonly history: History;
}

export interface SessionHooks {
  /** One opening's marks were listed and are now shown. */
  listed?(file: OpenFile, marks: readonly Annotation[]): void;
}

/**
 * The open file, its listed marks and its undo and redo stacks. Store calls outlive the
 * moment that started them: the session decides which of their answers still count.
 */
export interface Session {
  state(): SessionState;
  /** Calls `listener` after every change; answers the function that ends the subscription. */
  subscribe(listener: () => void): () => void;
  /**
   * Opens the file `read` answers (null: nothing was chosen) with empty stacks, and starts
   * listing its marks. Answers whether it became the open file: an older opening whose
   * read finishes after a newer one's does not.
   */
  open(read: () => Promise<OpenFile | null>): Promise<boolean>;
  /** Stores a new mark of the open file and records it for undo. */
  create(annotation: Annotation): Promise<void>;
  /**
   * Deletes a mark of the open file and records it for undo; `recorded` runs when the entry
   * was recorded, before the list is reloaded. A mark of another file is left alone.
   */
  remove(annotation: Annotation, recorded?: () => void): Promise<void>;
  /** Stores a changed note; this makes no history entry. */
  update(annotation: Annotation): Promise<void>;
  /** Takes the newest entry off one stack at once; it reaches the other stack when its store call completes. */
  replay(from: Stack): Promise<void>;
}

const NO_MARKS: Annotation[] = [];

const samePath = (a: OpenFile | null, b: OpenFile | null) => (a === null ? b === null : b !== null && a.path === b.path);

export function createSession(store: MarkStore, hooks: SessionHooks = {}): Session {
  // The file that is open right now, changed in the same step that opens one. When a store
  // call completes after another file was opened, its history entry and its reload belong
  // to a file that is gone, and are dropped so that one file's marks never show under another.
  let file: OpenFile | null = null;
  let listed: Listed | null = null;
  // The stacks as they are at this moment: overlapping undos, redos and creations each
  // push on or pop from the latest stacks.
  let history: History = EMPTY_HISTORY;
  let reloads = 0;
  let openings = 0;
  let shownOpening = 0;
  let snapshot: SessionState = { file, marks: NO_MARKS, history };
  const listeners = new Set<() => void>();

  const announce = () => {
    const marks = listed !== null && file !== null && listed.path === file.path ? listed.marks : NO_MARKS;
    snapshot = { file, marks, history };
    for (const listener of [...listeners]) listener();
  };

  /** Changes the stacks as they are now, when `from` is still the open file; answers whether it was. */
  const changeHistory = (from: OpenFile | null, change: (now: History) => History) => {
    if (from !== file) return false;
    history = change(history);
    announce();
    return true;
  };

  /**
   * Lists the file's marks again; an answer that a later reload or another file has overtaken is dropped.
   * Marks belong to a path, not to one opening of it: a store call that completes after the same
   * path was opened again still reloads, so that every mark stored for the path is listed.
   */
  const reloadFor = async (of: OpenFile | null) => {
    if (!samePath(of, file)) return;
    const reload = ++reloads;
    if (of === null) {
      listed = null;
      announce();
      return;
    }
    const marks = await store.list(of.path);
    if (reload === reloads && samePath(of, file)) {
      listed = { path: of.path, marks };
      announce();
      hooks.listed?.(of, marks);
    }
  };

  return {
    state: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    async open(read) {
      const opening = ++openings;
      const chosen = await read();
      if (chosen === null) return false;
      // A newer opening whose read finished first keeps its file.
      if (opening < shownOpening) return false;
      shownOpening = opening;
      file = chosen;
      history = EMPTY_HISTORY;
      announce();
      detach(reloadFor(chosen));
      return true;
    },
    async create(annotation) {
      const of = file;
      await store.save(annotation);
      changeHistory(of, (now) => record(now, { kind: 'create', annotation }));
      await reloadFor(of);
    },
    async remove(annotation, recorded) {
      const of = file;
      if (of === null || annotation.filePath !== of.path) return;
      await store.remove(annotation.id);
      if (changeHistory(of, (now) => record(now, { kind: 'delete', annotation }))) recorded?.();
      await reloadFor(of);
    },
    async update(annotation) {
      const of = file;
      await store.save(annotation);
      await reloadFor(of);
    },
    async replay(from) {
      const taken = takeForReplay(history, from);
      if (taken === null) return;
      history = taken.rest;
      announce();
      const { entry } = taken;
      const of = file;
      const landing = entryToLand(entry, from, snapshot.marks);
      if (replayRemoves(entry, from)) await store.remove(entry.annotation.id);
      else await store.save(entry.annotation);
      if (!changeHistory(of, (now) => land(now, from, landing))) return;
      await reloadFor(of);
    },
  };
}
