// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { meshBombPdf, meshPatchBombPdf, meshShadingsPdf } from '../../fixtures/hostile-files.mjs';
import { MESH_FILL_BUDGET, MESH_TRIANGLE_LIMIT, MESH_VERTEX_LIMIT, PDF_DISPLAY_MODULE, PDF_WORKER_MODULE, boundMeshFill, boundMeshReading } from './pdfMeshBound';

const resolve = createRequire(import.meta.url).resolve;
const pinned = readFileSync(resolve(PDF_DISPLAY_MODULE), 'utf8');

interface MeshFill {
  width: number;
  height: number;
  pixels: Uint8ClampedArray;
  triangles: number;
  /** The raster's extent in the shading's units, as PDF.js places it. */
  spanX: number;
  spanY: number;
}
type Vertex = [x: number, y: number, r: number, g: number, b: number];

/**
 * PDF.js's mesh pattern from the given library source, run in Node: its code from the
 * triangle fill to the end of the mesh pattern, with the few names it takes from the rest of
 * the module stubbed (no GPU) and a canvas of the test's own that keeps the raster.
 */
function meshFiller(source: string) {
  const start = source.indexOf('function drawTriangle(');
  const end = source.indexOf('class DummyShadingPattern');
  expect([start > 0, end > start]).toEqual([true, true]);
  const code = source.slice(start, end).replace('function drawTriangle(', 'function fillTriangle(');
  const make = new Function(
    'BaseShadingPattern',
    'loadMeshShader',
    'isGPUReady',
    'counter',
    `function drawTriangle(...args) { counter.triangles++; return fillTriangle(...args); }\n${code}\nreturn MeshShadingPattern;`,
  );
  return (triangles: Vertex[][], scale: number): MeshFill => {
    const counter = { triangles: 0 };
    const Mesh = make(class {}, () => {}, () => false, counter);
    const count = triangles.length * 3;
    const positions = new Float32Array(count * 2);
    const colours = new Uint8Array(count * 4);
    const bounds = [Infinity, Infinity, -Infinity, -Infinity];
    triangles.forEach((triangle, i) =>
      triangle.forEach(([x, y, r, g, b], j) => {
        const at = i * 3 + j;
        positions.set([x, y], at * 2);
        colours.set([r, g, b], at * 4);
        if (Number.isFinite(x) && Number.isFinite(y)) {
          bounds[0] = Math.min(bounds[0], x);
          bounds[1] = Math.min(bounds[1], y);
          bounds[2] = Math.max(bounds[2], x);
          bounds[3] = Math.max(bounds[3], y);
        }
      }),
    );
    const ir = ['Mesh', 4, positions, colours, count, bounds, null, null];
    let raster: ImageData | null = null;
    const canvasFactory = {
      create: (width: number, height: number) => ({
        canvas: { width, height },
        context: {
          createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
          putImageData: (data: ImageData) => {
            raster = data;
          },
        },
      }),
    };
    const out = new Mesh(ir)._createMeshCanvas([scale, scale], null, canvasFactory);
    const { width, height, data } = raster as unknown as ImageData;
    return { width, height, pixels: data, triangles: counter.triangles, spanX: out.scaleX * width, spanY: out.scaleY * height };
  };
}

const original = meshFiller(pinned);
const bounded = meshFiller(boundMeshFill(pinned));

/** A lattice of n x n cells over [0, size]², each cell two triangles, colours running across. */
function lattice(n: number, size: number): Vertex[][] {
  const at = (i: number, j: number): Vertex => [(i * size) / n, (j * size) / n, (255 * i) / n, (255 * j) / n, 128];
  const triangles: Vertex[][] = [];
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      triangles.push([at(i, j), at(i + 1, j), at(i, j + 1)], [at(i + 1, j + 1), at(i + 1, j), at(i, j + 1)]);
    }
  }
  return triangles;
}

/** Triangles that each cover half of a square 5800 units wide (the strip of the fixture's mesh bomb). */
function overlapping(count: number): Vertex[][] {
  const corners = [
    [-2900, -2900],
    [2900, -2900],
    [-2900, 2900],
    [2900, 2900],
  ];
  const vertex = (i: number): Vertex => [corners[i % 4][0], corners[i % 4][1], (i * 37) & 0xff, (i * 91) & 0xff, (i * 13) & 0xff];
  return Array.from({ length: count }, (_, i) => [vertex(i), vertex(i + 1), vertex(i + 2)]);
}

