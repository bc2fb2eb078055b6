import { describe, expect, it } from 'vitest';
import { MULTI_CLICK_MS, MULTI_CLICK_SLOP, continuesGesture, type Press } from './gesture';

const first: Press = { time: 1000, x: 100, y: 200, tool: 'highlight', surface: 1, clicks: 0 };

describe('continuesGesture', () => {
  it.each<[string, Partial<Press> | null, boolean]>([
    ['the second press the web view counts', { clicks: 2, time: 5000, x: 130 }, true],
    ['the third press the web view counts', { clicks: 3 }, true],
    ['a first press the web view counts, however soon and near', { clicks: 1 }, false],
    ['a counted second press with another tool', { clicks: 2, tool: 'erase' }, false],
    ['a counted second press on another page', { clicks: 2, surface: 3 }, false],
    // Where the web view does not count presses:
    ['the second press of a double-click', {}, true],
    ['a press at the end of the pause', { time: 1000 + MULTI_CLICK_MS }, true],
    ['a press moved by the slop', { x: 100 + MULTI_CLICK_SLOP, y: 200 - MULTI_CLICK_SLOP }, true],
    ['a press after a longer pause (a separate press on the same word)', { time: 1001 + MULTI_CLICK_MS }, false],
    ['a press farther away', { x: 101 + MULTI_CLICK_SLOP }, false],
    ['a press lower down', { y: 201 + MULTI_CLICK_SLOP }, false],
    ['a press with another tool', { tool: 'region' }, false],
    ['a press on another page', { surface: 2 }, false],
    ['a press whose time runs back (another clock)', { time: 999 }, false],
    ['the first press of all', null, false],
  ])('%s', (_name, change, continues) => {
    const press = { ...first, time: first.time + 120, ...change };
    expect(continuesGesture(change === null ? null : first, press)).toBe(continues);
  });

  it('chains the presses of a triple-click, each against the one before', () => {
    const second = { ...first, time: first.time + 300, x: first.x + 3, clicks: 0 };
    const third = { ...second, time: second.time + 300, x: second.x + 3 };
    expect([continuesGesture(first, second), continuesGesture(second, third)]).toEqual([true, true]);
  });
});
