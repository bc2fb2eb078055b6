import { describe, expect, it } from 'vitest';
import {
  MAX_CANVAS_PIXELS,
  MAX_CANVAS_SIDE,
  backingSize,
  canvasScale,
  framePoint,
  fromUpright,
  normaliseClientRects,
  percentBox,
  pixelRatio,
  spanBox,
  toUpright,
} from './frame';
import { mergeLineRects } from './text/words';

const frame = { left: 100, top: 50, width: 400, height: 200 };

describe('frame points and boxes', () => {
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

  it('is placed in percent of the frame', () => {
    expect(percentBox({ x: 0.125, y: 0.5, width: 0.25, height: 0.0625 })).toEqual({
      left: '12.5%',
      top: '50%',
      width: '25%',
      height: '6.25%',
    });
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
    // A Letter page turned: the upright page is 612 wide and 792 high.
    const merged = mergeLineRects(frameRects.map((r) => toUpright(r, 90)), 612 / 792).map((r) => fromUpright(r, 90));
    expect(merged).toHaveLength(2);
    expect(merged[0].x).toBeCloseTo(0.86);
    expect(merged[0].y).toBeCloseTo(0.12);
    expect(merged[0].height).toBeCloseTo(0.51);
    expect(merged[1].x).toBeCloseTo(0.83);
  });
});

describe('canvasScale', () => {
  const letter = [612, 792] as const;

  it.each([
    ['125 % at ratio 1', 1.25, 1, 1.25],
    ['400 % at ratio 1 fits', 4, 1, 4],
    ['200 % at ratio 2 fits', 2, 2, 4],
  ])('%s draws at zoom × ratio', (_name, zoom, ratio, scale) => {
    expect(canvasScale(...letter, zoom, ratio)).toBe(scale);
  });

  it.each([
    ['400 % on a ratio-2 screen', 612, 792, 4, 2],
    ['400 % on a ratio-3 screen', 612, 792, 4, 3],
    ['a long strip', 200, 40000, 1, 1],
    ['a poster', 3000, 3000, 4, 2],
  ])('caps the backing store for %s', (_name, width, height, zoom, ratio) => {
    const scale = canvasScale(width, height, zoom, ratio);
    expect(scale).toBeLessThan(zoom * ratio);
    const w = Math.floor(width * scale);
    const h = Math.floor(height * scale);
    expect(w * h).toBeLessThanOrEqual(16_777_216);
    expect(Math.max(w, h)).toBeLessThanOrEqual(16_384);
  });
});

describe('backing store size', () => {
  it.each([
    [undefined, 1],
    [0, 1],
    [Number.NaN, 1],
    [2, 2],
    [1.25, 1.25],
  ])('device ratio %s counts as %s', (reported, ratio) => {
    expect(pixelRatio(reported)).toBe(ratio);
  });

  it.each([
    ['ordinary frame at ratio 2', 612, 792, 2, { width: 1224, height: 1584 }],
    ['fractions round down', 100.5, 50.25, 1, { width: 100, height: 50 }],
    ['fractional ratio', 333, 100, 1.5, { width: 499, height: 150 }],
  ])('%s', (_name, W, H, ratio, size) => {
    const scale = canvasScale(W, H, 1, ratio);
    expect(scale).toBe(ratio);
    expect(backingSize(W, H, scale)).toEqual(size);
  });

  it.each([
    ['a large image at 400 %', 4000 * 4, 3000 * 4, 1],
    ['the same at ratio 2', 4000 * 4, 3000 * 4, 2],
    ['a very long strip', 60000, 200, 1],
  ])('%s stays within the canvas limits', (_name, W, H, ratio) => {
    const scale = canvasScale(W, H, 1, ratio);
    expect(scale).toBeLessThan(ratio);
    const size = backingSize(W, H, scale);
    expect(size.width * size.height).toBeLessThanOrEqual(MAX_CANVAS_PIXELS * 1.001);
    expect(Math.max(size.width, size.height)).toBeLessThanOrEqual(MAX_CANVAS_SIDE);
    // Same shape: the picture is only drawn at a lower resolution.
    expect(Math.abs(size.width / size.height / (W / H) - 1)).toBeLessThan(0.02);
  });
});
