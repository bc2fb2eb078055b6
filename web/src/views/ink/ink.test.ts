import { describe, expect, it } from 'vitest';
import type { DrawAnnotation, Point } from '../../store';
import { RecordingContext } from '../../test/fakeCanvas';
import {
  InkPainter,
  drawStroke,
  strokeBounds,
  strokeHitBox,
  traceStroke,
} from './ink';
import type { InkScene, InkSurface } from './ink';

const pts = (...xy: number[]): Point[] => {
  const out: Point[] = [];
  for (let i = 0; i < xy.length; i += 2) out.push({ x: xy[i], y: xy[i + 1] });
  return out;
};

describe('strokeBounds', () => {
  it.each([
    ['no points', [], { x: 0, y: 0, width: 0, height: 0 }],
    ['one point', pts(0.3, 0.4), { x: 0.3, y: 0.4, width: 0, height: 0 }],
    ['points in any order', pts(0.5, 0.1, 0.2, 0.6, 0.4, 0.3), { x: 0.2, y: 0.1, width: 0.3, height: 0.5 }],
    ['points beyond the frame', pts(-0.25, 0.5, 1.25, 0.5), { x: -0.25, y: 0.5, width: 1.5, height: 0 }],
  ])('%s', (_name, points, bounds) => {
    const got = strokeBounds(points);
    expect(got.x).toBeCloseTo(bounds.x);
    expect(got.y).toBeCloseTo(bounds.y);
    expect(got.width).toBeCloseTo(bounds.width);
    expect(got.height).toBeCloseTo(bounds.height);
  });
});

describe('strokeHitBox', () => {
  it.each([
    // The stroke width widens both axes by the same fraction.
    ['inside the frame', pts(0.2, 0.3, 0.4, 0.5), 0.01, { x: 0.19, y: 0.29, width: 0.22, height: 0.22 }],
    ['a single point', pts(0.5, 0.5), 0.011, { x: 0.489, y: 0.489, width: 0.022, height: 0.022 }],
    ['beyond the left and top edges', pts(-0.2, -0.1, 0.3, 0.2), 0.01, { x: 0, y: 0, width: 0.31, height: 0.21 }],
    ['beyond the right and bottom edges', pts(0.8, 0.9, 1.4, 1.2), 0.01, { x: 0.79, y: 0.89, width: 0.21, height: 0.11 }],
    ['margin reaching past the edge', pts(0.005, 0.995), 0.011, { x: 0, y: 0.984, width: 0.016, height: 0.016 }],
  ])('%s', (_name, points, width, box) => {
    const got = strokeHitBox({ points, width });
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(got[key]).toBeCloseTo(box[key], 9);
  });
});

describe('traceStroke', () => {
  it.each([
    ['no points: nothing', [], []],
    ['one point: a zero-length path', pts(0.5, 0.5), ['moveTo(100,50)', 'lineTo(100,50)']],
    ['two points: one straight piece', pts(0, 0, 1, 1), ['moveTo(0,0)', 'lineTo(200,100)']],
    [
      'three points: a curve to the midpoint, then straight to the end',
      pts(0, 0, 0.5, 1, 1, 0),
      ['moveTo(0,0)', 'quad(100,100,150,50)', 'lineTo(200,0)'],
    ],
    [
      'four points: one curve per inner point',
      pts(0, 0, 0.25, 0.5, 0.5, 0, 0.75, 0.5),
      ['moveTo(0,0)', 'quad(50,50,75,25)', 'quad(100,0,125,25)', 'lineTo(150,50)'],
    ],
  ])('%s', (_name, points, calls) => {
    const ctx = new RecordingContext();
    traceStroke(ctx, points, 200, 100);
    expect(ctx.calls).toEqual(calls);
  });
});

