import fs from 'node:fs';
import path from 'node:path';
import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Annotation, Tool } from '../../store';
import { placeElements, recordCanvases } from '../../test/fakeCanvas';
import { IMAGE_FAILED_MESSAGE, ImageViewer } from './ImageViewer';
import type { ImageViewerProps } from './ImageViewer';
import { imageContent, imageMimeType } from './imageSource';
import type { ImageWorker } from './imageSource';
import type { ImageWorkerJob } from './image.worker';
import { pictureHeaders } from '../../../../fixtures/pictures.mjs';

const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(__dirname, '../../../../fixtures/images', name)));

describe('image type by extension', () => {
  it.each([
    ['photo.png', 'image/png'],
    ['photo.jpg', 'image/jpeg'],
    ['PHOTO.JPG', 'image/jpeg'],
    ['scan.jpeg', 'image/jpeg'],
    ['anim.gif', 'image/gif'],
    ['pic.webp', 'image/webp'],
    ['old.BMP', 'image/bmp'],
    ['page.tif', 'image/tiff'],
    ['archive.v2.TIFF', 'image/tiff'],
    ['README', 'image/png'],
    ['notes.txt', 'image/png'],
    ['trailing.', 'image/png'],
  ])('%s is %s', (name, type) => {
    expect(imageMimeType(name)).toBe(type);
  });
});

