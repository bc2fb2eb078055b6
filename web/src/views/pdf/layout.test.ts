import { describe, expect, it } from 'vitest';
import { columnTops, nearestPage, pagesInBand, pointAt, pointY, zoomCap, zoomIn, zoomLabel, zoomOut } from './layout';

describe('zoom steps', () => {
  it('walks from 125 % down to 50 % and up to 400 % in quarter steps, clamped at both ends', () => {
    const down: string[] = [];
    for (let zoom = 1.25, i = 0; i < 5; i++) down.push(zoomLabel((zoom = zoomOut(zoom))));
    expect(down).toEqual(['100%', '75%', '50%', '50%', '50%']);
    const up: string[] = [];
    for (let zoom = 1.25, i = 0; i < 13; i++) up.push(zoomLabel((zoom = zoomIn(zoom))));
    expect(up.slice(-4)).toEqual(['375%', '400%', '400%', '400%']);
    expect(up).toHaveLength(13);
  });

  it('keeps the steps exact over many presses', () => {
    let zoom = 1.25;
    for (let i = 0; i < 40; i++) zoom = zoomIn(zoomOut(zoomIn(zoom)));
    expect(zoom).toBe(4);
    for (let i = 0; i < 40; i++) zoom = zoomOut(zoom);
    expect(zoom).toBe(0.5);
  });
});

describe('nearestPage', () => {
  // Pages of 100 px with 20 px between them: middles at 50, 170, 290, ...
  const middles = [50, 170, 290, 410];
  const at = (i: number) => middles[i];

  it.each([
    [0, 0],
    [50, 0],
    [109, 0],
    [110, 0], // equally far from pages 1 and 2: the lower wins
    [111, 1],
    [290, 2],
    [350, 2], // equally far from pages 3 and 4
    [9999, 3],
  ])('the view middle at %i is nearest to page index %i', (middle, index) => {
    expect(nearestPage(middles.length, at, middle)).toBe(index);
  });

  it('has no page to give for an empty document', () => {
    expect(nearestPage(0, at, 100)).toBe(-1);
  });

  it('looks at a handful of pages of a long document', () => {
    let calls = 0;
    const index = nearestPage(
      2000,
      (i) => {
        calls++;
        return i * 1000 + 500;
      },
      1_234_567,
    );
    expect(index).toBe(1234);
    expect(calls).toBeLessThan(20);
  });
});

describe('pagesInBand', () => {
  const tops = [0, 120, 240, 360, 480];
  const band = (from: number, to: number) =>
    pagesInBand(
      tops.length,
      (i) => tops[i],
      (i) => tops[i] + 100,
      from,
      to,
    );

  it.each([
    [0, 50, { first: 0, last: 0 }],
    [105, 115, null], // the gap between two pages
    [100, 120, { first: 0, last: 1 }], // both edges touch
    [130, 400, { first: 1, last: 3 }],
    [-500, -1, null],
    [-500, 10000, { first: 0, last: 4 }],
    [581, 900, null],
  ])('from %i to %i', (from, to, expected) => {
    expect(band(from, to)).toEqual(expected);
  });
});

describe('the page column', () => {
  // Pages of 100, 200 and 100 units at zoom 2 with 10 px between them: 0-200, 210-610, 620-820.
  const tops = columnTops([{ height: 100 }, { height: 200 }, { height: 100 }], 2, 10);

  it('stacks the pages with their gaps', () => {
    expect([...tops]).toEqual([0, 210, 620, 830]);
  });

  it.each([
    [0, { index: 0, fraction: 0 }],
    [100, { index: 0, fraction: 0.5 }],
    [205, { index: 0, fraction: 1 }], // in the gap: the page above, at its bottom
    [310, { index: 1, fraction: 0.25 }],
    [820, { index: 2, fraction: 1 }],
    [5000, { index: 2, fraction: 1 }],
    [-50, { index: 0, fraction: 0 }],
  ])('finds the document point at %i px', (y, point) => {
    expect(pointAt(tops, 10, y)).toEqual(point);
  });

  it('puts a point back where it lies at another zoom', () => {
    const point = pointAt(tops, 10, 310)!;
    const half = columnTops([{ height: 100 }, { height: 200 }, { height: 100 }], 1, 10);
    expect(pointY(half, 10, point)).toBe(110 + 50);
    expect(pointY(tops, 10, point)).toBe(310);
  });

  it('has no point in an empty column', () => {
    expect(pointAt(columnTops([], 1, 10), 10, 0)).toBeNull();
  });

  it.each([
    ['a short document', 12, 792, 4],
    ['8,000 Letter pages', 8000, 792, 4],
    ['10,000 pages of A3', 10_000, 1191, 2.75],
    ['pages that never fit', 10_000, 14_400, 0.5],
  ])('caps the zoom of %s so that the column can be laid out', (_name, count, height, cap) => {
    expect(zoomCap(Array.from({ length: count }, () => ({ height })), 24)).toBe(cap);
  });
});
