import { fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DrawAnnotation } from '../../store';
import { placeElements, recordCanvases } from '../../test/fakeCanvas';
import { PaintCanvas } from './PaintCanvas';
import type { PaintCanvasProps } from './PaintCanvas';

// The frame sits at 100, 50 and is 400 × 200 CSS pixels.
const at = (x: number, y: number) => ({ clientX: 100 + x * 400, clientY: 50 + y * 200, pointerId: 1 });

function stroke(id: string, note = '', points = [{ x: 0.2, y: 0.2 }, { x: 0.4, y: 0.3 }]): DrawAnnotation {
  return {
    id,
    filePath: '/a.png',
    page: 1,
    type: 'draw',
    color: '#9A8BAA',
    note,
    opacity: 0.92,
    stroke: { points, width: 0.01 },
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
  };
}

function setup(over: Partial<PaintCanvasProps> = {}) {
  const props: PaintCanvasProps = {
    width: 400,
    height: 200,
    active: true,
    hitBoxes: false,
    color: '#E8A547',
    brushWidth: 0.0028,
    activeOpacity: 0.5,
    paintAnnotations: [],
    hoveredId: null,
    activeId: null,
    onStrokeFinished: vi.fn(),
    onHover: vi.fn(),
    onSelect: vi.fn(),
    ...over,
  };
  const view = render(<PaintCanvas {...props} />);
  const canvas = view.container.querySelector('canvas')!;
  const rerender = (more: Partial<PaintCanvasProps>) => {
    Object.assign(props, more);
    view.rerender(<PaintCanvas {...props} />);
  };
  return { props, view, canvas, rerender };
}

let contextOf: ReturnType<typeof recordCanvases>;
beforeEach(() => {
  contextOf = recordCanvases();
  placeElements({ left: 100, top: 50, width: 400, height: 200 });
});

