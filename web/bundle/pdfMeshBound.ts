import type { Plugin } from 'vite';

/**
 * PDF.js fills a mesh shading's triangles in script, on the page's thread, in one drawing
 * operation that nothing can interrupt: into a raster of up to 3000 x 3000 pixels, every
 * triangle in full, however many times they overlap. A few kilobytes of triangles that each
 * cover the raster keep the page from answering for many seconds.
 *
 * This bounds that operation where it happens, in PDF.js's display library as the page's
 * script bundles it: before the fill, the mesh's cost is reckoned from its triangles (about
 * one unit a pixel filled, one or two a row, a fixed few a triangle), and when it is over
 * MESH_FILL_BUDGET the raster is made smaller until the triangles fit (PDF.js stretches the
 * raster over the same place, so the shading shows coarser, whole and where it belongs).
 * Triangles past MESH_TRIANGLE_LIMIT are left out, and so are triangles with a coordinate
 * that is not a finite number (PDF.js's fill of one never ends). A mesh that tiles its area, however
 * finely, costs about its raster's pixels, so ordinary shadings keep PDF.js's raster.
 *
 * Before that, PDF.js's worker reads the mesh into one object per vertex, and cuts each
 * patch of a patch mesh (types 6 and 7) into up to 21 x 21 vertices: a kilobyte of patches,
 * deflated, makes tens of millions of vertices and gigabytes. There a mesh stops at
 * MESH_VERTEX_LIMIT vertices: what comes after is not read, and patches past it are left out.
 *
 * The change is made to the pinned version's code as written; if any piece of it is not
 * found exactly, the build fails, so that an upgrade cannot silently drop the bound.
 */

/** Work units one mesh fill may take: its pixels, rows and triangles (a few tenths of a second). */
export const MESH_FILL_BUDGET = 16_000_000;
/** What one triangle costs besides its pixels and rows. */
export const MESH_TRIANGLE_COST = 16;
/** Triangles filled at most: their fixed cost takes half of the budget, the rest is for pixels. */
export const MESH_TRIANGLE_LIMIT = MESH_FILL_BUDGET / MESH_TRIANGLE_COST / 2;

/** Vertices one mesh shading may hold in PDF.js's worker (each about 150 bytes there). */
export const MESH_VERTEX_LIMIT = 250_000;

/** The module of PDF.js's display library that the page's script imports. */
export const PDF_DISPLAY_MODULE = 'pdfjs-dist/build/pdf.mjs';
/** PDF.js's worker, as the program emits it. */
export const PDF_WORKER_MODULE = 'pdfjs-dist/build/pdf.worker.min.mjs';

/**
 * Given the raster PDF.js chose for a mesh, the raster and the number of vertices to fill
 * within the budget. It goes into PDF.js's module as source text, the constants above
 * written into it.
 */
const FIT_MESH_RASTER = `
function fitMeshRaster(posData, vertexCount, width, height, boundsWidth, boundsHeight) {
  const budget = ${MESH_FILL_BUDGET};
  const triangleCost = ${MESH_TRIANGLE_COST};
  const triangles = Math.min(Math.floor(vertexCount / 3), ${MESH_TRIANGLE_LIMIT});
  const scaleX = boundsWidth ? width / boundsWidth : 1;
  const scaleY = boundsHeight ? height / boundsHeight : 1;
  let area = 0;
  let extent = 0;
  for (let i = 0, j = 0; i < triangles; i++, j += 6) {
    const x1 = posData[j] * scaleX, y1 = posData[j + 1] * scaleY;
    const x2 = posData[j + 2] * scaleX, y2 = posData[j + 3] * scaleY;
    const x3 = posData[j + 4] * scaleX, y3 = posData[j + 5] * scaleY;
    const triangleArea = Math.abs((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)) / 2;
    const across = Math.max(x1, x2, x3) - Math.min(x1, x2, x3);
    const down = Math.max(y1, y2, y3) - Math.min(y1, y2, y3);
    // A triangle with a coordinate that is not a finite number is not filled.
    if (triangleArea + across + down < Infinity) {
      area += triangleArea;
      extent += across + 2 * down;
    }
  }
  // The raster is shrunk by the largest factor s <= 1 with area s^2 + extent s <= rest.
  const rest = budget - triangles * triangleCost;
  let fit = 1;
  if (area + extent > rest) {
    fit = 2 * rest / (extent + Math.sqrt(extent * extent + 4 * area * rest));
  }
  return {
    width: Math.max(1, Math.floor(width * fit)),
    height: Math.max(1, Math.floor(height * fit)),
    vertexCount: triangles * 3
  };
}
`;

interface Change {
  /** What the change does, for the build's error when its code is not found. */
  what: string;
  find: string;
  replace: string;
  /** How many times the code is there (once unless said). */
  times?: number;
}

