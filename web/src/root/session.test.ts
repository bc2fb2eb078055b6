import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation } from '../store';
import { createSession, type MarkStore, type Session } from './session';
import type { OpenFile } from './types';

type Call = keyof MarkStore;

/**
 * A store in memory whose calls answer at once, unless the test holds the next call of a
 * kind: that call then does its work and answers only when the test releases it.
 */
function fakeStore() {
  const rows = new Map<string, Annotation>();
  const holds = new Map<Call, Array<Promise<void>>>();
  const calls: string[] = [];
  const gate = async (kind: Call) => {
    const waiting = holds.get(kind)?.shift();
    if (waiting) await waiting;
  };
  const store: MarkStore = {
    async list(path) {
      calls.push(`list ${path}`);
      // The rows as they are when the call reaches the database, answered later.
      const marks = [...rows.values()].filter((a) => a.filePath === path);
      await gate('list');
      return marks;
    },
    async save(annotation) {
      calls.push(`save ${annotation.id}`);
      await gate('save');
      rows.set(annotation.id, annotation);
    },
    async remove(id) {
      calls.push(`remove ${id}`);
      await gate('remove');
      rows.delete(id);
    },
  };
  /** Holds the next call of `kind`; answers the function that lets it answer. */
  const hold = (kind: Call) => {
    let release!: () => void;
    const waiting = new Promise<void>((resolve) => (release = resolve));
    holds.set(kind, [...(holds.get(kind) ?? []), waiting]);
    return release;
  };
  return { store, rows, calls, hold };
}

const file = (path: string): OpenFile => ({ path, name: path.slice(1), data: new Uint8Array([1]), type: 'pdf' });

let clock = 0;
function mark(filePath: string, note = ''): Annotation {
  clock++;
  const at = new Date(Date.UTC(2024, 0, 1, 0, 0, clock)).toISOString();
  return { id: `m${clock}`, filePath, page: 1, type: 'highlight', color: '#E8A547', note, opacity: 0.5, createdAt: at, updatedAt: at };
}

/** Lets every pending answer and what follows it run. */
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

let fake: ReturnType<typeof fakeStore>;
let session: Session;
let listedHook: ReturnType<typeof vi.fn<(file: OpenFile, marks: readonly Annotation[]) => void>>;

const ids = () => session.state().marks.map((a) => a.id);
const stacks = () => {
  const { undo, redo } = session.state().history;
  return { undo: undo.map((e) => `${e.kind} ${e.annotation.id}`), redo: redo.map((e) => `${e.kind} ${e.annotation.id}`) };
};

async function open(opened: OpenFile) {
  const shown = await session.open(async () => opened);
  await settle();
  return shown;
}

beforeEach(() => {
  fake = fakeStore();
  listedHook = vi.fn();
  session = createSession(fake.store, { listed: listedHook });
});

describe('opening', () => {
  it('starts with no file, no marks and empty stacks', () => {
    expect(session.state()).toMatchObject({ file: null, marks: [], history: { undo: [], redo: [] } });
  });

  it('lists the opened file, tells the hook once for that opening and empties the stacks', async () => {
    const a = file('/a.pdf');
    const old = mark('/a.pdf');
    fake.rows.set(old.id, old);
    await open(a);
    await session.create(mark('/a.pdf'));
    expect(stacks().undo).toHaveLength(1);
    expect(listedHook).toHaveBeenCalledTimes(2);
    expect(listedHook.mock.calls[0]).toEqual([a, [old]]);

    const again = file('/a.pdf');
    expect(await open(again)).toBe(true);
    expect(session.state().file).toBe(again);
    expect(stacks()).toEqual({ undo: [], redo: [] });
    expect(ids()).toHaveLength(2);
  });

  it('changes nothing when nothing was chosen', async () => {
    await open(file('/a.pdf'));
    const before = session.state();
    expect(await session.open(async () => null)).toBe(false);
    expect(session.state()).toBe(before);
  });

  it('keeps a newer opening when an older one finishes reading later', async () => {
    let finishSlow!: (f: OpenFile) => void;
    const slow = session.open(() => new Promise<OpenFile>((resolve) => (finishSlow = resolve)));
    expect(await session.open(async () => file('/fast.pdf'))).toBe(true);
    finishSlow(file('/slow.pdf'));
    expect(await slow).toBe(false);
    await settle();
    expect(session.state().file?.path).toBe('/fast.pdf');
    expect(fake.calls).toEqual(['list /fast.pdf']);
  });

  it('leaves the open file open when the read fails', async () => {
    await open(file('/a.pdf'));
    const before = session.state();
    await expect(session.open(async () => Promise.reject(new Error('No such file or directory')))).rejects.toThrow();
    expect(session.state()).toBe(before);
  });
});

