// @vitest-environment node
/**
 * The file-system and dialog bridges as a hostile page meets them, through the real call
 * path of the headless harness: each request is refused with its own clear text, nothing
 * outside what the user chose is touched, and the host holds no more files after a few
 * thousand abandoned handles than before.
 */
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  truncateSync,
  unlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startBridgeHarness, WINDOWS_HARNESS, type BridgeHarness } from '../test/bridgeHarness';

let harness: BridgeHarness;

beforeEach(async () => {
  harness = await startBridgeHarness({ install: false });
});

afterEach(async () => {
  await harness.stop();
});

/** The text a call fails with; a call that succeeds fails the test. */
async function errorOf(call: Promise<unknown>): Promise<string> {
  try {
    const value = await call;
    return `<answered ${JSON.stringify(value)}>`;
  } catch (error) {
    return (error as Error).message;
  }
}

function openFiles(pid: number): number {
  return readdirSync(`/proc/${pid}/fd`).length;
}

function residentKiB(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN);
}

const bytes = (text: string) => new TextEncoder().encode(text);

interface HostileCase {
  what: string;
  command: string;
  args?: Record<string, unknown>;
  /** A raw body with these headers instead of args. */
  raw?: { body: string; headers: Record<string, string> };
  error: string;
}

const readCase = (what: string, path: string, error: string): HostileCase => ({
  what,
  command: 'plugin:fs|read_file',
  args: { path },
  error,
});

const writeCase = (what: string, path: string, error: string): HostileCase => ({
  what,
  command: 'plugin:fs|write_file',
  raw: { body: 'replaced', headers: { path: encodeURIComponent(path) } },
  error,
});

/** Sends each case and expects its own refusal. */
async function expectRefused(cases: HostileCase[]): Promise<void> {
  for (const c of cases) {
    const call = c.raw
      ? harness.call(c.command, bytes(c.raw.body), { headers: c.raw.headers })
      : harness.call(c.command, c.args ?? {});
    expect(await errorOf(call), c.what).toBe(c.error);
  }
}

