import { describe, expect, it } from 'vitest';
import { mergeLineRects } from './words';
import {
  framePoint,
  fromUpright,
  highlightTitle,
  isRegionLargeEnough,
  marksOfPage,
  normaliseClientRects,
  regionMark,
  regionTitle,
  spanBox,
  toUpright,
} from './marks';
import type { Annotation } from '../store';

const frame = { left: 100, top: 50, width: 400, height: 200 };

describe('frame geometry', () => {
  it('normalises points against the frame without clamping', () => {
    expect(framePoint(300, 150, frame)).toEqual({ x: 0.5, y: 0.5 });
    expect(framePoint(60, 290, frame)).toEqual({ x: -0.1, y: 1.2 });
  });

  it('keeps selection rectangles larger than one pixel each way', () => {
    const rects = [
      { left: 140, top: 70, width: 40, height: 20 },
      { left: 200, top: 70, width: 1, height: 20 },
      { left: 200, top: 70, width: 30, height: 1 },
      { left: 480, top: 240, width: 40, height: 20 },
    ];
    expect(normaliseClientRects(rects, frame)).toEqual([
      { x: 0.1, y: 0.1, width: 0.1, height: 0.1 },
      { x: 0.95, y: 0.95, width: 0.1, height: 0.1 },
    ]);
  });

  it.each([
    [{ x: 0.2, y: 0.3 }, { x: 0.1, y: 0.6 }, { x: 0.1, y: 0.3, width: 0.1, height: 0.3 }],
    [{ x: 0.9, y: 0.9 }, { x: 1.2, y: -0.1 }, { x: 0.9, y: -0.1, width: 0.3, height: 1 }],
  ])('spans %j to %j as the smaller corner and absolute sizes', (a, b, box) => {
    const got = spanBox(a, b);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(got[key]).toBeCloseTo(box[key], 10);
  });

  it.each([
    [0.005, 0.005, true],
    [0.0049, 0.2, false],
    [0.2, 0.0049, false],
  ])('a region %f by %f is large enough: %s', (width, height, ok) => {
    expect(isRegionLargeEnough({ x: 0, y: 0, width, height })).toBe(ok);
  });
});

describe('turned pages', () => {
  const box = { x: 0.1, y: 0.2, width: 0.3, height: 0.05 };

  it.each([0, 90, 180, 270])('goes to the upright text space and back at %i degrees', (rotation) => {
    const back = fromUpright(toUpright(box, rotation), rotation);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(back[key]).toBeCloseTo(box[key], 12);
  });

  it('merges the lines of a page turned by a quarter one box per column of text', () => {
    // Two text lines, drawn as two columns on the right of the frame, two runs each.
    const frameRects = [
      { x: 0.86, y: 0.12, width: 0.02, height: 0.3 },
      { x: 0.86, y: 0.43, width: 0.02, height: 0.2 },
      { x: 0.83, y: 0.12, width: 0.02, height: 0.25 },
      { x: 0.83, y: 0.38, width: 0.02, height: 0.1 },
    ];
    const merged = mergeLineRects(frameRects.map((r) => toUpright(r, 90))).map((r) => fromUpright(r, 90));
    expect(merged).toHaveLength(2);
    expect(merged[0].x).toBeCloseTo(0.86);
    expect(merged[0].y).toBeCloseTo(0.12);
    expect(merged[0].height).toBeCloseTo(0.51);
    expect(merged[1].x).toBeCloseTo(0.83);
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
