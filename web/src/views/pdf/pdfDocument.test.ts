import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getDocument } from 'pdfjs-dist';
import type { PdfCheckReply } from './pdfCheck.worker';
import { loadFailure } from './pageLoader';
import { loadPdf, PDF_CHECK_TIME_LIMIT_MS, type PdfCheckWorker } from './pdfDocument';

vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  getDocument: vi.fn(() => ({ promise: Promise.resolve('document'), destroy: vi.fn(async () => {}) })),
}));

/** A check worker that joins the pieces posted and answers with `refused`. */
function checker(refused: string | null) {
  const worker = {
    onmessage: null,
    onerror: null,
    terminated: 0,
    postMessage(pieces: ArrayBuffer[]) {
      const whole = new Uint8Array(pieces.reduce((n, p) => n + p.byteLength, 0));
      let at = 0;
      for (const p of pieces) {
        whole.set(new Uint8Array(p), at);
        at += p.byteLength;
      }
      queueMicrotask(() => worker.onmessage?.({ data: { bytes: whole.buffer, refused } as PdfCheckReply } as MessageEvent<PdfCheckReply>));
    },
    terminate() {
      worker.terminated += 1;
    },
  } as PdfCheckWorker & { terminated: number };
  return worker;
}

describe('loading a PDF after its check', () => {
  const bytes = new Uint8Array([37, 80, 68, 70]);
  beforeEach(() => vi.mocked(getDocument).mockClear());

  it('gives PDF.js the checked bytes, and leaves the open file whole', async () => {
    const worker = checker(null);
    await expect(loadPdf(bytes, () => worker).promise).resolves.toBe('document');
    const { data } = vi.mocked(getDocument).mock.calls[0][0] as { data: Uint8Array };
    expect([[...data], [...bytes], worker.terminated]).toEqual([[37, 80, 68, 70], [37, 80, 68, 70], 1]);
  });

  it('refuses a file the check refused, as a damaged file, without PDF.js reading it', async () => {
    const loading = loadPdf(bytes, () => checker('the stream at byte 9 unpacks to more than 256 MiB'));
    const error = await loading.promise.catch((e: unknown) => e);
    expect([(error as Error).message, loadFailure(error)]).toEqual(['the stream at byte 9 unpacks to more than 256 MiB', 'damaged']);
    expect(getDocument).not.toHaveBeenCalled();
  });

  it('leaves the file to PDF.js when the check cannot run', async () => {
    const worker = checker(null);
    worker.postMessage = () => queueMicrotask(() => worker.onerror?.({ message: 'no script' } as ErrorEvent));
    await expect(loadPdf(bytes, () => worker).promise).resolves.toBe('document');
    expect(getDocument).toHaveBeenCalledTimes(1);
  });

  it('refuses a file whose check runs past its time, as a damaged file, and ends the check', async () => {
    vi.useFakeTimers();
    try {
      const worker = checker(null);
      worker.postMessage = () => {};
      const failure = loadPdf(bytes, () => worker).promise.catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(PDF_CHECK_TIME_LIMIT_MS);
      expect(loadFailure(await failure)).toBe('damaged');
      expect([worker.terminated, vi.mocked(getDocument).mock.calls.length]).toEqual([1, 0]);
    } finally {
      vi.useRealTimers();
    }
  });
});