describe('hostile requests to the file-system and dialog bridges', () => {
  it('refuses each with its clear text and touches nothing outside the choice', async () => {
    const home = harness.home;
    const docs = join(home, 'docs');
    const box = join(home, 'box');
    const outside = join(home, 'outside');
    for (const folder of [docs, box, join(outside, 'inner')]) mkdirSync(folder, { recursive: true });
    const chosen = join(docs, 'a.pdf');
    const secret = join(outside, 'secret.txt');
    writeFileSync(chosen, 'chosen');
    writeFileSync(secret, 'secret');
    writeFileSync(join(outside, 'a.pdf'), 'another file of that name');
    symlinkSync(join(outside, 'inner'), join(docs, 'link'));
    symlinkSync(secret, join(box, 'to-secret.txt'));
    symlinkSync(outside, join(box, 'to-outside'));

    await harness.queueOpen([chosen]);
    expect(await harness.call('plugin:dialog|open', { options: {} })).toBe(chosen);
    await harness.queueOpen([box]);
    expect(await harness.call('plugin:dialog|open', { options: { directory: true, recursive: true } })).toBe(box);

    const forbidden = (path: string) => `forbidden path: ${path}`;
    const read = (what: string, path: string) => readCase(what, path, forbidden(path));
    const write = (what: string, path: string) => writeCase(what, path, forbidden(path));
    const cases: HostileCase[] = [
      // A chosen file is admitted by its exact text.
      read('a trailing separator', `${chosen}/`),
      read('a trailing dot', `${chosen}/.`),
      read('a doubled separator', `${home}//docs/a.pdf`),
      read('a dot folder', `${home}/docs/./a.pdf`),
      read('a link and ".." that the system resolves elsewhere', `${home}/docs/link/../a.pdf`),
      write('a write through a link and ".."', `${home}/docs/link/../a.pdf`),
      read('a path the user never chose', secret),
      // A chosen folder admits only what really lies inside it.
      read('a link to a file outside a chosen folder', join(box, 'to-secret.txt')),
      write('a write through a link to a file outside', join(box, 'to-secret.txt')),
      read('a link to a folder outside', join(box, 'to-outside', 'secret.txt')),
      write('a new file through a link to a folder outside', join(box, 'to-outside', 'made.txt')),
      read('".." out of a chosen folder', `${box}/../outside/secret.txt`),
      // The save dialog's filter cannot change which file is admitted.
      {
        what: 'a filter extension that leaves the folder',
        command: 'plugin:dialog|save',
        args: { options: { filters: [{ name: 'Notes', extensions: ['md/../../secret.txt'] }] } },
        error: 'invalid args for command save: a filter extension must be a plain name, not "md/../../secret.txt"',
      },
      {
        what: 'a filter extension with a NUL',
        command: 'plugin:dialog|save',
        args: { options: { filters: [{ name: 'Notes', extensions: ['md\u0000x'] }] } },
        error: 'invalid args for command save: a filter extension must be a plain name, not "md\\u0000x"',
      },
      // Handles: close is there, and checks what it is given.
      {
        what: 'closing a resource that was never opened',
        command: 'plugin:resources|close',
        args: { rid: 4000000000 },
        error: 'resource 4000000000 not found',
      },
      {
        what: 'closing something that is no resource id',
        command: 'plugin:resources|close',
        args: { rid: 'all' },
        error: 'invalid args for command close: rid must be a resource id',
      },
    ];
    await expectRefused(cases);

    expect(readFileSync(secret, 'utf8')).toBe('secret');
    expect(readFileSync(chosen, 'utf8')).toBe('chosen');
    expect(readdirSync(outside).sort()).toEqual(['a.pdf', 'inner', 'secret.txt']);
    // The save dialog was never shown for a refused filter, and the harness is alive.
    expect((await harness.dialogRequests()).map((r) => r.dialog)).toEqual(['open', 'open']);
    expect(await harness.call('plugin:app|version')).toBe('0.1.2');
    expect(new TextDecoder().decode((await harness.call('plugin:fs|read_file', { path: chosen })) as Uint8Array)).toBe(
      'chosen',
    );
  });

  it('reads and writes only regular files within the limit, and only the files that were chosen', async () => {
    const home = harness.home;
    const docs = join(home, 'docs');
    const outside = join(home, 'outside');
    for (const folder of [docs, outside]) mkdirSync(folder, { recursive: true });
    const secret = join(outside, 'secret.txt');
    writeFileSync(secret, 'secret');
    // A FIFO would keep open() waiting for a writer, /dev/zero would be read until memory
    // runs out, and a sparse 2 GB file would be read whole.
    const fifo = join(docs, 'fifo.pdf');
    execFileSync('mkfifo', [fifo]);
    const zero = join(docs, 'paper.pdf');
    symlinkSync('/dev/zero', zero);
    const sparse = join(docs, 'sparse.pdf');
    writeFileSync(sparse, '');
    truncateSync(sparse, 2 * 1024 ** 3);
    // Chosen while they are ordinary files, then swapped for links to a file outside.
    const opened = join(docs, 'opened.pdf');
    writeFileSync(opened, 'opened');
    const saved = join(docs, 'saved.pdf');

    await harness.queueOpen([fifo, zero, sparse, opened]);
    await harness.call('plugin:dialog|open', { options: { multiple: true } });
    await harness.queueSave(saved);
    await harness.call('plugin:dialog|save', { options: {} });
    const nullDevice = join(docs, 'null.pdf');
    symlinkSync('/dev/null', nullDevice);
    await harness.queueSave(nullDevice);
    await harness.call('plugin:dialog|save', { options: {} });
    rmSync(opened);
    symlinkSync(secret, opened);
    symlinkSync(secret, saved);

    const read = readCase;
    const write = writeCase;
    // Windows has no FIFOs or device nodes among its files: under Wine (the Windows
    // harness) they look like files that cannot be replaced.
    const notReplaced = (path: string) =>
      WINDOWS_HARNESS
        ? `failed to write bytes to file at path: ${path} with error: Permission denied`
        : `not a regular file: ${path}`;
    const cases: HostileCase[] = [
      read('a FIFO', fifo, `not a regular file: ${fifo}`),
      read('a link to /dev/zero', zero, `not a regular file: ${zero}`),
      read('a sparse 2 GB file', sparse, `file too large: ${sparse} holds 2048 MiB; files up to 256 MiB can be read`),
      write('onto a FIFO', fifo, notReplaced(fifo)),
      write('onto a link to a device', nullDevice, notReplaced(nullDevice)),
      read('an opened file swapped for a link', opened, `forbidden path: ${opened}`),
      write('onto an opened file swapped for a link', opened, `forbidden path: ${opened}`),
      write('onto a save target swapped for a link', saved, `forbidden path: ${saved}`),
    ];
    await expectRefused(cases);
    expect(readFileSync(secret, 'utf8')).toBe('secret');
    expect(lstatSync(fifo).isFIFO()).toBe(true);
    expect(statSync('/dev/null').isCharacterDevice()).toBe(true);
    expect(await harness.call('plugin:app|version')).toBe('0.1.2');
  });

  // The Windows side checks that an open file is where its path says by the handle's final
  // path. Wine tells that path by walking the path again after the open, so under Wine a
  // swap back in between hides the link; Windows tells it from the open file itself.
  it.skipIf(WINDOWS_HARNESS)('never reads or writes through a folder swapped for a link after the scope check', async () => {
    const home = harness.home;
    const folder = join(home, 'docs', 'papers');
    const aside = join(home, 'docs', 'papers.aside');
    const other = join(home, 'other', 'papers');
    for (const made of [folder, other]) mkdirSync(made, { recursive: true });
    writeFileSync(join(folder, 'paper.pdf'), 'mine');
    writeFileSync(join(other, 'paper.pdf'), 'other');
    const chosen = join(folder, 'paper.pdf');
    const saved = join(folder, 'export.pdf');
    await harness.queueOpen([chosen]);
    await harness.call('plugin:dialog|open', { options: {} });
    await harness.queueSave(saved);
    await harness.call('plugin:dialog|save', { options: {} });

    // Another process moves the folder aside, puts a link to the other folder in its
    // place, and moves it back, over and over.
    const swapper = spawn(
      process.execPath,
      [
        '-e',
        `const fs = require('node:fs');
         const [folder, aside, other] = process.argv.slice(1);
         for (;;) {
           try { fs.renameSync(folder, aside); fs.symlinkSync(other, folder); fs.unlinkSync(folder); fs.renameSync(aside, folder); } catch {}
         }`,
        folder,
        aside,
        other,
      ],
      { stdio: 'ignore' },
    );
    const counts = { mine: 0, elsewhere: 0, refused: 0 };
    try {
      const until = Date.now() + 3000;
      for (let round = 0; round < 3000 && Date.now() < until; round++) {
        try {
          const body = new TextDecoder().decode((await harness.call('plugin:fs|read_file', { path: chosen })) as Uint8Array);
          counts[body === 'mine' ? 'mine' : 'elsewhere'] += 1;
        } catch {
          counts.refused += 1;
        }
        if (round % 4 === 0) {
          await harness
            .call('plugin:fs|write_file', bytes('written'), { headers: { path: encodeURIComponent(saved) } })
            .catch(() => undefined);
        }
      }
    } finally {
      swapper.kill('SIGKILL');
      await new Promise((done) => swapper.once('exit', done));
      if (lstatSync(folder, { throwIfNoEntry: false })?.isSymbolicLink()) unlinkSync(folder);
      if (existsSync(aside)) renameSync(aside, folder);
    }
    expect(counts.elsewhere, JSON.stringify(counts)).toBe(0);
    expect(readdirSync(other)).toEqual(['paper.pdf']);
    expect(readFileSync(join(other, 'paper.pdf'), 'utf8')).toBe('other');
    // The race was run: some reads got through, some were refused.
    expect(counts.mine, JSON.stringify(counts)).toBeGreaterThan(0);
    expect(counts.refused, JSON.stringify(counts)).toBeGreaterThan(0);
  });

  // Counts the harness's descriptors in /proc: under Wine (the Windows harness) they are Wine's own.
  it.skipIf(WINDOWS_HARNESS)('holds no more files after thousands of abandoned handles, reloads and a full page', async () => {
    const file = join(harness.home, 'lines.txt');
    writeFileSync(file, 'one\ntwo\nthree\n');
    await harness.queueOpen([file]);
    await harness.call('plugin:dialog|open', { options: {} });
    const path = { path: file };

    const abandon = async (count: number) => {
      await Promise.all(
        Array.from({ length: count }, (_, i) =>
          harness.call(i % 2 === 0 ? 'plugin:fs|open' : 'plugin:fs|read_text_file_lines', path),
        ),
      );
    };

    // Warm up, then note what the host holds.
    await abandon(100);
    await harness.pageGone();
    const files = openFiles(harness.pid);
    const memory = residentKiB(harness.pid);

    let refused = 0;
    for (let round = 0; round < 30; round++) {
      // Past the cap the page is told so, clearly; it can release by id.
      const ids = (await Promise.all(Array.from({ length: 100 }, () => harness.call('plugin:fs|open', path)))) as number[];
      const over = await Promise.allSettled(Array.from({ length: 40 }, () => harness.call('plugin:fs|open', path)));
      for (const result of over) {
        if (result.status === 'rejected') {
          refused += 1;
          expect((result.reason as Error).message).toBe(
            'too many open resources: a page may hold 128 at once; release one with plugin:resources|close',
          );
        }
      }
      await Promise.all(ids.slice(0, 50).map((rid) => harness.call('plugin:resources|close', { rid })));
      await abandon(40);
      // A reader read to its end holds nothing.
      const reader = await harness.call('plugin:fs|read_text_file_lines', path);
      for (let line = 0; line < 4; line++) await harness.call('plugin:fs|read_text_file_lines_next', { rid: reader });
      // The page reloads: whatever it still held goes.
      await harness.pageGone();
    }

    expect(refused).toBe(30 * 12);
    expect(await harness.heldResources()).toBe(0);
    expect(openFiles(harness.pid)).toBe(files);
    // Leaking a handle per round would show as megabytes here; this allows ordinary noise.
    expect(residentKiB(harness.pid) - memory).toBeLessThan(4096);
    // Files and databases still open.
    expect(await harness.call('plugin:fs|read_text_file', path)).toBe('one\ntwo\nthree\n');
    expect(await harness.call('plugin:sql|load', { db: 'sqlite:tazu.db' })).toBe('sqlite:tazu.db');
  });
});