describe('drawStroke', () => {
  const stroke = { points: pts(0, 0, 1, 1), width: 0.01 };

  it.each([
    ['plain', stroke, 0.5, 400, false, ['stroke #C97B7B w=4 a=0.5']],
    ['never thinner than one pixel', { ...stroke, width: 0.0014 }, 0.5, 300, false, ['stroke #C97B7B w=1 a=0.5']],
    ['emphasised: stronger, then a halo 8 px wider', stroke, 0.5, 400, true, ['stroke #C97B7B w=4 a=0.65', 'stroke #C97B7B w=12 a=0.25']],
    ['emphasised at 0.85 or more: full strength', stroke, 0.92, 400, true, ['stroke #C97B7B w=4 a=1', 'stroke #C97B7B w=12 a=0.25']],
  ])('%s', (_name, s, opacity, W, emphasised, strokes) => {
    const ctx = new RecordingContext();
    drawStroke(ctx, s, '#C97B7B', opacity, W, 100, emphasised);
    expect(ctx.calls.filter((c) => c.startsWith('stroke'))).toEqual(strokes);
    expect(ctx.globalAlpha).toBe(emphasised ? 1 : opacity);
  });

  it('draws nothing for a stroke without points', () => {
    const ctx = new RecordingContext();
    drawStroke(ctx, { points: [], width: 0.01 }, '#000', 1, 100, 100, true);
    expect(ctx.calls).toEqual([]);
  });
});

function mark(id: string, points: Point[], extra: Partial<DrawAnnotation> = {}): DrawAnnotation {
  return {
    id,
    filePath: '/p.png',
    page: 1,
    type: 'draw',
    color: '#8B9A4F',
    note: '',
    opacity: 0.5,
    stroke: { points, width: 0.01 },
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...extra,
  };
}

class Surface implements InkSurface {
  readonly ctx = new RecordingContext();
  sizes: string[] = [];
  private w = 300;
  private h = 150;
  get width() {
    return this.w;
  }
  set width(value: number) {
    this.w = value;
    this.sizes.push(`w${value}`);
  }
  get height() {
    return this.h;
  }
  set height(value: number) {
    this.h = value;
    this.sizes.push(`h${value}`);
  }
  getContext() {
    return this.ctx;
  }
}

