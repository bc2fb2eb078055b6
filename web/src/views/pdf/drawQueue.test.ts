import { describe, expect, it } from 'vitest';
import { DrawQueue } from './drawQueue';

/** A job whose drawing the test finishes by hand; `log` records starts and ends in order. */
function job(name: string, distance: number, log: string[]) {
  let finish: (ok: boolean) => void = () => undefined;
  const entry = {
    distance: () => distance,
    run: () =>
      new Promise<void>((resolve, reject) => {
        log.push(`start ${name}`);
        finish = (ok) => {
          log.push(`end ${name}`);
          if (ok) resolve();
          else reject(new Error('cancelled'));
        };
      }),
    finish: (ok = true) => finish(ok),
  };
  return entry;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('drawing queue', () => {
  it('draws one page at a time, the one nearest the middle of the view first', async () => {
    const log: string[] = [];
    const queue = new DrawQueue();
    const far = job('far', 900, log);
    const near = job('near', 10, log);
    const middle = job('middle', 300, log);
    queue.add(far);
    queue.add(near);
    queue.add(middle);
    await settle();
    expect(log).toEqual(['start near']);
    near.finish();
    await settle();
    middle.finish();
    await settle();
    far.finish();
    await settle();
    expect(log).toEqual(['start near', 'end near', 'start middle', 'end middle', 'start far', 'end far']);
  });

  it('never starts a page taken out before its turn, and goes on after a cancelled drawing', async () => {
    const log: string[] = [];
    const queue = new DrawQueue();
    const first = job('first', 0, log);
    const gone = job('gone', 1, log);
    const last = job('last', 2, log);
    queue.add(first);
    const takeOut = queue.add(gone);
    queue.add(last);
    await settle();
    takeOut();
    first.finish(false);
    await settle();
    last.finish();
    await settle();
    expect(log).toEqual(['start first', 'end first', 'start last', 'end last']);
  });

  it('keeps the pages of two views apart: each queue draws one of its own at a time', async () => {
    const log: string[] = [];
    const [one, two] = [new DrawQueue(), new DrawQueue()];
    const a = job('a', 5, log);
    const b = job('b', 0, log);
    one.add(a);
    two.add(b);
    await settle();
    expect(log.sort()).toEqual(['start a', 'start b']);
  });
});
