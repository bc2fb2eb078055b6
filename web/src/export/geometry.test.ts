// @vitest-environment node
import { PDFDocument, PDFName, PDFNumber } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { displayedBox, displayedRotation, displayedSize, mapPoint, mapRect, pageFrame, type PageFrame } from './geometry';

const LETTER = { x0: 0, y0: 0, x1: 612, y1: 792 };

describe('displayedBox', () => {
  it.each([
    ['media box only', [0, 0, 612, 792], null, LETTER],
    ['corners out of order', [612, 792, 0, 0], null, LETTER],
    ['missing media box', null, null, LETTER],
    ['media box without width', [10, 0, 10, 500], null, LETTER],
    ['media box of three numbers', [0, 0, 612], null, LETTER],
    ['crop box inside', [0, 0, 612, 792], [36, 36, 576, 756], { x0: 36, y0: 36, x1: 576, y1: 756 }],
    ['crop box reversed', [0, 0, 612, 792], [576, 756, 36, 36], { x0: 36, y0: 36, x1: 576, y1: 756 }],
    ['crop box sticking out', [0, 0, 612, 792], [-50, 100, 700, 900], { x0: 0, y0: 100, x1: 612, y1: 792 }],
    ['crop box beside the page', [0, 0, 612, 792], [700, 0, 900, 792], LETTER],
    ['crop box touching the edge only', [0, 0, 612, 792], [612, 0, 700, 792], LETTER],
    ['empty crop box', [0, 0, 612, 792], [50, 50, 50, 300], LETTER],
    ['crop box on a missing media box', null, [100, 100, 200, 200], { x0: 100, y0: 100, x1: 200, y1: 200 }],
    ['media box away from the origin', [100, 200, 400, 600], null, { x0: 100, y0: 200, x1: 400, y1: 600 }],
  ])('%s', (_name, media, crop, box) => {
    expect(displayedBox(media, crop)).toEqual(box);
  });
});

describe('displayedRotation', () => {
  it.each([
    [undefined, 0],
    [0, 0],
    [90, 90],
    [180, 180],
    [270, 270],
    [360, 0],
    [450, 90],
    [-90, 270],
    [-450, 270],
    [-180, 180],
    [45, 0],
    [91, 0],
    [90.5, 0],
  ])('%s counts as %s', (rotate, rotation) => {
    expect(displayedRotation(rotate)).toBe(rotation);
  });
});

const letter = (rotation: PageFrame['rotation']): PageFrame => ({ box: LETTER, rotation });
const cropped = (rotation: PageFrame['rotation']): PageFrame => ({ box: { x0: 36, y0: 36, x1: 576, y1: 756 }, rotation });

describe('mapPoint', () => {
  it.each([
    // unrotated: top-left is the box's top-left
    [letter(0), { x: 0, y: 0 }, { x: 0, y: 792 }],
    [letter(0), { x: 1, y: 1 }, { x: 612, y: 0 }],
    // turned a quarter clockwise: the page shows 792 wide, 612 high
    [letter(90), { x: 0, y: 0 }, { x: 0, y: 0 }],
    [letter(90), { x: 1, y: 0 }, { x: 0, y: 792 }],
    [letter(90), { x: 0, y: 1 }, { x: 612, y: 0 }],
    [letter(180), { x: 0, y: 0 }, { x: 612, y: 0 }],
    [letter(180), { x: 1, y: 1 }, { x: 0, y: 792 }],
    [letter(270), { x: 0, y: 0 }, { x: 612, y: 792 }],
    [letter(270), { x: 1, y: 0 }, { x: 612, y: 0 }],
    [letter(270), { x: 0, y: 1 }, { x: 0, y: 792 }],
    [cropped(0), { x: 0, y: 0 }, { x: 36, y: 756 }],
    [cropped(0), { x: 0.5, y: 0.5 }, { x: 306, y: 396 }],
    [cropped(90), { x: 0, y: 0 }, { x: 36, y: 36 }],
    [cropped(180), { x: 0, y: 0 }, { x: 576, y: 36 }],
    [cropped(270), { x: 0, y: 0 }, { x: 576, y: 756 }],
    // marks dragged beyond the frame stay beyond the box
    [letter(0), { x: -0.1, y: 1.1 }, { x: -61.2, y: -79.2 }],
  ])('%o: %o goes to %o', (frame, point, expected) => {
    const mapped = mapPoint(frame, point);
    expect(mapped.x).toBeCloseTo(expected.x, 9);
    expect(mapped.y).toBeCloseTo(expected.y, 9);
  });
});

