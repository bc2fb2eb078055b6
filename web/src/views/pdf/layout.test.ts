import { describe, expect, it } from 'vitest';
import { nearestPage, pagesInBand, zoomIn, zoomLabel, zoomOut } from './layout';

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
