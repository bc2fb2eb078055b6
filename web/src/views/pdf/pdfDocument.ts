import { GlobalWorkerOptions, getDocument, type PDFDocumentLoadingTask, type PDFDocumentProxy, type PDFPageProxy } from 'pdfjs-dist';
import { copyWhole } from '../workers/bytePieces';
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

/** A document being loaded: its promise, and how to stop it. */
export interface PdfLoading {
  promise: Promise<PDFDocumentProxy>;
  destroy(): Promise<void>;
}

/** The load was stopped before PDF.js had the bytes. */
export class LoadStopped extends Error {
  override name = 'LoadStopped';
}

/**
 * Starts loading a document from a copy of the bytes (PDF.js takes over the buffer it is
 * given; the open file's bytes stay as they are for the export). The copy is made a piece
 * at a time (copyWhole), so that a large file does not hold the page while it is handed
 * over. What PDF.js unpacks is bounded inside its worker (DECODE_LIMIT_BYTES): a document
 * that cannot be read within the bound fails with an error `isDecodeLimit` recognises, and
 * so does a page that cannot be drawn.
 */
export function loadPdf(bytes: Uint8Array): PdfLoading {
  let stopped = false;
  let task: PDFDocumentLoadingTask | null = null;
  const promise = copyWhole(bytes, () => !stopped).then((data) => {
    if (data === null) throw new LoadStopped('the load was stopped while the file was being copied');
    task = startPdf(data);
    return task.promise;
  });
  return {
    promise,
    destroy: async () => {
      stopped = true;
      await task?.destroy();
    },
  };
}

function startPdf(data: Uint8Array<ArrayBuffer>): PDFDocumentLoadingTask {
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

/** Why a document could not be shown, in the view's own words. */
export const FAILURE_MESSAGES: Record<LoadFailure, string> = {
  password: 'This PDF is password-protected and cannot be opened.',
  damaged: 'This file is damaged or is not a PDF.',
  'too-large': 'This PDF is too large to open.',
  empty: 'This PDF has no pages.',
  'too-long': 'This PDF has more than 10,000 pages, more than the view can show.',
};
