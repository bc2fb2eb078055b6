import { describe, expect, it, vi } from 'vitest';
import { runWorkerJob, WorkerJobFailed, type JobWorker, type WorkerJob } from './workerJob';

/** A worker that answers what `answer` gives for the message posted, or never. */
function fakeWorker(answer?: (message: unknown) => unknown) {
  const worker = {
    onmessage: null,
    onerror: null,
    posted: [] as unknown[],
    terminated: 0,
    postMessage(message: unknown) {
      worker.posted.push(message);
      if (answer) queueMicrotask(() => worker.onmessage?.({ data: answer(message) } as MessageEvent));
    },
    terminate() {
      worker.terminated += 1;
    },
  } as JobWorker<unknown> & { posted: unknown[]; terminated: number };
  return worker;
}

const bytes = new Uint8Array([1, 2, 3]);
const job = (worker: JobWorker<unknown>, more: Partial<WorkerJob<unknown>> = {}): WorkerJob<unknown> => ({
  start: () => worker,
  bytes,
  timeLimitMs: 5000,
  lateMessage: 'too slow',
  unwantedMessage: 'not wanted',
  ...more,
});
const size = (pieces: ArrayBuffer[]) => pieces.reduce((sum, piece) => sum + piece.byteLength, 0);

describe('a job in a worker', () => {
  it('answers the first reply and ends the worker; the bytes given stay whole', async () => {
    const worker = fakeWorker((message) => size(message as ArrayBuffer[]));
    await expect(runWorkerJob(job(worker))).resolves.toBe(3);
    expect([worker.terminated, bytes.length]).toEqual([1, 3]);
  });

  it('posts the pieces within the message the caller makes', async () => {
    const worker = fakeWorker((message) => message);
    const reply = await runWorkerJob(job(worker, { message: (pieces) => ({ pieces, kind: 'tiff' }) }));
    expect(reply).toMatchObject({ kind: 'tiff' });
    expect(size((reply as { pieces: ArrayBuffer[] }).pieces)).toBe(3);
  });

  it.each([
    ['cannot start', () => job(fakeWorker(), { start: () => { throw new Error('this web view runs no workers'); } }), 'unstarted', /runs no workers/],
    ['fails', () => {
      const worker = fakeWorker();
      worker.postMessage = () => queueMicrotask(() => worker.onerror?.({ message: 'out of memory' } as ErrorEvent));
      return job(worker);
    }, 'crashed', /out of memory/],
  ])('fails when the worker %s', async (_case, make, end, reason) => {
    const failure = await runWorkerJob(make()).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(WorkerJobFailed);
    expect((failure as WorkerJobFailed).end).toBe(end);
    expect((failure as Error).message).toMatch(reason);
  });

  it('ends a worker that passes its time limit', async () => {
    vi.useFakeTimers();
    try {
      const worker = fakeWorker();
      const outcome = expect(runWorkerJob(job(worker))).rejects.toMatchObject({ end: 'late', message: 'too slow' });
      await vi.advanceTimersByTimeAsync(4999);
      expect(worker.terminated).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      await outcome;
      expect(worker.terminated).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends the worker when the reply is no longer wanted, and starts none when it never was', async () => {
    const worker = fakeWorker();
    const stop = new AbortController();
    const running = runWorkerJob(job(worker, { signal: stop.signal }));
    stop.abort();
    await expect(running).rejects.toMatchObject({ end: 'unwanted', message: 'not wanted' });
    expect(worker.terminated).toBe(1);
    const start = vi.fn(() => fakeWorker());
    await expect(runWorkerJob(job(worker, { start, signal: stop.signal }))).rejects.toMatchObject({ end: 'unwanted' });
    expect(start).not.toHaveBeenCalled();
  });
});
