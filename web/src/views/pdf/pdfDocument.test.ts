import { describe, expect, it, vi } from 'vitest';
import { getDocument } from 'pdfjs-dist';
import { loadPdf } from './pdfDocument';

vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  getDocument: vi.fn(() => ({ promise: Promise.resolve('document'), destroy: vi.fn(async () => {}) })),
}));

describe('loading a PDF', () => {
  it('gives PDF.js a copy it may take over, and leaves the open file whole', async () => {
    const bytes = new Uint8Array([37, 80, 68, 70]);
    await expect(loadPdf(bytes).promise).resolves.toBe('document');
    const { data } = vi.mocked(getDocument).mock.calls[0][0] as { data: Uint8Array };
    expect(data.buffer).not.toBe(bytes.buffer);
    expect([[...data], [...bytes]]).toEqual([[37, 80, 68, 70], [37, 80, 68, 70]]);
  });
});
