import { describe, expect, it } from 'vitest';
import { groupByPage, highlightTitle, isRegionLargeEnough, marksOfPage, regionMark, regionTitle } from './marks';
import type { Annotation } from '../../store';

describe('region drags', () => {
  it.each([
    [0.005, 0.005, true],
    [0.0049, 0.2, false],
    [0.2, 0.0049, false],
  ])('a region %f by %f is large enough: %s', (width, height, ok) => {
    expect(isRegionLargeEnough({ x: 0, y: 0, width, height })).toBe(ok);
  });
});

describe('marks', () => {
  const base = { filePath: '/a.pdf', page: 2, color: '#E8A547' };

  it('makes regions at opacity 1 with a fresh id and equal times', () => {
    const mark = regionMark(base, { x: 0, y: 0, width: 0.5, height: 0.5 });
    expect(mark).toMatchObject({ type: 'region', opacity: 1, note: '', page: 2, filePath: '/a.pdf' });
    expect(mark.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(mark.createdAt).toBe(mark.updatedAt);
    expect(mark.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect('rects' in mark || 'stroke' in mark || 'selectedText' in mark).toBe(false);
  });

  const mark = (over: Partial<Annotation>): Annotation => ({
    id: 'x',
    filePath: '/a.pdf',
    page: 1,
    type: 'highlight',
    color: '#000000',
    note: '',
    opacity: 0.5,
    createdAt: '',
    updatedAt: '',
    ...over,
  });

  it.each([
    [{ note: 'mine', selectedText: 'words' }, 'mine'],
    [{ selectedText: 'words' }, 'words'],
    [{}, 'Highlight'],
  ])('a highlight %j is titled %j', (over, title) => {
    expect(highlightTitle(mark(over))).toBe(title);
  });

  it.each([
    [{ note: 'mine' }, 'mine'],
    [{}, 'Region'],
  ])('a region %j is titled %j', (over, title) => {
    expect(regionTitle(mark({ ...over, type: 'region' }))).toBe(title);
  });

  it("picks the page's marks by layer and leaves out those without their geometry", () => {
    const rect = { x: 0, y: 0, width: 1, height: 1 };
    const list = [
      mark({ id: 'h', rects: [rect] }),
      mark({ id: 'h-bare' }),
      mark({ id: 'r', type: 'region', region: rect }),
      mark({ id: 'r-bare', type: 'region' }),
      mark({ id: 'd', type: 'draw' }),
      mark({ id: 'p', type: 'paint', region: rect }),
      mark({ id: 'other-page', page: 2, rects: [rect] }),
    ];
    const marks = marksOfPage(list, 1);
    expect([marks.highlights, marks.regions, marks.ink].map((l) => l.map((m) => m.id))).toEqual([['h'], ['r'], ['d']]);
  });
});

describe('marks sorted to pages', () => {
  const at = (id: string, page: number, note = ''): Annotation => ({
    id,
    filePath: '/a.pdf',
    page,
    type: 'draw',
    color: '#000000',
    note,
    opacity: 0.9,
    stroke: { points: [{ x: 0.1, y: 0.2 }], width: 0.01 },
    createdAt: '',
    updatedAt: '',
  });
  const ids = (groups: ReturnType<typeof groupByPage>) =>
    Object.fromEntries([...groups.pages].map(([page, list]) => [page, list.map((m) => m.id)]));

  it('keeps list order within a page and knows the page of every mark', () => {
    const groups = groupByPage([at('a', 2), at('b', 1), at('c', 2), at('d', 7)], null);
    expect(ids(groups)).toEqual({ 1: ['b'], 2: ['a', 'c'], 7: ['d'] });
    expect([...groups.pageOf]).toEqual([
      ['a', 2],
      ['b', 1],
      ['c', 2],
      ['d', 7],
    ]);
  });

  // Before: page 1 holds a, b; page 2 holds c. Read again: fresh records of the same contents.
  const before = [at('a', 1), at('b', 1), at('c', 2)];
  const reread = () => before.map((m) => structuredClone(m));
  it.each([
    ['the same records', () => before, [1, 2]],
    ['records read again, unchanged', reread, [1, 2]],
    ['a note edited on page 1', () => reread().map((m) => (m.id === 'b' ? { ...m, note: 'new' } : m)), [2]],
    ['a mark added to page 2', () => [...reread(), at('e', 2)], [1]],
    ['a mark taken from page 1', () => reread().filter((m) => m.id !== 'a'), [2]],
    ['a mark moved from page 1 to page 2', () => reread().map((m) => (m.id === 'b' ? { ...m, page: 2 } : m)), []],
    ['two marks of page 1 in the other order', () => [before[1], before[0], before[2]], [2]],
  ])('after %s, keeps the lists of pages %j themselves', (_case, next, kept) => {
    const previous = groupByPage(before, null);
    const groups = groupByPage(next(), previous);
    const same = [...groups.pages].filter(([page, list]) => previous.pages.get(page) === list).map(([page]) => page);
    expect(same).toEqual(kept);
    expect(ids(groups)).toEqual(ids(groupByPage(next(), null)));
  });
});
