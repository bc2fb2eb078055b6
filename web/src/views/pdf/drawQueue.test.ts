import { describe, expect, it } from 'vitest';
import { DrawQueue } from './drawQueue';

/** A job whose drawing the test finishes by hand; `log` records starts and ends in order. */
function job(name: string, index: number, log: string[]) {
  let finish: (ok: boolean) => void = () => undefined;
  const entry = {
    index,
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

/** The view's middle is on page 10; the distance is counted in pages. */
const nearMiddle = (index: number) => Math.abs(index - 10);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('drawing queue', () => {
  it('draws one page at a time, the one nearest the middle of the view first', async () => {
    const log: string[] = [];
    const queue = new DrawQueue(nearMiddle);
    const far = job('far', 40, log);
    const near = job('near', 11, log);
    const middle = job('middle', 2, log);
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
    const queue = new DrawQueue(nearMiddle);
    const first = job('first', 10, log);
    const gone = job('gone', 11, log);
    const last = job('last', 12, log);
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
    const [one, two] = [new DrawQueue(nearMiddle), new DrawQueue(nearMiddle)];
    const a = job('a', 15, log);
    const b = job('b', 10, log);
    one.add(a);
    two.add(b);
    await settle();
    expect(log.sort()).toEqual(['start a', 'start b']);
  });
});
