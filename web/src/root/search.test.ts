import { describe, expect, it } from 'vitest';
import type { Annotation } from '../store';
import { filterAnnotations, isSearchActive } from './search';

function mark(id: string, type: Annotation['type'], note: string, selectedText?: string): Annotation {
  return {
    id,
    filePath: '/f.pdf',
    page: 1,
    type,
    color: '#E8A547',
    note,
    opacity: 0.5,
    selectedText,
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
  };
}

const marks = [
  mark('h1', 'highlight', '', 'The Quick Brown Fox'),
  mark('h2', 'highlight', 'see the appendix', 'lazy dog'),
  mark('d1', 'draw', 'Underlined Twice'),
  mark('r1', 'region', 'figure 3 — Ölmühle'),
  mark('r2', 'region', ''),
];

describe('filterAnnotations', () => {
  it.each([
    ['', ['h1', 'h2', 'd1', 'r1', 'r2']],
    ['   ', ['h1', 'h2', 'd1', 'r1', 'r2']],
    ['\t\n', ['h1', 'h2', 'd1', 'r1', 'r2']],
    ['QUICK', ['h1']],
    ['PEND', ['h2']],
    ['dog', ['h2']],
    ['twice', ['d1']],
    ['ÖLMÜHLE', ['r1']],
    ['the', ['h1', 'h2']],
    [' fox', ['h1']],
    ['fox ', []],
    ['quick brown', ['h1']],
    ['*', []],
    ['nothing like it', []],
  ])('query %j keeps %j', (query, ids) => {
    expect(filterAnnotations(marks, query).map((a) => a.id)).toEqual(ids);
  });

  it('returns the list itself when no search is active', () => {
    expect(filterAnnotations(marks, '  ')).toBe(marks);
  });

  it('finds a region or an ink mark only by its note', () => {
    const region = mark('r', 'region', 'north wall', undefined);
    expect(filterAnnotations([region], 'region')).toEqual([]);
    expect(filterAnnotations([region], 'wall')).toEqual([region]);
  });
});

describe('isSearchActive', () => {
  it.each([
    ['', false],
    ['   ', false],
    [' a ', true],
  ])('%j → %s', (query, active) => {
    expect(isSearchActive(query)).toBe(active);
  });
});
