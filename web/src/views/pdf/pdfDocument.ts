import { GlobalWorkerOptions, getDocument, type PDFDocumentLoadingTask, type PDFDocumentProxy, type PDFPageProxy } from 'pdfjs-dist';
import type { PdfCheckReply } from './pdfCheck.worker';
import { copyOf } from '../workers/bytePieces';
import { runWorkerJob, WorkerJobFailed, type JobWorker } from '../workers/workerJob';
import { MAX_IMAGE_PIXELS } from '../imageLimits';
import type { LoadFailure } from './pageLoader';

/** The worker script, one of the files the host serves at the app origin under this fixed name. */
export const PDF_WORKER_URL = '/assets/pdf.worker.min-iDqQPrd3.mjs';

GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;

/**
 * PDF.js's data files, served beside the worker: character maps for text in
 * predefined CMaps (CJK), the standard fonts for PDFs that name one without
 * embedding it, and the image decoders (JPEG 2000, JBIG2) and colour management.
 */
export const PDF_DATA_FOLDER = '/assets/pdfjs/';

/** One page of the shown document. */
export interface PageEntry<Page = PDFPageProxy> {
  /** PDF.js's page object; null while it has not been fetched yet (the size is then the nearest known one). */
  proxy: Page | null;
  /** The page's size at scale 1, in PDF units, its rotation applied. */
  width: number;
  height: number;
}

function dataUrl(folder: string): string {
  const base = typeof location === 'undefined' ? 'http://localhost/' : location.href;
  return new URL(`${PDF_DATA_FOLDER}${folder}/`, base).href;
}

/** Starts PDF.js on bytes it may take over. */
function startPdfJs(data: Uint8Array): PDFDocumentLoadingTask {
  return getDocument({
    data,
    cMapUrl: dataUrl('cmaps'),
    cMapPacked: true,
    standardFontDataUrl: dataUrl('standard_fonts'),
    wasmUrl: dataUrl('wasm'),
    iccUrl: dataUrl('iccs'),
    // A PDF is outside input: never compile code from it.
    isEvalSupported: false,
    enableXfa: false,
    // Glyphs are drawn from their outlines rather than through web fonts: each font
    // PDF.js hands to the engine as a FontFace makes WebKit restyle the whole document
    // (every page frame of a long PDF) the next time a canvas sets a font, which
    // stalled scrolling for 200-300 ms at a time on documents with many embedded
    // font subsets (the longest stall while scrolling, in `npm run bench:pdf`).
    // Poppler and MuPDF, too, draw glyphs from their outlines.
    disableFontFace: true,
    // A few hundred kilobytes of well-compressed image data can declare gigabytes of
    // pixels. Images larger than this are left out of the page (PDF.js warns and draws the
    // rest); those above a quarter of it are scaled down in the worker before they reach
    // the page, which never draws them larger than a page's canvas anyway.
    maxImageSize: MAX_IMAGE_PIXELS,
    canvasMaxAreaInBytes: MAX_IMAGE_PIXELS,
  } as Parameters<typeof getDocument>[0]);
}

/** A document being loaded: its promise, and how to stop it. */
export interface PdfLoading {
  promise: Promise<PDFDocumentProxy>;
  destroy(): Promise<void>;
}

/** A file refused before PDF.js is given it. */
export class PdfRefused extends Error {
  override name = 'PdfRefused';
}

/** The part of a worker the check uses. */
export type PdfCheckWorker = JobWorker<PdfCheckReply>;

function startCheckWorker(): PdfCheckWorker {
  return new Worker(new URL('./pdfCheck.worker.ts', import.meta.url), { name: 'pdfCheck' });
}

/** How long the check may take before the file is refused: far longer than a real file's check. */
export const PDF_CHECK_TIME_LIMIT_MS = 60_000;

/**
 * Starts loading a document from a copy of the bytes (PDF.js takes over the buffer it is
 * given; the open file's bytes stay as they are for the export). The copy first goes to a
 * worker that measures what the file's streams unpack to (see pdfStreams.ts) and comes
 * back moved; a file with a stream over the limit, or whose check runs past its time, is
 * refused before PDF.js reads it. Where the web view runs no workers, or the check's
 * worker fails, PDF.js gets the copy at once.
 */
export function loadPdf(bytes: Uint8Array, startWorker: (() => PdfCheckWorker) | null = typeof Worker === 'undefined' ? null : startCheckWorker): PdfLoading {
  if (!startWorker) return startPdfJs(new Uint8Array(copyOf(bytes)));
  let task: PDFDocumentLoadingTask | null = null;
  const stop = new AbortController();
  const checked = runWorkerJob<PdfCheckReply>({
    start: startWorker,
    bytes,
    timeLimitMs: PDF_CHECK_TIME_LIMIT_MS,
    signal: stop.signal,
    lateMessage: `the PDF's check took more than ${PDF_CHECK_TIME_LIMIT_MS / 1000} s`,
    unwantedMessage: 'the document is no longer wanted',
  }).then(
    (reply) => {
      if (reply.refused) throw new PdfRefused(reply.refused);
      return new Uint8Array(reply.bytes);
    },
    (error: unknown) => {
      if (!(error instanceof WorkerJobFailed)) throw error;
      if (error.end === 'late') throw new PdfRefused(error.message);
      if (error.end === 'unwanted') throw error;
      // A worker that cannot run leaves the file to PDF.js, as before there was a check.
      if (error.end === 'crashed') console.warn('[tazu] the PDF could not be checked:', error.message);
      return new Uint8Array(copyOf(bytes));
    },
  );
  const promise = checked.then((data) => {
    if (stop.signal.aborted) throw new Error('the document is no longer wanted');
    task = startPdfJs(data);
    return task.promise;
  });
  return {
    promise,
    destroy: async () => {
      stop.abort();
      await (task as PDFDocumentLoadingTask | null)?.destroy();
    },
  };
}

/** Why a document could not be shown, in the view's own words. */
export const FAILURE_MESSAGES: Record<LoadFailure, string> = {
  password: 'This PDF is password-protected and cannot be opened.',
  damaged: 'This file is damaged or is not a PDF.',
  empty: 'This PDF has no pages.',
  'too-long': 'This PDF has more than 10,000 pages, more than the view can show.',
};
