import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getDocument } from 'pdfjs-dist';
import { COPY_PIECE } from '../workers/bytePieces';
import { LoadStopped, loadPdf } from './pdfDocument';

const { destroyTask } = vi.hoisted(() => ({ destroyTask: vi.fn(async () => {}) }));
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  getDocument: vi.fn(() => ({ promise: Promise.resolve('document'), destroy: destroyTask })),
}));

describe('loading a PDF', () => {
  beforeEach(() => vi.clearAllMocks());

  it('gives PDF.js a copy it may take over, and leaves the open file whole', async () => {
    const bytes = new Uint8Array(2 * COPY_PIECE + 5).map((_, i) => i % 253);
    const loading = loadPdf(bytes);
    await expect(loading.promise).resolves.toBe('document');
    const { data } = vi.mocked(getDocument).mock.calls[0][0] as { data: Uint8Array };
    expect(data.buffer).not.toBe(bytes.buffer);
    expect(Buffer.from(data).equals(Buffer.from(bytes))).toBe(true);
    await loading.destroy();
    expect(destroyTask).toHaveBeenCalledOnce();
  });

  it('never starts PDF.js when stopped while the file is being copied', async () => {
    const loading = loadPdf(new Uint8Array(3 * COPY_PIECE));
    await loading.destroy();
    await expect(loading.promise).rejects.toBeInstanceOf(LoadStopped);
    expect(getDocument).not.toHaveBeenCalled();
  });
});
