import { describe, expect, it } from 'vitest';
import type { Annotation } from '../store';
import { EMPTY_HISTORY, entryToLand, land, record, replayRemoves, takeForReplay, type History, type Stack } from './history';
import type { HistoryEntry } from './types';

const mark = (id: string, note = ''): Annotation => ({
  id,
  filePath: '/f.pdf',
  page: 1,
  type: 'region',
  color: '#7B9AA8',
  note,
  opacity: 1,
  region: { x: 0.1, y: 0.1, width: 0.2, height: 0.2 },
  createdAt: '2024-01-01T00:00:00.000Z',
  updatedAt: '2024-01-01T00:00:00.000Z',
});

const created = (id: string): HistoryEntry => ({ kind: 'create', annotation: mark(id) });
const deleted = (id: string): HistoryEntry => ({ kind: 'delete', annotation: mark(id) });

/**
 * One step of a sequence: a stored creation or deletion ("create a", "delete a"), a replay
 * taken off a stack ("take undo"), or the landing of the replay taken n-th (from 0).
 */
type Step = `create ${string}` | `delete ${string}` | `take ${Stack}` | `land ${number}`;

/** Runs the steps; answers the stacks as "kind id" texts and what each replay does to its mark. */
function run(steps: Step[]) {
  let history: History = EMPTY_HISTORY;
  const taken: { from: Stack; entry: HistoryEntry }[] = [];
  const replays: string[] = [];
  for (const step of steps) {
    const [verb, arg] = step.split(' ');
    if (verb === 'create') history = record(history, created(arg));
    else if (verb === 'delete') history = record(history, deleted(arg));
    else if (verb === 'take') {
      const from = arg as Stack;
      const got = takeForReplay(history, from);
      if (got === null) {
        replays.push('nothing');
        continue;
      }
      history = got.rest;
      taken.push({ from, entry: got.entry });
      replays.push(`${replayRemoves(got.entry, from) ? 'remove' : 'store'} ${got.entry.annotation.id}`);
    } else {
      const { from, entry } = taken[Number(arg)];
      history = land(history, from, entry);
    }
  }
  const show = (stack: readonly HistoryEntry[]) => stack.map((e) => `${e.kind} ${e.annotation.id}`);
  return { undo: show(history.undo), redo: show(history.redo), replays };
}

describe('undo and redo stacks', () => {
  it.each<[string, Step[], string[], string[], string[]]>([
    ['nothing done', [], [], [], []],
    ['creations and deletions stack up', ['create a', 'delete b', 'create c'], ['create a', 'delete b', 'create c'], [], []],
    ['undo with an empty stack does nothing', ['take undo'], [], [], ['nothing']],
    ['redo with an empty stack does nothing', ['create a', 'take redo'], ['create a'], [], ['nothing']],
    ['an undo leaves its stack at once; if its store call fails it never lands', ['create a', 'take undo'], [], [], ['remove a']],
    ['an undo lands on the redo stack', ['create a', 'take undo', 'land 0'], [], ['create a'], ['remove a']],
    ['undoing a deletion stores the mark again', ['delete a', 'take undo', 'land 0'], [], ['delete a'], ['store a']],
    [
      'create A, create B, undo twice: A ends on top of the redo stack',
      ['create a', 'create b', 'take undo', 'land 0', 'take undo', 'land 1'],
      [],
      ['create b', 'create a'],
      ['remove b', 'remove a'],
    ],
    [
      'then redo twice: A, then B, back on the undo stack',
      ['create a', 'create b', 'take undo', 'land 0', 'take undo', 'land 1', 'take redo', 'land 2', 'take redo', 'land 3'],
      ['create a', 'create b'],
      [],
      ['remove b', 'remove a', 'store a', 'store b'],
    ],
    ['redoing a deletion removes the mark again', ['delete a', 'take undo', 'land 0', 'take redo', 'land 1'], ['delete a'], [], ['store a', 'remove a']],
    [
      'a new mark after an undo empties the redo stack',
      ['create a', 'create b', 'take undo', 'land 0', 'create c'],
      ['create a', 'create c'],
      [],
      ['remove b'],
    ],
    [
      'overlapping undos land in the order their store calls complete',
      ['create a', 'create b', 'take undo', 'take undo', 'land 1', 'land 0'],
      [],
      ['create a', 'create b'],
      ['remove b', 'remove a'],
    ],
    [
      'a redo does not empty the redo stack',
      ['create a', 'create b', 'take undo', 'land 0', 'take undo', 'land 1', 'take redo', 'land 2'],
      ['create a'],
      ['create b'],
      ['remove b', 'remove a', 'store a'],
    ],
    [
      'a mark stored while an undo is under way empties the redo stack; the undo still lands',
      ['create a', 'create b', 'take undo', 'take redo', 'create c', 'land 0'],
      ['create a', 'create c'],
      ['create b'],
      ['remove b', 'nothing'],
    ],
  ])('%s', (_name, steps, undo, redo, replays) => {
    expect(run(steps)).toEqual({ undo, redo, replays });
  });

  it('leaves the stacks it was given unchanged', () => {
    const before = record(record(EMPTY_HISTORY, created('a')), deleted('b'));
    const copy = JSON.parse(JSON.stringify(before));
    takeForReplay(before, 'undo');
    land(before, 'undo', created('c'));
    record(before, created('d'));
    expect(before).toEqual(copy);
  });
});

describe('the entry that lands after a replay', () => {
  const listed = [mark('a', 'written later'), mark('b')];
  it.each<[string, HistoryEntry, Stack, string]>([
    ['an undone creation carries the mark as listed, note included', created('a'), 'undo', 'written later'],
    ['an undone creation of a mark no longer listed moves unchanged', created('z'), 'undo', ''],
    ['an undone deletion moves unchanged', deleted('a'), 'undo', ''],
    ['a redone creation moves unchanged', created('a'), 'redo', ''],
  ])('%s', (_name, entry, from, note) => {
    const landed = entryToLand(entry, from, listed);
    expect([landed.kind, landed.annotation.id, landed.annotation.note]).toEqual([entry.kind, entry.annotation.id, note]);
  });
});