const CHANGES: Change[] = [
  {
    // A coordinate past float range (a shading's /Decode of 1e39) reaches the fill as an
    // infinite one, and its rows or columns never end; such a triangle filled nothing else.
    what: 'the check of a triangle before its fill',
    find: '  if (y1 >= y3) {\n    return;\n  }\n',
    replace: '  if (y1 >= y3 || !(Math.abs(x1) + Math.abs(x2) + Math.abs(x3) + Math.abs(y1) + Math.abs(y2) + Math.abs(y3) < Infinity)) {\n    return;\n  }\n',
  },
  {
    what: 'the function that fits a mesh raster to the budget',
    find: 'class MeshShadingPattern extends BaseShadingPattern {\n',
    replace: `${FIT_MESH_RASTER.trimStart()}class MeshShadingPattern extends BaseShadingPattern {\n`,
  },
  {
    what: "the mesh raster's size",
    find: [
      '    const width = Math.min(Math.ceil(Math.abs(boundsWidth * combinedScale[0] * EXPECTED_SCALE)), MAX_PATTERN_SIZE) || 1;',
      '    const height = Math.min(Math.ceil(Math.abs(boundsHeight * combinedScale[1] * EXPECTED_SCALE)), MAX_PATTERN_SIZE) || 1;',
      '',
    ].join('\n'),
    replace: [
      '    const fitted = fitMeshRaster(this._posData, this._vertexCount, Math.min(Math.ceil(Math.abs(boundsWidth * combinedScale[0] * EXPECTED_SCALE)), MAX_PATTERN_SIZE) || 1, Math.min(Math.ceil(Math.abs(boundsHeight * combinedScale[1] * EXPECTED_SCALE)), MAX_PATTERN_SIZE) || 1, boundsWidth, boundsHeight);',
      '    const width = fitted.width;',
      '    const height = fitted.height;',
      '',
    ].join('\n'),
  },
  {
    what: "the mesh's triangle fill",
    find: [
      '      for (let i = 0, ii = this._vertexCount; i < ii; i += 3) {',
      '        drawTriangle(data, context, i, i + 1, i + 2, i, i + 1, i + 2);',
      '',
    ].join('\n'),
    replace: [
      '      for (let i = 0, ii = fitted.vertexCount; i < ii; i += 3) {',
      '        drawTriangle(data, context, i, i + 1, i + 2, i, i + 1, i + 2);',
      '',
    ].join('\n'),
  },
];

// The worker's mesh reading, in the minified worker the program emits and in the readable
// one beside it: each of the four readers (free-form, lattice, Coons and tensor patches)
// stops at the limit, and the cutting of patches stops there too.
const WORKER_CHANGES: Record<'minified' | 'readable', Change[]> = {
  minified: [
    {
      what: "the mesh readers' loops",
      find: 'for(;e.hasData;)',
      replace: `for(;e.hasData&&this.coords.length<${MESH_VERTEX_LIMIT};)`,
      times: 4,
    },
    {
      what: 'the cutting of patches',
      find: 'for(let e=0,t=this.figures.length;e<t;e++)this._buildFigureFromPatch(e)',
      replace: `for(let e=0,t=this.figures.length;e<t;e++){if(this.coords.length>=${MESH_VERTEX_LIMIT}){this.figures.length=e;break}this._buildFigureFromPatch(e)}`,
    },
  ],
  readable: [
    {
      what: "the mesh readers' loops",
      find: '    while (reader.hasData) {\n',
      replace: `    while (reader.hasData && this.coords.length < ${MESH_VERTEX_LIMIT}) {\n`,
      times: 4,
    },
    {
      what: 'the cutting of patches',
      find: '      for (let i = 0, ii = this.figures.length; i < ii; i++) {\n        this._buildFigureFromPatch(i);\n',
      replace: `      for (let i = 0, ii = this.figures.length; i < ii; i++) {\n        if (this.coords.length >= ${MESH_VERTEX_LIMIT}) {\n          this.figures.length = i;\n          break;\n        }\n        this._buildFigureFromPatch(i);\n`,
    },
  ],
};

function applyChanges(source: string, changes: Change[], module: string): string {
  let out = source;
  for (const { what, find, replace, times = 1 } of changes) {
    const found = out.split(find).length - 1;
    if (found !== times) {
      throw new Error(`${module}: ${found ? `found ${found} times, not ${times},` : 'cannot find'} ${what}; the mesh bound was written for pdfjs-dist 5.7.284`);
    }
    out = out.replaceAll(find, replace);
  }
  return out;
}

/** PDF.js's display library with the mesh fill bounded; throws when a piece to change is not found as expected. */
export function boundMeshFill(source: string): string {
  return applyChanges(source, CHANGES, PDF_DISPLAY_MODULE);
}

/** PDF.js's worker (minified or readable) with its mesh reading bounded; throws like boundMeshFill. */
export function boundMeshReading(source: string): string {
  if (WORKER_CHANGES.readable.some(({ find }) => source.includes(find))) {
    return applyChanges(source, WORKER_CHANGES.readable, PDF_WORKER_MODULE.replace('.min.mjs', '.mjs'));
  }
  return applyChanges(source, WORKER_CHANGES.minified, PDF_WORKER_MODULE);
}

/**
 * Bounds the mesh fill of PDF.js's display library in the built page's script, and the mesh
 * reading of PDF.js's worker, which an earlier plugin emits as `workerFile`. The build fails
 * when the library's code has changed, or when either is missing from the build (so that the
 * change would not reach the program).
 */
export function pdfMeshBound({ workerFile }: { workerFile: string }): Plugin {
  let changed = false;
  return {
    name: 'tazu-pdf-mesh-bound',
    apply: 'build',
    buildStart() {
      changed = false;
    },
    transform(code, id) {
      if (!id.split('?')[0].replaceAll('\\', '/').endsWith(`/node_modules/${PDF_DISPLAY_MODULE}`)) return null;
      changed = true;
      return { code: boundMeshFill(code), map: null };
    },
    buildEnd(error) {
      if (!error && !changed) this.error(`${PDF_DISPLAY_MODULE} was not part of the build, so its mesh fill is not bounded`);
    },
    generateBundle(_, bundle) {
      const worker = bundle[workerFile];
      if (worker?.type !== 'asset') this.error(`PDF.js's worker ${workerFile} is not in the build, so its mesh reading is not bounded`);
      const source = typeof worker.source === 'string' ? worker.source : new TextDecoder().decode(worker.source);
      worker.source = boundMeshReading(source);
    },
  };
}