describe('InkPainter', () => {
  const marks = [mark('a', pts(0.1, 0.1, 0.2, 0.2)), mark('b', pts(0.5, 0.5, 0.6, 0.7)), mark('c', pts(0.3, 0.3), { stroke: undefined })];
  const scene = (over: Partial<InkScene> = {}): InkScene => ({
    width: 200,
    height: 100,
    ratio: 2,
    marks,
    hoveredId: null,
    activeId: null,
    live: null,
    ...over,
  });
  const setup = () => {
    const layers: Surface[] = [];
    const painter = new InkPainter(() => {
      const s = new Surface();
      layers.push(s);
      return s;
    });
    return { painter, layers, canvas: new Surface() };
  };

  it('sizes the backing store only when the frame or the ratio changes', () => {
    const { painter, canvas } = setup();
    painter.paint(canvas, scene());
    painter.paint(canvas, scene({ hoveredId: 'a' }));
    painter.paint(canvas, scene({ live: { points: pts(0, 0), width: 0.01, color: '#000', opacity: 1 } }));
    expect(canvas.sizes).toEqual(['w400', 'h200']);
    painter.paint(canvas, scene({ width: 250 }));
    painter.paint(canvas, scene({ width: 250, ratio: 1 }));
    expect(canvas.sizes).toEqual(['w400', 'h200', 'w500', 'h200', 'w250', 'h100']);
  });

  it('draws the stored strokes once while a stroke is drawn over them', () => {
    const { painter, layers, canvas } = setup();
    const live: Point[] = [{ x: 0.9, y: 0.9 }];
    painter.paint(canvas, scene({ live: { points: live, width: 0.02, color: '#FF5252', opacity: 0.7 } }));
    for (let i = 0; i < 20; i++) {
      live.push({ x: 0.9 - i / 100, y: 0.9 });
      // A view rebuilds its list at every render: same marks, new array.
      painter.paint(canvas, scene({ marks: [...marks], live: { points: live, width: 0.02, color: '#FF5252', opacity: 0.7 } }));
    }
    expect(painter.storedStrokesDrawn).toBe(2);
    expect(layers).toHaveLength(1);
    const last = canvas.ctx.calls.slice(canvas.ctx.calls.lastIndexOf('clearRect(0,0,400,200)'));
    expect(last[0]).toBe('clearRect(0,0,400,200)');
    expect(last[1]).toBe('drawImage()');
    expect(last.at(-1)).toBe('stroke #FF5252 w=4 a=0.7');
  });

  it.each([
    ['hovering a stroke', { hoveredId: 'a' }],
    ['choosing a stroke', { activeId: 'b' }],
    ['a new list of marks', { marks: [...marks, mark('d', pts(0, 0, 1, 1))] }],
    ['a zoom change', { width: 400, height: 200 }],
  ])('draws the stored strokes again after %s', (_name, change) => {
    const { painter, canvas } = setup();
    painter.paint(canvas, scene());
    const before = painter.storedStrokesDrawn;
    painter.paint(canvas, scene(change));
    expect(painter.storedStrokesDrawn).toBeGreaterThan(before);
  });

  it('emphasises a stroke that is both hovered and active once, like either alone', () => {
    const draw = (over: Partial<InkScene>) => {
      const { painter, layers, canvas } = setup();
      painter.paint(canvas, scene(over));
      return layers[0].ctx.calls.filter((c) => c.startsWith('stroke'));
    };
    const both = draw({ hoveredId: 'a', activeId: 'a' });
    expect(both).toEqual(draw({ hoveredId: 'a' }));
    expect(both).toEqual(draw({ activeId: 'a' }));
    expect(both).toEqual(['stroke #8B9A4F w=2 a=0.65', 'stroke #8B9A4F w=10 a=0.25', 'stroke #8B9A4F w=2 a=0.5']);
  });

  it.each([
    ['an image frame before its image has loaded', 0, 0, 2],
    ['a frame of no width', 0, 100, 1],
    ['a frame smaller than half a device pixel', 0.2, 0.2, 1],
  ])('keeps no picture for %s, and paints the strokes once the frame has a size', (_name, width, height, ratio) => {
    const { painter, layers, canvas } = setup();
    expect(() => painter.paint(canvas, scene({ width, height, ratio }))).not.toThrow();
    expect(() => painter.paint(canvas, scene({ width, height, ratio, hoveredId: 'a' }))).not.toThrow();
    expect(painter.storedStrokesDrawn).toBe(0);
    expect(layers.every((layer) => layer.width === 0 || layer.height === 0)).toBe(true);
    painter.paint(canvas, scene({ ratio }));
    expect(painter.storedStrokesDrawn).toBe(2);
    expect(canvas.ctx.calls.at(-1)).toBe('drawImage()');
  });

  it('frees the picture of the stored strokes when the last one is gone, and makes a new one for the next', () => {
    const { painter, layers, canvas } = setup();
    painter.paint(canvas, scene());
    painter.paint(canvas, scene({ marks: [] }));
    expect([layers[0].width, layers[0].height]).toEqual([0, 0]);
    expect(canvas.ctx.calls.at(-1)).toBe('clearRect(0,0,400,200)');
    painter.paint(canvas, scene());
    expect(layers).toHaveLength(2);
    expect([layers[1].width, layers[1].height]).toEqual([400, 200]);
  });

  it('makes no pixels for a frame without ink, and clears them once its last stroke is gone', () => {
    const { painter, canvas } = setup();
    const clears = () => canvas.ctx.calls.filter((call) => call.startsWith('clearRect')).length;
    painter.paint(canvas, scene({ marks: [] }));
    painter.paint(canvas, scene({ marks: [], hoveredId: 'a' }));
    expect([canvas.width, canvas.height, canvas.ctx.calls]).toEqual([400, 200, []]);
    painter.paint(canvas, scene());
    expect(clears()).toBe(1);
    painter.paint(canvas, scene({ marks: [] }));
    painter.paint(canvas, scene({ marks: [] }));
    expect(clears()).toBe(2);
  });

  it('leaves the canvas sized but empty without a drawing context', () => {
    const { painter } = setup();
    const canvas = { width: 0, height: 0, getContext: () => null };
    painter.paint(canvas, scene());
    expect([canvas.width, canvas.height]).toEqual([400, 200]);
    expect(painter.storedStrokesDrawn).toBe(0);
  });
});