describe('the mesh fill bound', { timeout: 60_000 }, () => {
  it('changes the pinned library, and fails on code it does not know', () => {
    expect(boundMeshFill(pinned)).toContain('fitMeshRaster(this._posData, this._vertexCount');
    const edits = [
      ['  if (y1 >= y3) {', '  if (y1 > y3) {', /cannot find the check of a triangle/],
      ['class MeshShadingPattern extends BaseShadingPattern {', 'class MeshShadingPattern extends ShadingPattern {', /cannot find the function that fits/],
      ['MAX_PATTERN_SIZE) || 1;', 'MAX_PATTERN_SIZE);', /cannot find the mesh raster's size/],
      ['ii = this._vertexCount; i < ii; i += 3', 'ii = this._vertexCount; i < ii; i += 6', /cannot find the mesh's triangle fill/],
    ] as const;
    for (const [from, to, message] of edits) {
      expect(() => boundMeshFill(pinned.replaceAll(from, to)), to).toThrow(message);
    }
    const twice = pinned.replace('class DummyShadingPattern', `${pinned.slice(pinned.indexOf('class MeshShadingPattern'), pinned.indexOf('class DummyShadingPattern'))}class DummyShadingPattern`);
    expect(() => boundMeshFill(twice)).toThrow(/found 2 times, not 1, the function that fits/);
  });

  it('fills an ordinary mesh exactly as PDF.js does, up to its largest raster', () => {
    // 20,000 triangles over a raster of 3000 x 3000 pixels: about two thirds of the budget.
    for (const scale of [0.5, 5]) {
      const mesh = lattice(100, 600);
      const before = original(mesh, scale);
      const after = bounded(mesh, scale);
      expect([after.width, after.height, after.triangles]).toEqual([before.width, before.height, 20000]);
      expect(Buffer.from(after.pixels).equals(Buffer.from(before.pixels))).toBe(true);
    }
    expect(bounded(lattice(100, 600), 5).width).toBe(3000);
  });

  it.each([
    ['1,248 triangles each over half the raster', overlapping(1248)],
    ['the same with a triangle that is not a number', [...overlapping(1248), [[NaN, 0, 0, 0, 0], [1, NaN, 0, 0, 0], [2, 2, 0, 0, 0]] as Vertex[]]],
  ])('shrinks the raster of %s to fit the budget, and fills every triangle', (_, mesh) => {
    const before = original(overlapping(1), 1);
    const after = bounded(mesh, 1);
    expect([before.width, before.height]).toEqual([3000, 3000]);
    expect(after.triangles).toBe(mesh.length);
    // No triangle fills more than the raster: unbounded, 1,248 x 9 million pixels.
    expect(after.triangles * after.width * after.height).toBeLessThan(3 * MESH_FILL_BUDGET);
    expect(after.width).toBeGreaterThan(100);
    // The smaller raster is stretched over the same place, and the shading is drawn in it.
    expect(after.spanX).toBeCloseTo(5800, -1);
    expect(after.spanY).toBeCloseTo(5800, -1);
    const centre = (Math.floor(after.height / 2) * after.width + Math.floor(after.width / 4)) * 4;
    expect(after.pixels[centre + 3]).toBe(255);
  });

  it('leaves out a triangle with a coordinate past float range, whose fill never ended', () => {
    // Bounds are reckoned in doubles, positions kept in floats: 1e39 reaches the fill as infinity.
    const mesh: Vertex[][] = [
      [[0, 0, 0, 0, 255], [100, 0, 0, 0, 255], [0, 1e39, 0, 0, 255]],
      [[0, 0, 255, 0, 0], [1e38, 0, 255, 0, 0], [0, 1e38, 255, 0, 0]],
    ];
    const after = bounded(mesh, 1);
    expect(after.triangles).toBe(2);
    expect(after.pixels.some((value, i) => i % 4 === 2 && value === 255)).toBe(false);
    expect(after.pixels.some((value, i) => i % 4 === 0 && value === 255)).toBe(true);
  });

  it('leaves out the triangles past the limit', () => {
    const speck: Vertex[] = [[0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0]];
    const mesh = [...Array.from({ length: MESH_TRIANGLE_LIMIT }, () => speck), [[0, 0, 255, 0, 0], [100, 0, 255, 0, 0], [0, 100, 255, 0, 0]] as Vertex[]];
    const after = bounded(mesh, 1);
    expect(after.triangles).toBe(MESH_TRIANGLE_LIMIT);
    expect(after.pixels.some((value, i) => i % 4 === 0 && value === 255)).toBe(false);
  });
});

/** A mesh shading as PDF.js's worker hands it to the page: type, vertex count, digests of its positions and colours. */
type MeshIR = [type: number, vertices: number, positions: string, colours: string];

const folder = mkdtempSync(path.join(tmpdir(), 'tazu-mesh-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

// PDF.js's API (its Node build) runs the worker's code in its own process, and keeps the first
// worker it loads: each reading is a process of its own.
const READ_MESHES = `
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
const [api, worker, file] = process.argv.slice(2);
const pdfjs = await import(api);
pdfjs.GlobalWorkerOptions.workerSrc = worker;
const document = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(file)), verbosity: 0 }).promise;
const page = await document.getPage(1);
const list = await page.getOperatorList();
const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');
const meshes = [];
list.fnArray.forEach((fn, i) => {
  if (fn !== pdfjs.OPS.shadingFill) return;
  const id = list.argsArray[i][0];
  const ir = page.objs.has(id) ? page.objs.get(id) : page.commonObjs.get(id);
  meshes.push([ir[1], ir[4], digest(ir[2]), digest(ir[3])]);
});
await document.destroy();
console.log(JSON.stringify(meshes));
`;

/** The mesh shadings of a PDF's first page as the given worker source reads them. */
function readMeshes(workerSource: string, pdf: Uint8Array): MeshIR[] {
  const script = path.join(folder, 'read-meshes.mjs');
  const worker = path.join(folder, `worker-${createHash('sha256').update(workerSource).digest('hex')}.mjs`);
  const file = path.join(folder, 'mesh.pdf');
  writeFileSync(script, READ_MESHES);
  writeFileSync(worker, workerSource);
  writeFileSync(file, pdf);
  const out = execFileSync(process.execPath, [script, resolve('pdfjs-dist/legacy/build/pdf.mjs'), worker, file], { encoding: 'utf8', maxBuffer: 1 << 20 });
  return JSON.parse(out.trim().split('\n').at(-1) ?? '[]') as MeshIR[];
}

describe('the mesh reading bound', { timeout: 60_000 }, () => {
  const workers = {
    minified: readFileSync(resolve(PDF_WORKER_MODULE), 'utf8'),
    readable: readFileSync(resolve(PDF_WORKER_MODULE.replace('.min.mjs', '.mjs')), 'utf8'),
  };

  it.each(Object.keys(workers) as (keyof typeof workers)[])('changes the pinned %s worker, and fails on code it does not know', (form) => {
    const source = workers[form];
    // Four readers' loops and the cutting of patches.
    const limits = (text: string) => text.split(String(MESH_VERTEX_LIMIT)).length;
    expect(limits(boundMeshReading(source)) - limits(source)).toBe(5);
    const loop = form === 'minified' ? 'for(;e.hasData;)' : '    while (reader.hasData) {\n';
    expect(() => boundMeshReading(source.replace(loop, ''))).toThrow(/found 3 times, not 4, the mesh readers' loops/);
    expect(() => boundMeshReading(source.replaceAll('_buildFigureFromPatch(', '_patchFigure('))).toThrow(/cannot find the cutting of patches/);
  });

  it.each(Object.keys(workers) as (keyof typeof workers)[])('reads ordinary meshes as PDF.js does (%s worker)', (form) => {
    const pdf = meshShadingsPdf();
    const before = readMeshes(workers[form], pdf);
    const after = readMeshes(boundMeshReading(workers[form]), pdf);
    expect(before.map(([type, count]) => [type, count])).toEqual([
      [4, 12],
      [5, 384],
    ]);
    expect(after).toEqual(before);
  });

  it.each([
    // 10,000 patches over the whole mesh: unbounded, 4.4 million vertices cut into 24 million.
    ['patches', meshPatchBombPdf(10_000), 6, 6 * MESH_VERTEX_LIMIT],
    // 700,000 vertices of a strip of triangles, deflated.
    ['free-form vertices', meshBombPdf(700_000 * 8, { deflate: true }), 4, 3 * MESH_VERTEX_LIMIT],
  ])('stops a mesh of too many %s at the limit', (_, pdf, type, most) => {
    const [mesh] = readMeshes(boundMeshReading(workers.minified), pdf);
    expect(mesh[0]).toBe(type);
    expect(mesh[1]).toBeGreaterThan(MESH_VERTEX_LIMIT / 2);
    expect(mesh[1]).toBeLessThanOrEqual(most);
  });
});
