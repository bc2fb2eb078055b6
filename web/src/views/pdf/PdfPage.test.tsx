import { act, fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation, Tool } from '../../store';
import { PdfPage, type PdfPageProps } from './PdfPage';
import { DrawQueue } from './drawQueue';
import type { PageEntry } from './pdfDocument';

vi.mock('pdfjs-dist', () => ({
  TextLayer: class {
    render() {
      return new Promise(() => {});
    }
    cancel() {}
  },
}));

// The page's drawing, as far as a press asks it: what placing its words answers.
const drawings = vi.hoisted(() => ({ answer: 'placed', made: [] as { onCut?: () => void }[] }));
vi.mock('./pageDrawing', () => ({
  PageDrawing: class {
    constructor(options: { onCut?: () => void }) {
      drawings.made.push(options);
    }
    update() {}
    show() {}
    draw() {
      return Promise.resolve();
    }
    placeWords() {
      return drawings.answer;
    }
  },
}));

const page: PageEntry = { proxy: null, width: 400, height: 200 };

function mark(over: Partial<Annotation>): Annotation {
  return {
    id: 'm',
    filePath: '/a.pdf',
    page: 3,
    type: 'highlight',
    color: '#8B9A4F',
    note: '',
    opacity: 0.7,
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...over,
  };
}

const MARKS = [
  mark({ id: 'h', rects: [{ x: 0.1, y: 0.2, width: 0.3, height: 0.05 }, { x: 0.1, y: 0.3, width: 0.125, height: 0.05 }], selectedText: 'some words' }),
  mark({ id: 'r', type: 'region', region: { x: 0.5, y: 0.5, width: 0.25, height: 0.25 }, note: 'see this' }),
  mark({ id: 'h-other-page', page: 4, rects: [{ x: 0, y: 0, width: 1, height: 1 }] }),
  mark({ id: 'h-no-rects' }),
];

let calls: { create: Annotation[]; remove: Annotation[]; select: Annotation[]; hover: (string | null)[] };

beforeEach(() => {
  calls = { create: [], remove: [], select: [], hover: [] };
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  HTMLElement.prototype.setPointerCapture = vi.fn();
  HTMLElement.prototype.hasPointerCapture = vi.fn(() => true);
  HTMLElement.prototype.releasePointerCapture = vi.fn();
  // The frame: 400 × 200 CSS pixels at 100, 50 on the screen.
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    left: 100,
    top: 50,
    width: 400,
    height: 200,
    right: 500,
    bottom: 250,
    x: 100,
    y: 50,
    toJSON() {},
  });
});

function show(tool: Tool, over: Partial<PdfPageProps> = {}) {
  return render(
    <PdfPage
      page={page}
      pageNumber={3}
      zoom={1}
      live
      shown
      drawQueue={new DrawQueue(() => 0)}
      filePath="/a.pdf"
      annotations={MARKS}
      tool={tool}
      selectedColor="#C97B7B"
      brushWidth={0.0028}
      opacity={0.5}
      hoveredId={null}
      activeId={null}
      onHover={(id) => calls.hover.push(id)}
      onSelect={(m) => calls.select.push(m)}
      onCreate={async (m) => void calls.create.push(m)}
      onDelete={(m) => calls.remove.push(m)}
      {...over}
    />,
  );
}

const frame = () => document.querySelector('.page-frame') as HTMLElement;
const boxes = () =>
  [...document.querySelectorAll<HTMLElement>('.ann-rect, .ann-region')].map((b) => ({
    className: b.className,
    title: b.title,
    left: b.style.left,
    top: b.style.top,
    width: b.style.width,
    pointer: b.style.pointerEvents,
  }));

describe('stored marks', () => {
  it("draws the page's highlight boxes and region boxes in percent, with their tooltips", () => {
    show('erase', { activeId: 'r' });
    expect(boxes()).toEqual([
      { className: 'ann-rect', title: 'some words', left: '10%', top: '20%', width: '30%', pointer: 'auto' },
      { className: 'ann-rect', title: 'some words', left: '10%', top: '30%', width: '12.5%', pointer: 'auto' },
      { className: 'ann-region active', title: 'see this', left: '50%', top: '50%', width: '25%', pointer: 'auto' },
    ]);
    const rect = document.querySelector<HTMLElement>('.ann-rect')!;
    expect([rect.style.background, rect.style.opacity]).toEqual(['rgb(139, 154, 79)', '0.7']);
  });

  it.each([
    ['highlight', 'none'],
    ['region', 'none'],
    ['erase', 'auto'],
    ['draw', 'none'],
  ] as const)('under %s the boxes take pointer events: %s', (tool, pointer) => {
    show(tool);
    expect(new Set(boxes().map((b) => b.pointer))).toEqual(new Set([pointer]));
  });

  it('a click under erase deletes the mark; hovering reports the id', () => {
    show('erase');
    const region = document.querySelector('.ann-region')!;
    fireEvent.mouseEnter(region);
    fireEvent.click(region);
    fireEvent.mouseLeave(region);
    expect(calls.remove.map((m) => m.id)).toEqual(['r']);
    expect(calls.select).toEqual([]);
    expect(calls.hover).toEqual(['r', null]);
  });

  it('a far page shows only its frame, at its full size', () => {
    show('erase', { live: false, zoom: 1.5 });
    expect([frame().style.width, frame().style.height, frame().childElementCount]).toEqual(['600px', '300px', 0]);
  });
});

