import { afterEach, describe, expect, it, vi } from 'vitest';
import { failureText, warnViewFailure } from './failures';

afterEach(() => vi.restoreAllMocks());

describe('failureText', () => {
  const plain = { reason: 'no message' };
  const unnamed = new Error('');
  it.each<[string, unknown, unknown]>([
    ['an error', new Error('bad xref'), 'bad xref'],
    ['an error with an empty message', unnamed, unnamed],
    ['a thrown string', 'stopped', 'stopped'],
    ['an object without a message', plain, plain],
    ['null', null, null],
    ['undefined', undefined, undefined],
  ])('%s', (_, error, expected) => {
    expect(failureText(error)).toBe(expected);
  });
});

it('warnViewFailure logs one warning with the line and the failure text', () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  warnViewFailure('[tazu] page 3 could not be read:', new Error('Invalid page'));
  expect(warn.mock.calls).toEqual([['[tazu] page 3 could not be read:', 'Invalid page']]);
});