describe('what the view is given of an image file', () => {
  /** A worker that answers what `answer` gives for the job posted, or never. */
  function fakeWorker(answer?: (job: ImageWorkerJob) => object) {
    const worker = {
      onmessage: null,
      onerror: null,
      jobs: [] as ImageWorkerJob[],
      terminated: 0,
      postMessage(job: ImageWorkerJob) {
        worker.jobs.push(job);
        if (answer) queueMicrotask(() => worker.onmessage?.({ data: answer(job) } as MessageEvent));
      },
      terminate() {
        worker.terminated += 1;
      },
    } as ImageWorker & { jobs: ImageWorkerJob[]; terminated: number };
    return worker;
  }
  const bitmap = { width: 1, height: 1 };
  const tiled = () => fakeWorker(() => ({ ok: true, tiles: [{ x: 0, y: 0, bitmap }], width: 1, height: 1 }));
  const headers = pictureHeaders(8193, 8192);

  it('decodes a TIFF in the worker, and ends it', async () => {
    const worker = tiled();
    await expect(imageContent(fixture('sample.tif'), 'scan.tif', undefined, { startWorker: () => worker })).resolves.toEqual({
      picture: { width: 1, height: 1, tiles: [{ x: 0, y: 0, image: bitmap }] },
    });
    expect([worker.jobs[0].decoder, worker.jobs[0].type, worker.terminated]).toEqual(['tiff', 'image/tiff', 1]);
  });

  it('fails with the reason the worker gives', async () => {
    const worker = fakeWorker(() => ({ ok: false, error: 'the directory at 8 is reached twice (a loop)' }));
    await expect(imageContent(fixture('sample.tif'), 'scan.tif', undefined, { startWorker: () => worker })).rejects.toThrow(/reached twice/);
  });

  it('ends a TIFF that passes its time limit, and says so', async () => {
    vi.useFakeTimers();
    try {
      const worker = fakeWorker();
      const outcome = expect(imageContent(fixture('sample.tif'), 'a.tif', undefined, { startWorker: () => worker, timeLimitMs: 5000 })).rejects.toThrow(
        'the TIFF took more than 5 s to decode',
      );
      await vi.advanceTimersByTimeAsync(5000);
      await outcome;
      expect(worker.terminated).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('fails for a TIFF where no worker can be started', async () => {
    await expect(imageContent(fixture('sample.tif'), 'a.tif')).rejects.toThrow(/runs no workers/);
  });

  it.each(Object.entries(headers))('refuses a %s declaring one pixel over the limit, before anything decodes it', async (kind, bytes) => {
    const start = vi.fn(tiled);
    await expect(imageContent(bytes, `big.${kind}`, undefined, { startWorker: start })).rejects.toThrow(/8193 x 8192 pixels, more than 67108864/);
    expect(start).not.toHaveBeenCalled();
  });

  it.each([
    ['a file that is no picture', new TextEncoder().encode('not a picture'), /not a PNG, JPEG, GIF, BMP or WebP/],
    ['a picture of no size', pictureHeaders(0, 10).gif, /no size/],
  ])('refuses %s', async (_name, bytes, reason) => {
    await expect(imageContent(bytes, 'a.png')).rejects.toThrow(reason);
  });

  it.each([
    ['a JPEG named .png, as the web view reads it by its bytes', pictureHeaders(8193, 8192).jpeg, 'a.png'],
    ['a PNG named .jpg', pictureHeaders(8193, 8192).png, 'a.jpg'],
  ])('reads the size of %s', async (_name, bytes, name) => {
    await expect(imageContent(bytes, name)).rejects.toThrow(/more than/);
  });

  it('decodes a large picture in the worker by the web view, as its type', async () => {
    const worker = tiled();
    const content = await imageContent(pictureHeaders(4097, 4096).webp, 'big.webp', undefined, { startWorker: () => worker });
    expect('picture' in content).toBe(true);
    expect([worker.jobs[0].decoder, worker.jobs[0].type]).toEqual(['web view', 'image/webp']);
  });

  it('hands a small picture, or a large one where no worker runs, to the image element', async () => {
    const start = vi.fn(tiled);
    const small = await imageContent(fixture('sample.jpg'), 'PHOTO.JPG', undefined, { startWorker: start });
    expect(start).not.toHaveBeenCalled();
    expect((small as { blob: Blob }).blob.type).toBe('image/jpeg');
    const large = await imageContent(pictureHeaders(4097, 4096).png, 'big.png');
    expect((large as { blob: Blob }).blob.type).toBe('image/png');
  });
});

// The frame is laid out at 10, 20, 400 × 200 pixels.
const at = (x: number, y: number, extra: object = {}) => ({ clientX: 10 + x * 400, clientY: 20 + y * 200, pointerId: 1, ...extra });

function mark(id: string, over: Partial<Annotation>): Annotation {
  return {
    id,
    filePath: '/img/photo.png',
    page: 1,
    type: 'region',
    color: '#7B9AA8',
    note: '',
    opacity: 1,
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...over,
  };
}

const region = (id: string, over: Partial<Annotation> = {}) => mark(id, { region: { x: 0.1, y: 0.1, width: 0.2, height: 0.2 }, ...over });
const ink = (id: string, over: Partial<Annotation> = {}) =>
  mark(id, { type: 'draw', opacity: 0.5, stroke: { points: [{ x: 0.5, y: 0.5 }, { x: 0.6, y: 0.6 }], width: 0.01 }, ...over });

let urls: string[];
let revoked: string[];
let contextOf: ReturnType<typeof recordCanvases>;
beforeEach(() => {
  urls = [];
  revoked = [];
  contextOf = recordCanvases();
  placeElements({ left: 10, top: 20, width: 400, height: 200 });
  URL.createObjectURL = vi.fn(() => {
    urls.push(`blob:tazu/${urls.length + 1}`);
    return urls.at(-1)!;
  });
  URL.revokeObjectURL = vi.fn((url: string) => {
    revoked.push(url);
  });
});

async function setup(over: Partial<ImageViewerProps> = {}) {
  const props: ImageViewerProps = {
    fileData: fixture('sample.png'),
    fileName: 'photo.png',
    filePath: '/img/photo.png',
    annotations: [],
    onCreate: vi.fn(async () => {}),
    onDelete: vi.fn(),
    onAnnotationClick: vi.fn(),
    onHoverAnnotation: vi.fn(),
    hoveredAnnotationId: null,
    activeAnnotationId: null,
    selectedColor: '#E8A547',
    brushWidth: 0.0028,
    opacity: 0.7,
    tool: 'region',
    ...over,
  };
  const view = render(<ImageViewer {...props} />);
  const rerender = (more: Partial<ImageViewerProps>) => {
    Object.assign(props, more);
    view.rerender(<ImageViewer {...props} />);
  };
  const img = await waitFor(() => {
    const found = view.container.querySelector('img');
    if (!found) throw new Error('no image yet');
    return found;
  });
  Object.defineProperty(img, 'naturalWidth', { value: 120, configurable: true });
  Object.defineProperty(img, 'naturalHeight', { value: 80, configurable: true });
  fireEvent.load(img);
  const frame = () => view.container.querySelector<HTMLElement>('.page-frame');
  const label = () => view.container.querySelector('.viewer-controls .label')!.textContent;
  const click = (name: string) => fireEvent.click(view.getByRole('button', { name }));
  return { props, view, rerender, img, frame, label, click };
}

describe('zoom', () => {
  it('steps by 25 % between 25 % and 400 % and sizes the frame from the natural size', async () => {
    const { frame, label, click } = await setup();
    expect([label(), frame()!.style.width, frame()!.style.height]).toEqual(['100%', '120px', '80px']);
    for (let i = 0; i < 20; i++) click('Zoom in');
    expect([label(), frame()!.style.width]).toEqual(['400%', '480px']);
    for (let i = 0; i < 20; i++) click('Zoom out');
    expect([label(), frame()!.style.width, frame()!.style.height]).toEqual(['25%', '30px', '20px']);
    click('Zoom in');
    expect(label()).toBe('50%');
    click('Reset zoom');
    expect(label()).toBe('100%');
  });

  it('stays as it was when another image is opened', async () => {
    const { view, label, click, rerender } = await setup();
    click('Zoom in');
    rerender({ fileData: fixture('sample.gif'), fileName: 'b.gif' });
    await waitFor(() => expect(view.container.querySelector('img')!.getAttribute('src')).toBe('blob:tazu/2'));
    expect(label()).toBe('125%');
  });
});

describe('region drag', () => {
  it.each([
    ['an ordinary drag', [0.2, 0.3], [0.6, 0.5], {}, { x: 0.2, y: 0.3, width: 0.4, height: 0.2 }],
    ['dragged up and left', [0.6, 0.5], [0.2, 0.3], {}, { x: 0.2, y: 0.3, width: 0.4, height: 0.2 }],
    ['exactly the smallest size', [0.5, 0.5], [0.505, 0.505], {}, { x: 0.5, y: 0.5, width: 0.005, height: 0.005 }],
    ['too narrow', [0.5, 0.5], [0.5025, 0.8], {}, null],
    ['too low', [0.5, 0.5], [0.8, 0.5025], {}, null],
    ['beyond the frame', [0.5, 0.5], [1.5, -0.25], {}, { x: 0.5, y: -0.25, width: 1, height: 0.75 }],
    ['with the right button', [0.1, 0.1], [0.3, 0.3], { button: 2, buttons: 2 }, { x: 0.1, y: 0.1, width: 0.2, height: 0.2 }],
  ])('%s', async (_name, [x0, y0], [x1, y1], button, expected) => {
    const { props, frame } = await setup();
    fireEvent.pointerDown(frame()!, at(x0, y0, button));
    fireEvent.pointerMove(frame()!, at(x1, y1, button));
    fireEvent.pointerUp(frame()!, at(0.9, 0.9, button));
    if (!expected) {
      expect(props.onCreate).not.toHaveBeenCalled();
      return;
    }
    expect(props.onCreate).toHaveBeenCalledTimes(1);
    const made = vi.mocked(props.onCreate).mock.calls[0][0];
    expect(Object.keys(made).sort()).toEqual(['color', 'createdAt', 'filePath', 'id', 'note', 'opacity', 'page', 'region', 'type', 'updatedAt']);
    expect(made).toMatchObject({ filePath: '/img/photo.png', page: 1, type: 'region', color: '#E8A547', note: '', opacity: 1 });
    expect(made.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(made.createdAt).toBe(made.updatedAt);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(made.region![key]).toBeCloseTo(expected[key], 9);
  });

  it('shows a dashed preview while dragging', async () => {
    const { view, frame } = await setup();
    fireEvent.pointerDown(frame()!, at(0.25, 0.25));
    fireEvent.pointerMove(frame()!, at(0.5, 0.75));
    const preview = view.container.querySelector<HTMLElement>('.annotation-layer > div:not(.ann-region)')!;
    expect([preview.style.left, preview.style.top, preview.style.width, preview.style.height]).toEqual(['25%', '25%', '25%', '50%']);
    expect(preview.style.border).toBe('2px dashed rgb(232, 165, 71)');
  });

  it('a tool change during the drag makes no mark and leaves the drag pending', async () => {
    const { props, view, frame, rerender } = await setup();
    const previews = () => view.container.querySelectorAll('.annotation-layer > div:not(.ann-region)').length;
    fireEvent.pointerDown(frame()!, at(0.1, 0.1));
    fireEvent.pointerMove(frame()!, at(0.4, 0.4));
    rerender({ tool: 'erase' });
    expect(previews()).toBe(0);
    fireEvent.pointerUp(frame()!, at(0.4, 0.4));
    expect(props.onCreate).not.toHaveBeenCalled();
    rerender({ tool: 'region' });
    expect(previews()).toBe(1);
    fireEvent.pointerMove(frame()!, at(0.6, 0.6));
    fireEvent.pointerUp(frame()!, at(0.6, 0.6));
    expect(vi.mocked(props.onCreate).mock.calls[0][0].region).toEqual({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 });
  });

  it('makes no drag under the other tools', async () => {
    const { props, frame } = await setup({ tool: 'erase' });
    fireEvent.pointerDown(frame()!, at(0.1, 0.1));
    fireEvent.pointerMove(frame()!, at(0.4, 0.4));
    fireEvent.pointerUp(frame()!, at(0.4, 0.4));
    expect(props.onCreate).not.toHaveBeenCalled();
  });
});

describe('marks', () => {
  const marks = [
    region('r1', { note: 'door' }),
    region('r2', { page: 2 }),
    mark('h1', { type: 'highlight', rects: [{ x: 0, y: 0, width: 1, height: 1 }], selectedText: 'x' }),
    ink('d1'),
    ink('d2', { page: 3 }),
  ];

  it('paints a stroke listed before the image has loaded once the frame has its size', async () => {
    const { view } = await setup({ annotations: [ink('d1')], tool: 'erase' });
    const canvas = view.container.querySelector<HTMLCanvasElement>('canvas.paint-canvas')!;
    expect([canvas.width, canvas.height]).toEqual([120, 80]);
    expect(contextOf(canvas).calls.at(-1)).toBe('drawImage()');
  });

  it('draws only the regions and strokes of page 1', async () => {
    const { view } = await setup({ annotations: marks, tool: 'erase' });
    const boxes = [...view.container.querySelectorAll<HTMLElement>('.annotation-layer > *')];
    expect(boxes.map((b) => `${b.className}|${b.title}`)).toEqual(['ann-region|door', '|Paint mark']);
  });

  it.each<[Tool, 'onDelete' | 'onAnnotationClick']>([
    ['erase', 'onDelete'],
    ['region', 'onAnnotationClick'],
  ])('a click under %s goes to %s, for regions and strokes', async (tool, callback) => {
    const { props, view } = await setup({ annotations: marks, tool });
    const [regionBox, inkBox] = view.container.querySelectorAll('.annotation-layer > *');
    fireEvent.click(regionBox);
    fireEvent.click(inkBox);
    expect(vi.mocked(props[callback]).mock.calls.map(([m]) => m.id)).toEqual(['r1', 'd1']);
  });

  it('emphasises the hovered and the active region, and reports hovering', async () => {
    const { props, view, rerender } = await setup({ annotations: [region('a'), region('b'), region('c')], tool: 'erase' });
    rerender({ hoveredAnnotationId: 'a', activeAnnotationId: 'c' });
    const boxes = [...view.container.querySelectorAll('.ann-region')];
    expect(boxes.map((b) => b.className)).toEqual(['ann-region active', 'ann-region', 'ann-region active']);
    fireEvent.mouseEnter(boxes[1]);
    fireEvent.mouseLeave(boxes[1]);
    expect(vi.mocked(props.onHoverAnnotation).mock.calls).toEqual([['b'], [null]]);
  });

  it('the region boxes take the pointer under the region tool and the eraser, not under the brush', async () => {
    const { view, rerender } = await setup({ annotations: [region('a')] });
    const box = () => view.container.querySelector<HTMLElement>('.ann-region')!;
    const seen = [];
    for (const tool of ['region', 'erase', 'draw'] as const) {
      rerender({ tool });
      seen.push(box().style.pointerEvents);
    }
    expect(seen).toEqual(['auto', 'auto', 'none']);
  });

  it('a finished stroke becomes an ink mark with the colour it was drawn in', async () => {
    const { props, view } = await setup({ tool: 'draw' });
    const canvas = view.container.querySelector('canvas')!;
    fireEvent.pointerDown(canvas, at(0.1, 0.2));
    fireEvent.pointerMove(canvas, at(0.3, 0.4));
    fireEvent.pointerUp(canvas, at(0.3, 0.4));
    const made = vi.mocked(props.onCreate).mock.calls[0][0];
    expect(Object.keys(made).sort()).toEqual(['color', 'createdAt', 'filePath', 'id', 'note', 'opacity', 'page', 'stroke', 'type', 'updatedAt']);
    expect(made).toMatchObject({ page: 1, type: 'draw', color: '#E8A547', opacity: 0.7 });
    expect(made.stroke!.width).toBe(0.0028);
    expect(made.stroke!.points).toHaveLength(2);
  });
});

describe('the image source', () => {
  it('revokes the object URL when another image replaces it and when the view goes away', async () => {
    const { view, rerender } = await setup();
    expect(urls).toEqual(['blob:tazu/1']);
    rerender({ fileData: fixture('sample.jpg'), fileName: 'PHOTO.JPG' });
    await waitFor(() => expect(view.container.querySelector('img')!.getAttribute('src')).toBe('blob:tazu/2'));
    expect(revoked).toEqual(['blob:tazu/1']);
    view.unmount();
    expect(revoked).toEqual(['blob:tazu/1', 'blob:tazu/2']);
  });

  it('an image that cannot be decoded gives a message and no frame; the next one shows again', async () => {
    const { view, img, frame, rerender } = await setup();
    fireEvent.error(img);
    expect(view.getByRole('alert').textContent).toBe(IMAGE_FAILED_MESSAGE);
    expect(frame()).toBeNull();
    rerender({ fileData: fixture('sample.gif'), fileName: 'b.gif' });
    const next = await waitFor(() => {
      const found = view.container.querySelector('img');
      if (!found) throw new Error('no image yet');
      return found;
    });
    // The failed image left no size behind: the frame waits at 0 × 0 for the new one.
    expect([frame()!.style.width, frame()!.style.height]).toEqual(['0px', '0px']);
    Object.defineProperty(next, 'naturalWidth', { value: 100 });
    Object.defineProperty(next, 'naturalHeight', { value: 60 });
    act(() => {
      fireEvent.load(next);
    });
    expect(frame()!.style.width).toBe('100px');
  });

  it('a damaged TIFF gives the message', async () => {
    const view = render(
      <ImageViewer
        fileData={fixture('sample.tif').slice(0, 120)}
        fileName="scan.tif"
        filePath="/img/scan.tif"
        annotations={[]}
        onCreate={vi.fn()}
        onDelete={vi.fn()}
        onAnnotationClick={vi.fn()}
        onHoverAnnotation={vi.fn()}
        hoveredAnnotationId={null}
        activeAnnotationId={null}
        selectedColor="#E8A547"
        brushWidth={0.0028}
        opacity={0.5}
        tool="draw"
      />,
    );
    expect((await view.findByRole('alert')).textContent).toBe(IMAGE_FAILED_MESSAGE);
    expect(view.container.querySelector('.page-frame')).toBeNull();
  });
});

describe('drawing again only what changed', () => {
  it.each([
    ['the same inputs', 0, {}],
    ['the hovered stroke', 1, { hoveredAnnotationId: 'i' }],
    ['another stroke listed', 1, { annotations: [ink('i'), ink('j')] }],
  ])('after %s, repaints the ink layer %i times', async (_case, expected, change) => {
    const { view, rerender } = await setup({ annotations: [ink('i')] });
    const paints = () => contextOf(view.container.querySelector('canvas.paint-canvas')!).calls.filter((c) => c.startsWith('clearRect')).length;
    const before = paints();
    rerender(change as Partial<ImageViewerProps>);
    expect(paints() - before).toBe(expected);
  });
});