describe('capturing a stroke', () => {
  it('a press and release without moving makes nothing', () => {
    const { props, canvas } = setup();
    fireEvent.pointerDown(canvas, at(0.5, 0.5));
    fireEvent.pointerUp(canvas, at(0.5, 0.5));
    expect(props.onStrokeFinished).not.toHaveBeenCalled();
  });

  it('a press, one move and a release make a two-point stroke without the release position', () => {
    const { props, canvas } = setup();
    fireEvent.pointerDown(canvas, at(0.25, 0.5));
    fireEvent.pointerMove(canvas, at(0.5, 0.75));
    fireEvent.pointerUp(canvas, at(0.9, 0.9));
    expect(props.onStrokeFinished).toHaveBeenCalledTimes(1);
    expect(props.onStrokeFinished).toHaveBeenCalledWith(
      { points: [{ x: 0.25, y: 0.5 }, { x: 0.5, y: 0.75 }], width: 0.0028 },
      '#E8A547',
    );
  });

  it('keeps every move, also beyond the frame, unclamped', () => {
    const { props, canvas } = setup();
    fireEvent.pointerDown(canvas, at(0.5, 0.5));
    for (const [x, y] of [[0.5, 0.5], [1.25, 0.5], [-0.5, -0.25]]) fireEvent.pointerMove(canvas, at(x, y));
    fireEvent.pointerUp(canvas, at(0, 0));
    const [reported] = vi.mocked(props.onStrokeFinished).mock.calls[0];
    expect(reported.points).toEqual([{ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }, { x: 1.25, y: 0.5 }, { x: -0.5, y: -0.25 }]);
  });

  it('a pointer cancel ends the stroke like a release', () => {
    const { props, canvas } = setup();
    fireEvent.pointerDown(canvas, at(0.1, 0.1));
    fireEvent.pointerMove(canvas, at(0.2, 0.2));
    fireEvent.pointerCancel(canvas, at(0.2, 0.2));
    expect(props.onStrokeFinished).toHaveBeenCalledTimes(1);
    fireEvent.pointerUp(canvas, at(0.2, 0.2));
    expect(props.onStrokeFinished).toHaveBeenCalledTimes(1);
  });

  it('does nothing while not capturing', () => {
    const { props, canvas } = setup({ active: false });
    fireEvent.pointerDown(canvas, at(0.1, 0.1));
    fireEvent.pointerMove(canvas, at(0.2, 0.2));
    fireEvent.pointerUp(canvas, at(0.2, 0.2));
    expect(props.onStrokeFinished).not.toHaveBeenCalled();
  });

  it('a tool change during a stroke stops the points, and the release still reports them', () => {
    const { props, canvas, rerender } = setup();
    fireEvent.pointerDown(canvas, at(0.1, 0.1));
    fireEvent.pointerMove(canvas, at(0.2, 0.2));
    rerender({ active: false });
    fireEvent.pointerMove(canvas, at(0.3, 0.3));
    fireEvent.pointerUp(canvas, at(0.3, 0.3));
    expect(vi.mocked(props.onStrokeFinished).mock.calls[0][0].points).toHaveLength(2);
  });

  it('reports the colour and brush current at the release, and repaints the stroke in progress in a new colour', () => {
    const { props, canvas, rerender } = setup();
    fireEvent.pointerDown(canvas, at(0.1, 0.1));
    fireEvent.pointerMove(canvas, at(0.2, 0.2));
    rerender({ color: '#C97B7B', brushWidth: 0.011 });
    expect(contextOf(canvas).calls.at(-1)).toBe('stroke #C97B7B w=4.4 a=0.5');
    fireEvent.pointerUp(canvas, at(0.2, 0.2));
    expect(props.onStrokeFinished).toHaveBeenCalledWith(expect.objectContaining({ width: 0.011 }), '#C97B7B');
  });

  it('a second press starts the stroke afresh from its own position', () => {
    const { props, canvas } = setup();
    fireEvent.pointerDown(canvas, at(0.1, 0.1));
    fireEvent.pointerMove(canvas, at(0.2, 0.2));
    fireEvent.pointerDown(canvas, { ...at(0.6, 0.6), pointerId: 2 });
    fireEvent.pointerMove(canvas, at(0.7, 0.7));
    fireEvent.pointerUp(canvas, at(0.7, 0.7));
    expect(vi.mocked(props.onStrokeFinished).mock.calls[0][0].points).toEqual([{ x: 0.6, y: 0.6 }, { x: 0.7, y: 0.7 }]);
  });

  it('paints the stroke in progress at every move and drops it at the release', () => {
    const { canvas } = setup({ paintAnnotations: [stroke('s')] });
    const strokes = () => contextOf(canvas).calls.filter((c) => c.startsWith('stroke')).length;
    fireEvent.pointerDown(canvas, at(0.1, 0.1));
    fireEvent.pointerMove(canvas, at(0.2, 0.2));
    fireEvent.pointerMove(canvas, at(0.3, 0.3));
    expect(strokes()).toBe(3);
    const before = contextOf(canvas).calls.length;
    fireEvent.pointerUp(canvas, at(0.3, 0.3));
    const after = contextOf(canvas).calls.slice(before);
    expect(after).toContain('drawImage()');
    expect(after.some((c) => c.startsWith('stroke'))).toBe(false);
  });
});

describe('hit boxes', () => {
  it('exist only where asked, one per mark with a stroke, in percent of the frame', () => {
    const marks = [stroke('a', 'see p. 4'), { ...stroke('b'), stroke: undefined }, stroke('c', '', [{ x: 0.9, y: 0.95 }, { x: 1.2, y: 0.99 }])];
    const { view, rerender } = setup({ active: false, hitBoxes: true, paintAnnotations: marks });
    const boxes = () => [...view.container.querySelectorAll<HTMLElement>('.annotation-layer.interactive > *')];
    expect(
      boxes().map((b) => [
        b.title,
        ...[b.style.left, b.style.top, b.style.width, b.style.height].map((v) => `${Math.round(parseFloat(v) * 1000) / 1000}%`),
        b.style.cursor,
      ]),
    ).toEqual([
      ['see p. 4', '19%', '19%', '22%', '12%', 'pointer'],
      ['Paint mark', '89%', '94%', '11%', '6%', 'pointer'],
    ]);
    expect(view.container.querySelector('canvas')!.className).toBe('paint-canvas');
    rerender({ active: true, hitBoxes: false });
    expect(boxes()).toEqual([]);
    expect(view.container.querySelector('canvas')!.className).toBe('paint-canvas interactive');
  });

  it('report hovering and clicks by mark id', () => {
    const { props, view } = setup({ active: false, hitBoxes: true, paintAnnotations: [stroke('a'), stroke('b')] });
    const [, second] = view.container.querySelectorAll('.annotation-layer > *');
    fireEvent.mouseEnter(second);
    fireEvent.click(second);
    fireEvent.mouseLeave(second);
    expect(vi.mocked(props.onHover).mock.calls).toEqual([['b'], [null]]);
    expect(props.onSelect).toHaveBeenCalledWith('b');
  });
});