describe('the list shown', () => {
  it("shows nothing of the previous file's list until the new file's list arrives", async () => {
    const m = mark('/a.pdf');
    fake.rows.set(m.id, m);
    await open(file('/a.pdf'));
    expect(ids()).toEqual([m.id]);
    const n = mark('/b.pdf');
    fake.rows.set(n.id, n);
    const release = fake.hold('list');
    await open(file('/b.pdf'));
    expect(ids()).toEqual([]);
    release();
    await settle();
    expect(ids()).toEqual([n.id]);
  });

  it('keeps the list shown while the same path is listed again', async () => {
    const m = mark('/a.pdf');
    fake.rows.set(m.id, m);
    await open(file('/a.pdf'));
    fake.hold('list');
    await open(file('/a.pdf'));
    expect(ids()).toEqual([m.id]);
  });

  it('never shows the marks of a file that was replaced while they were listed', async () => {
    fake.rows.set('x', { ...mark('/a.pdf'), id: 'x' });
    const release = fake.hold('list');
    await open(file('/a.pdf'));
    await open(file('/b.pdf'));
    release();
    await settle();
    expect(ids()).toEqual([]);
    expect(listedHook.mock.calls.map(([f]) => f.path)).toEqual(['/b.pdf']);
  });

  it('drops a list that a later one overtook, even when it answers last', async () => {
    await open(file('/a.pdf'));
    const first = mark('/a.pdf');
    const releaseFirst = fake.hold('list');
    // Its list holds the rows as they are when it reaches the store: the first mark alone.
    const creating = session.create(first);
    await settle();
    const second = mark('/a.pdf');
    await session.create(second);
    expect(ids()).toEqual([first.id, second.id]);
    releaseFirst();
    await creating;
    expect(ids()).toEqual([first.id, second.id]);
  });

  it('announces each change to its listeners until they leave', async () => {
    const listener = vi.fn();
    const leave = session.subscribe(listener);
    await open(file('/a.pdf'));
    const count = listener.mock.calls.length;
    expect(count).toBeGreaterThan(0);
    leave();
    await session.create(mark('/a.pdf'));
    expect(listener).toHaveBeenCalledTimes(count);
  });
});

describe('store calls that complete after another file was opened', () => {
  // Each change starts on /a.pdf, is held in the store, and completes after `then` opened a file.
  it.each([
    // Another path: nothing of the change reaches the session.
    { change: 'create', then: '/b.pdf', reloadsA: false },
    { change: 'remove', then: '/b.pdf', reloadsA: false },
    { change: 'update', then: '/b.pdf', reloadsA: false },
    // The same path opened again: no history entry (it belongs to the opening before), but
    // the marks belong to the path, so the list is taken again and shows the change.
    { change: 'create', then: '/a.pdf', reloadsA: true },
    { change: 'remove', then: '/a.pdf', reloadsA: true },
    { change: 'update', then: '/a.pdf', reloadsA: true },
  ] as const)('$change, then $then opened: no history entry; /a.pdf listed again: $reloadsA', async ({ change, then, reloadsA }) => {
    const m = mark('/a.pdf');
    fake.rows.set(m.id, m);
    await open(file('/a.pdf'));
    const release = fake.hold(change === 'remove' ? 'remove' : 'save');
    const recorded = vi.fn();
    const work =
      change === 'create' ? session.create(mark('/a.pdf')) : change === 'remove' ? session.remove(m, recorded) : session.update({ ...m, note: 'new' });
    await open(file(then));
    const listsBefore = fake.calls.filter((c) => c === 'list /a.pdf').length;
    release();
    await work;
    await settle();
    expect(stacks()).toEqual({ undo: [], redo: [] });
    expect(recorded).not.toHaveBeenCalled();
    expect(fake.calls.filter((c) => c === 'list /a.pdf').length - listsBefore).toBe(reloadsA ? 1 : 0);
    if (then === '/a.pdf') expect(ids().sort()).toEqual([...fake.rows.keys()].sort());
  });

  it('an undo that completes after another file was opened lands on no stack and lists nothing', async () => {
    await open(file('/a.pdf'));
    await session.create(mark('/a.pdf'));
    const release = fake.hold('remove');
    const undo = session.replay('undo');
    expect(stacks()).toEqual({ undo: [], redo: [] });
    await open(file('/b.pdf'));
    const callsBefore = fake.calls.length;
    release();
    await undo;
    expect(stacks()).toEqual({ undo: [], redo: [] });
    expect(fake.calls.length).toBe(callsBefore);
  });
});

