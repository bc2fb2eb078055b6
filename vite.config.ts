import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { pdfMeshBound } from './web/bundle/pdfMeshBound.js';
import { boundPdfWorker, withoutSourceMap } from './web/bundle/pdfWorkerBound.js';

// The host compiles dist/ into its binary and serves exactly these names; the
// page and the PDF view refer to them literally, so the build must not hash
// them on its own.
export const SCRIPT_FILE = 'assets/index-Gog3AVgo.js';
export const STYLE_FILE = 'assets/index-1ARAZc8M.css';
export const WORKER_FILE = 'assets/pdf.worker.min-iDqQPrd3.mjs';
/** The image view's decoding worker, built from web/src/views/image/image.worker.ts. */
export const IMAGE_WORKER_FILE = 'assets/image.worker.js';
// PDF.js's data files (character maps, standard fonts, image decoders, colour
// profile) go beside the worker, in folders of their own; the PDF view hands
// PDF.js their locations.
export const PDF_DATA_DIR = 'assets/pdfjs';
const PDF_DATA_FOLDERS = ['cmaps', 'standard_fonts', 'wasm', 'iccs'];
/** Scripting support, which the view never turns on. */
const PDF_DATA_LEFT_OUT = /^quickjs/;

const require = createRequire(import.meta.url);

/**
 * Where the built page may load from and send to: its own origin, the host's bridge,
 * blob: and data:, and nothing else (no other address is ever fetched, whatever a
 * stored value holds). The bridge is reached at an origin of its own on each
 * platform: add the new platform's here.
 */
export const BRIDGE_ORIGINS = ['tazu-ipc://localhost', 'http://tazu-ipc.localhost'];
export const CONTENT_SECURITY_POLICY = [
  `default-src 'self' ${BRIDGE_ORIGINS.join(' ')} blob: data:`,
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

/**
 * Puts the policy into the built page. The development server's page goes without it:
 * its module reloading needs inline scripts and a socket.
 */
function contentSecurityPolicy(): Plugin {
  return {
    name: 'tazu-content-security-policy',
    apply: 'build',
    transformIndexHtml: () => [
      { tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: CONTENT_SECURITY_POLICY }, injectTo: 'head-prepend' },
    ],
  };
}

/**
 * Emits PDF.js's prebuilt worker under its fixed name, with a bound on what it unpacks put in
 * (web/bundle/pdfWorkerBound.ts; the readable build, whose code the bound is written against),
 * and its data files.
 */
function pdfWorker(): Plugin {
  return {
    name: 'tazu-pdf-worker',
    apply: 'build',
    generateBundle() {
      const worker = readFileSync(require.resolve('pdfjs-dist/build/pdf.worker.mjs'), 'utf8');
      this.emitFile({ type: 'asset', fileName: WORKER_FILE, source: boundPdfWorker(withoutSourceMap(worker)) });
      const root = path.dirname(require.resolve('pdfjs-dist/package.json'));
      for (const folder of PDF_DATA_FOLDERS) {
        for (const name of readdirSync(path.join(root, folder)).sort()) {
          if (PDF_DATA_LEFT_OUT.test(name)) continue;
          this.emitFile({
            type: 'asset',
            fileName: `${PDF_DATA_DIR}/${folder}/${name}`,
            source: readFileSync(path.join(root, folder, name)),
          });
        }
      }
    },
  };
}

export default defineConfig({
  root: fileURLToPath(new URL('./web', import.meta.url)),
  publicDir: false,
  plugins: [contentSecurityPolicy(), pdfWorker(), pdfMeshBound({ workerFile: WORKER_FILE })],
  worker: {
    format: 'iife',
    rolldownOptions: {
      output: { entryFileNames: IMAGE_WORKER_FILE },
    },
  },
  build: {
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: SCRIPT_FILE,
        assetFileNames: (info) => {
          if (info.names.some((n) => n.endsWith('.css'))) return STYLE_FILE;
          throw new Error(`unexpected asset in the bundle: ${info.names.join(', ')}`);
        },
      },
    },
  },
});