describe('mapRect and displayedSize', () => {
  it.each([
    ['unrotated letter page', letter(0), { x: 0.1, y: 0.2, width: 0.3, height: 0.05 }, { x: 61.2, y: 594, width: 183.6, height: 39.6 }],
    ['quarter turn', letter(90), { x: 0.1, y: 0.2, width: 0.3, height: 0.05 }, { x: 122.4, y: 79.2, width: 30.6, height: 237.6 }],
    ['half turn', letter(180), { x: 0.1, y: 0.2, width: 0.3, height: 0.05 }, { x: 367.2, y: 158.4, width: 183.6, height: 39.6 }],
    ['three quarters', letter(270), { x: 0.1, y: 0.2, width: 0.3, height: 0.05 }, { x: 459, y: 475.2, width: 30.6, height: 237.6 }],
    ['cropped', cropped(0), { x: 0, y: 0, width: 1, height: 1 }, { x: 36, y: 36, width: 540, height: 720 }],
  ])('%s', (_name, frame, rect, expected) => {
    const mapped = mapRect(frame, rect);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(mapped[key]).toBeCloseTo(expected[key], 9);
  });

  it.each([
    [letter(0), { width: 612, height: 792 }],
    [letter(90), { width: 792, height: 612 }],
    [letter(180), { width: 612, height: 792 }],
    [cropped(270), { width: 720, height: 540 }],
  ])('%o is shown %o', (frame, size) => {
    expect(displayedSize(frame)).toEqual(size);
  });
});

describe('pageFrame reads the raw entries through the page tree', () => {
  it('takes inherited, indirect and reversed entries, and ignores what is not a box', async () => {
    const doc = await PDFDocument.create();
    const [inherited, own, broken] = [doc.addPage(), doc.addPage(), doc.addPage()];
    const pages = doc.catalog.Pages();
    const { context } = doc;
    // The first page takes its boxes and its turn from the page tree.
    inherited.node.delete(PDFName.of('MediaBox'));
    pages.set(PDFName.of('MediaBox'), context.obj([0, 0, 500, 400]));
    pages.set(PDFName.of('CropBox'), context.obj([450, 350, 50, 50]));
    pages.set(PDFName.of('Rotate'), context.register(PDFNumber.of(-90)));
    // The second has its own, given by reference and with corners reversed.
    own.node.set(PDFName.of('MediaBox'), context.register(context.obj([600, 800, 0, 0])));
    own.node.set(PDFName.of('Rotate'), PDFNumber.of(450));
    // The third holds entries that are not boxes or not a multiple of 90.
    broken.node.set(PDFName.of('MediaBox'), context.obj([0, 0, 'x', 10]));
    broken.node.set(PDFName.of('CropBox'), context.obj([5, 5, 5, 5]));
    broken.node.set(PDFName.of('Rotate'), PDFNumber.of(45));

    expect(pageFrame(inherited)).toEqual({ box: { x0: 50, y0: 50, x1: 450, y1: 350 }, rotation: 270 });
    // The page tree's crop box reaches the second page too, clipped to its media box.
    expect(pageFrame(own)).toEqual({ box: { x0: 50, y0: 50, x1: 450, y1: 350 }, rotation: 90 });
    pages.delete(PDFName.of('CropBox'));
    expect(pageFrame(own)).toEqual({ box: { x0: 0, y0: 0, x1: 600, y1: 800 }, rotation: 90 });
    expect(pageFrame(broken)).toEqual({ box: LETTER, rotation: 0 });
  });
});