describe('marks and history', () => {
  beforeEach(() => open(file('/a.pdf')));

  it('create A, create B, undo twice, redo twice', async () => {
    const a = mark('/a.pdf');
    const b = mark('/a.pdf');
    await session.create(a);
    await session.create(b);
    expect(stacks()).toEqual({ undo: [`create ${a.id}`, `create ${b.id}`], redo: [] });
    await session.replay('undo');
    await session.replay('undo');
    expect(ids()).toEqual([]);
    expect(stacks()).toEqual({ undo: [], redo: [`create ${b.id}`, `create ${a.id}`] });
    await session.replay('redo');
    await session.replay('redo');
    expect(ids()).toEqual([a.id, b.id]);
    expect(stacks()).toEqual({ undo: [`create ${a.id}`, `create ${b.id}`], redo: [] });
  });

  it('a creation after an undo empties the redo stack; a note change leaves both stacks alone', async () => {
    const a = mark('/a.pdf');
    await session.create(a);
    await session.replay('undo');
    await session.update({ ...mark('/a.pdf'), note: 'kept' });
    expect(stacks().redo).toEqual([`create ${a.id}`]);
    await session.create(mark('/a.pdf'));
    expect(stacks().redo).toEqual([]);
  });

  it('replay with an empty stack does nothing', async () => {
    const before = session.state();
    await session.replay('undo');
    await session.replay('redo');
    expect(session.state()).toBe(before);
    expect(fake.calls).toEqual(['list /a.pdf']);
  });

  it('redoes a creation as it was listed when undone, with the note written after it', async () => {
    const a = mark('/a.pdf');
    await session.create(a);
    await session.update({ ...a, note: 'written later' });
    await session.replay('undo');
    expect(fake.rows.has(a.id)).toBe(false);
    await session.replay('redo');
    expect(fake.rows.get(a.id)?.note).toBe('written later');
  });

  it('deletes only a mark of the open file, and tells the caller once its entry is recorded', async () => {
    const a = mark('/a.pdf');
    await session.create(a);
    const recorded = vi.fn(() => expect(stacks().undo).toEqual([`create ${a.id}`, `delete ${a.id}`]));
    const other = mark('/b.pdf');
    await session.remove(other, recorded);
    expect(fake.calls).not.toContain(`remove ${other.id}`);
    expect(recorded).not.toHaveBeenCalled();
    await session.remove(a, recorded);
    expect(recorded).toHaveBeenCalledTimes(1);
    expect(ids()).toEqual([]);
    await session.replay('undo');
    expect(ids()).toEqual([a.id]);
  });

  it('overlapping undos each take the newest entry at once and both land on the redo stack', async () => {
    const a = mark('/a.pdf');
    const b = mark('/a.pdf');
    await session.create(a);
    await session.create(b);
    const releaseB = fake.hold('remove');
    const releaseA = fake.hold('remove');
    const undoB = session.replay('undo');
    const undoA = session.replay('undo');
    expect(stacks()).toEqual({ undo: [], redo: [] });
    releaseA();
    releaseB();
    await Promise.all([undoA, undoB]);
    expect(stacks().redo.sort()).toEqual([`create ${a.id}`, `create ${b.id}`].sort());
    expect(ids()).toEqual([]);
  });

  it('a store failure leaves the stacks as the call found them and goes on to the caller', async () => {
    const failing = createSession({ ...fake.store, save: async () => Promise.reject(new Error('disk I/O error')) });
    await failing.open(async () => file('/a.pdf'));
    await expect(failing.create(mark('/a.pdf'))).rejects.toThrow('disk I/O error');
    expect(failing.state().history).toEqual({ undo: [], redo: [] });
  });
});