describe('region gesture', () => {
  // Client positions: the frame spans 100..500 by 50..250.
  function dragRegion(points: [number, number][], button = 0) {
    const [first, ...rest] = points;
    fireEvent.pointerDown(frame(), { clientX: first[0], clientY: first[1], button, pointerId: 1 });
    for (const [x, y] of rest) fireEvent.pointerMove(frame(), { clientX: x, clientY: y, pointerId: 1 });
    const last = points[points.length - 1];
    fireEvent.pointerUp(frame(), { clientX: last[0], clientY: last[1], pointerId: 1 });
  }

  it('makes a region from the press to the last position, beyond the frame too, at opacity 1', () => {
    show('region');
    dragRegion([
      [300, 150],
      [400, 200],
      [540, 30],
    ]);
    expect(calls.create).toHaveLength(1);
    const [made] = calls.create;
    expect(made).toMatchObject({ type: 'region', page: 3, filePath: '/a.pdf', color: '#C97B7B', opacity: 1, note: '' });
    expect(made.region!.x).toBeCloseTo(0.5);
    expect(made.region!.y).toBeCloseTo(-0.1);
    expect(made.region!.width).toBeCloseTo(0.6);
    expect(made.region!.height).toBeCloseTo(0.6);
  });

  it.each([
    ['exactly 0.005 wide', [300, 300 + 2], true],
    ['just under 0.005 wide', [300, 301.9], false],
  ] as const)('a drag %s', (_name, [from, to], made) => {
    show('region');
    dragRegion([
      [from, 100],
      [to, 200],
    ]);
    expect(calls.create).toHaveLength(made ? 1 : 0);
  });

  it('starts with any button and shows a dashed preview while it lasts', () => {
    show('region');
    fireEvent.pointerDown(frame(), { clientX: 120, clientY: 60, button: 2, pointerId: 1 });
    fireEvent.pointerMove(frame(), { clientX: 220, clientY: 110, pointerId: 1 });
    const preview = document.querySelectorAll('.annotation-layer')[1].lastElementChild as HTMLElement;
    expect(preview.className).toBe('');
    expect([preview.style.left, preview.style.width, preview.style.border]).toEqual(['5%', '25%', '2px dashed rgb(201, 123, 123)']);
    fireEvent.pointerUp(frame(), { clientX: 220, clientY: 110, pointerId: 1 });
    expect(calls.create).toHaveLength(1);
  });

  it('goes on when the pointer is already gone and cannot be captured', () => {
    HTMLElement.prototype.setPointerCapture = vi.fn(() => {
      throw new DOMException('No active pointer with the given id is found.', 'NotFoundError');
    });
    HTMLElement.prototype.hasPointerCapture = vi.fn(() => false);
    show('region');
    dragRegion([
      [300, 150],
      [400, 200],
    ]);
    expect(calls.create).toHaveLength(1);
    expect(HTMLElement.prototype.releasePointerCapture).not.toHaveBeenCalled();
  });

  it.each(['highlight', 'draw', 'erase'] as const)('does nothing under %s', (tool) => {
    show(tool);
    dragRegion([
      [120, 60],
      [400, 200],
    ]);
    expect(calls.create).toHaveLength(0);
  });
});

describe('page notes', () => {
  const drawnPage = { proxy: { cleanup() {} }, width: 400, height: 200 } as unknown as PageEntry;
  const note = () => document.querySelector('.page-note');

  it('a highlight press on a page whose text is too large says so where it was pressed, and selects nothing', () => {
    drawings.answer = 'too-large';
    show('highlight', { page: drawnPage });
    const layer = document.querySelector('.pdf-text-layer')!;
    fireEvent.pointerDown(layer, { clientX: 300, clientY: 100, button: 0, pointerId: 1 });
    expect([note()?.textContent, note()?.getAttribute('role'), (note() as HTMLElement).style.top]).toEqual([
      "This page's text is too large to select.",
      'status',
      '25%',
    ]);
    expect(HTMLElement.prototype.setPointerCapture).not.toHaveBeenCalled();
  });

  it('a drawing stopped for taking too long is noted at the top of the page', async () => {
    drawings.answer = 'placed';
    show('draw', { page: drawnPage });
    expect(note()).toBeNull();
    await act(async () => drawings.made[drawings.made.length - 1].onCut?.());
    expect(note()?.textContent).toBe('This page took too long to draw and is shown in part.');
  });
});
