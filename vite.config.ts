import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

// The host compiles dist/ into its binary and serves exactly these names; the
// page and the PDF view refer to them literally, so the build must not hash
// them on its own.
export const SCRIPT_FILE = 'assets/index-Gog3AVgo.js';
export const STYLE_FILE = 'assets/index-1ARAZc8M.css';
export const WORKER_FILE = 'assets/pdf.worker.min-iDqQPrd3.mjs';

const require = createRequire(import.meta.url);

/** Emits PDF.js's own prebuilt worker under its fixed name. */
function pdfWorker(): Plugin {
  return {
    name: 'tazu-pdf-worker',
    apply: 'build',
    generateBundle() {
      const source = readFileSync(require.resolve('pdfjs-dist/build/pdf.worker.min.mjs'));
      this.emitFile({ type: 'asset', fileName: WORKER_FILE, source });
    },
  };
}

export default defineConfig({
  root: fileURLToPath(new URL('./web', import.meta.url)),
  publicDir: false,
  plugins: [pdfWorker()],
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
