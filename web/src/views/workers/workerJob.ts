import { copyInPieces } from './bytePieces';

/** The part of a worker a job uses. */
export interface JobWorker<Reply> {
  onmessage: ((event: MessageEvent<Reply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: never, transfer: Transferable[]): void;
  terminate(): void;
}

/** How a job ended without a reply. */
export type JobEnd = 'unstarted' | 'crashed' | 'late' | 'unwanted';

/** A job that ended without a reply: its worker could not start, failed, took too long, or was called off. */
export class WorkerJobFailed extends Error {
  override name = 'WorkerJobFailed';
  constructor(
    readonly end: JobEnd,
    message: string,
  ) {
    super(message);
  }
}

export interface WorkerJob<Reply> {
  start: () => JobWorker<Reply>;
  /** The file the job is about: a copy goes to the worker, moved in pieces; these stay as they are. */
  bytes: Uint8Array;
  /** What is posted with the pieces; the pieces alone when not given. */
  message?: (pieces: ArrayBuffer[]) => unknown;
  /** How long the worker may take before it is ended and the job fails. */
  timeLimitMs: number;
  /** Ends the worker and fails the job when the caller no longer needs the reply. */
  signal?: AbortSignal;
  /** The failures' messages for a job past its time, and for one called off. */
  lateMessage: string;
  unwantedMessage: string;
}

/**
 * Runs one job in a worker of its own: the file goes over in pieces (the page answers input
 * between them), the first reply is the job's answer, and the worker is ended whatever way
 * the job ends. Fails with WorkerJobFailed when there is no reply.
 */
export function runWorkerJob<Reply>(job: WorkerJob<Reply>): Promise<Reply> {
  const { signal, timeLimitMs } = job;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new WorkerJobFailed('unwanted', job.unwantedMessage));
    let worker: JobWorker<Reply>;
    try {
      worker = job.start();
    } catch (error) {
      return reject(new WorkerJobFailed('unstarted', error instanceof Error ? error.message : String(error)));
    }
    let over = false;
    const finish = (outcome: () => void) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      outcome();
    };
    const onAbort = () => finish(() => reject(new WorkerJobFailed('unwanted', job.unwantedMessage)));
    const timer = setTimeout(() => finish(() => reject(new WorkerJobFailed('late', job.lateMessage))), timeLimitMs);
    signal?.addEventListener('abort', onAbort);
    worker.onmessage = (event) => finish(() => resolve(event.data));
    worker.onerror = (event) => finish(() => reject(new WorkerJobFailed('crashed', event.message || 'the worker failed')));
    void copyInPieces(job.bytes, () => !over).then((pieces) => {
      if (!pieces || over) return;
      const message = job.message ? job.message(pieces) : pieces;
      worker.postMessage(message as never, pieces);
    });
  });
}
