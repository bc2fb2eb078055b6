import { fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation, Tool } from '../../store';
import { placeElements, recordCanvases } from '../../test/fakeCanvas';
import { marksOfPage } from './marks';
import { MarkLayers, type MarkLayersProps } from './MarkLayers';

function mark(over: Partial<Annotation>): Annotation {
  return {
    id: 'm',
    filePath: '/a.pdf',
    page: 1,
    type: 'draw',
    color: '#9A8BAA',
    note: '',
    opacity: 0.9,
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...over,
  };
}

const MARKS = marksOfPage(
  [
    mark({ id: 'h', type: 'highlight', rects: [{ x: 0.1, y: 0.1, width: 0.2, height: 0.05 }], selectedText: 'words' }),
    mark({ id: 'r', type: 'region', region: { x: 0.5, y: 0.5, width: 0.2, height: 0.2 } }),
    mark({ id: 'd', stroke: { points: [{ x: 0.2, y: 0.6 }, { x: 0.4, y: 0.7 }], width: 0.01 } }),
  ],
  1,
);

let contextOf: ReturnType<typeof recordCanvases>;
beforeEach(() => {
  contextOf = recordCanvases();
  placeElements({ left: 0, top: 0, width: 400, height: 200 });
});

function setup(over: Partial<MarkLayersProps> = {}) {
  const props: MarkLayersProps = {
    view: 'pdf',
    filePath: '/a.pdf',
    page: 1,
    width: 400,
    height: 200,
    marks: MARKS,
    tool: 'erase',
    selectedColor: '#E8A547',
    brushWidth: 0.0028,
    opacity: 0.5,
    hoveredId: null,
    activeId: null,
    preview: null,
    onHover: vi.fn(),
    onSelect: vi.fn(),
    onDelete: vi.fn(),
    onCreate: vi.fn(async () => {}),
    ...over,
  };
  const view = render(<MarkLayers {...props} />);
  const rerender = (more: Partial<MarkLayersProps>) => {
    Object.assign(props, more);
    view.rerender(<MarkLayers {...props} />);
  };
  const inkBoxes = () => [...view.container.querySelectorAll<HTMLElement>('.annotation-layer.interactive > *')];
  return { props, view, rerender, inkBoxes };
}

describe('mark layers', () => {
  it.each<[Tool, 'onSelect' | 'onDelete' | null]>([
    ['erase', 'onDelete'],
    ['highlight', 'onSelect'],
    ['region', 'onSelect'],
    ['draw', null],
  ])('a click on a stroke under %s goes to %s', (tool, callback) => {
    const { props, inkBoxes } = setup({ tool });
    for (const box of inkBoxes()) fireEvent.click(box);
    expect(inkBoxes()).toHaveLength(callback ? 1 : 0);
    for (const name of ['onSelect', 'onDelete'] as const) {
      expect(vi.mocked(props[name]).mock.calls.map(([m]) => m.id)).toEqual(name === callback ? ['d'] : []);
    }
  });

  it('the image view shows no highlights', () => {
    const { view } = setup({ view: 'image' });
    expect([...view.container.querySelectorAll('.ann-rect, .ann-region')].map((b) => b.className)).toEqual(['ann-region']);
  });

  it('emphasising a highlight or a region leaves the ink layer unpainted; emphasising a stroke repaints it', () => {
    const { view, rerender } = setup();
    const canvas = view.container.querySelector<HTMLCanvasElement>('canvas.paint-canvas')!;
    const paints = () => contextOf(canvas).calls.length;
    const before = paints();
    rerender({ hoveredId: 'h', activeId: 'r' });
    expect(paints()).toBe(before);
    rerender({ hoveredId: 'd' });
    expect(paints()).toBeGreaterThan(before);
  });

  it('a finished stroke becomes an ink mark of the frame, in the colour it was drawn in', () => {
    const { props, view } = setup({ tool: 'draw', view: 'image', filePath: '/b.png' });
    const canvas = view.container.querySelector<HTMLCanvasElement>('canvas.paint-canvas')!;
    fireEvent.pointerDown(canvas, { clientX: 40, clientY: 40, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 120, clientY: 80, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: 120, clientY: 80, pointerId: 1 });
    expect(vi.mocked(props.onCreate).mock.calls.map(([m]) => [m.type, m.filePath, m.page, m.color, m.opacity])).toEqual([
      ['draw', '/b.png', 1, '#E8A547', 0.5],
    ]);
  });
});
