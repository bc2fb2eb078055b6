import { describe, expect, it } from 'vitest';
import type { Annotation } from '../store';
import { estimateHeight, forgetUnlisted, planWindow, type WindowPlan } from './windowing';

const slots = (plan: WindowPlan) => plan.slots.map(({ index, before }) => [index, before]);

describe('planWindow', () => {
  const tens = [10, 10, 10, 10, 10, 10];
  it.each<[string, number[], number, number, number[], number[][], number]>([
    ['no cards', [], 0, 100, [], [], 0],
    ['every card in range', tens, -50, 500, [], [[0, 0], [1, 0], [2, 0], [3, 0], [4, 0], [5, 0]], 0],
    ['a range in the middle', tens, 15, 35, [], [[1, 10], [2, 0], [3, 0]], 20],
    ['a card that ends at the top or starts at the bottom is left out', tens, 20, 40, [], [[2, 20], [3, 0]], 20],
    ['a kept card below the range', tens, 0, 10, [4], [[0, 0], [4, 30]], 10],
    ['a kept card above the range', tens, 45, 55, [1], [[1, 10], [4, 20], [5, 0]], 0],
    ['a kept card inside the range counts once', tens, 0, 20, [1, 1], [[0, 0], [1, 0]], 40],
    ['kept indexes outside the list are ignored', tens, 0, 10, [-1, 6], [[0, 0]], 50],
    ['cards of different heights', [5, 50, 5, 100, 5], 58, 70, [], [[2, 55], [3, 0]], 5],
  ])('%s', (_name, heights, top, bottom, keep, expected, after) => {
    const plan = planWindow(heights, top, bottom, keep);
    expect(slots(plan)).toEqual(expected);
    expect(plan.after).toBe(after);
  });

  it('keeps the list as high as all its cards', () => {
    const heights = Array.from({ length: 5000 }, (_, i) => 60 + (i % 7) * 13);
    const total = heights.reduce((a, b) => a + b, 0);
    for (const [top, bottom, keep] of [
      [0, 2000, []],
      [100000, 103000, [3, 4999]],
      [total - 500, total + 800, [0]],
    ] as [number, number, number[]][]) {
      const plan = planWindow(heights, top, bottom, keep);
      const kept = plan.slots.reduce((sum, s) => sum + s.before + heights[s.index], 0);
      expect(kept + plan.after).toBe(total);
      expect(plan.slots.length).toBeLessThan(60);
    }
  });
});

describe('estimateHeight', () => {
  const base: Annotation = {
    id: 'a',
    filePath: '/f.pdf',
    page: 1,
    type: 'region',
    color: '#E8A547',
    note: '',
    opacity: 1,
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: '2025-01-01T00:00:00.000Z',
  };

  it('grows with the quote, up to three lines of it, and with every line of the note', () => {
    const prompt = estimateHeight(base);
    const oneLine = estimateHeight({ ...base, note: 'short' });
    expect(oneLine).toBe(prompt);
    expect(estimateHeight({ ...base, note: 'a\nb\nc' })).toBeCloseTo(prompt + 2 * 24);
    expect(estimateHeight({ ...base, note: 'x'.repeat(200) })).toBeGreaterThan(estimateHeight({ ...base, note: 'x'.repeat(50) }));
    const quoted = (length: number) => estimateHeight({ ...base, selectedText: 'w'.repeat(length) });
    expect(quoted(10)).toBeGreaterThan(prompt);
    expect(quoted(1000)).toBe(quoted(200));
  });
});

describe('forgetUnlisted', () => {
  it('keeps the heights of listed marks only', () => {
    const heights = new Map([
      ['kept', 80],
      ['deleted', 120],
      ['other file', 95],
    ]);
    forgetUnlisted(heights, [{ id: 'kept' } as Annotation, { id: 'new' } as Annotation]);
    expect([...heights]).toEqual([['kept', 80]]);
  });
});
