// @vitest-environment node
// A page that sends whatever it likes, against the host's real call path and bridges:
// every hostile request is answered with its clear error, nothing crashes or hangs, and
// the host neither keeps handles nor grows over thousands of rounds.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startBridgeHarness, WINDOWS_HARNESS, type BridgeHarness } from '../test/bridgeHarness';

const DB = 'sqlite:tazu.db';
const ENDLESS = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c';
const BUSY = 'database busy: no connection became free within 5 seconds';

let harness: BridgeHarness;

beforeEach(async () => {
  harness = await startBridgeHarness({ install: false });
  await harness.call('plugin:sql|load', { db: DB });
});

afterEach(async () => {
  await harness.stop();
});

const nested = (levels: number, open: string, inner: string, close: string) =>
  open.repeat(levels) + inner + close.repeat(levels);

interface HostileCase {
  name: string;
  send: (h: BridgeHarness) => Promise<unknown>;
  error: string;
}

const sql = (command: 'select' | 'execute', query: string, values: unknown[] = []) => (h: BridgeHarness) =>
  h.call(`plugin:sql|${command}`, { db: DB, query, values });

/** The hostile requests; `levels` sets how deep the nested bodies go. */
function hostileCases(outside: string, levels: number): HostileCase[] {
  const refusedFunction = (name: string) =>
    `error returned from database: (code: 1) not authorized to use function: ${name}`;
  return [
    {
      name: 'a tokenizer address read out',
      send: sql('select', "select fts3_tokenizer('simple') AS p"),
      error: refusedFunction('fts3_tokenizer'),
    },
    {
      name: 'a tokenizer address planted',
      send: sql('select', "select fts3_tokenizer('evil', x'4141414141414141')"),
      error: refusedFunction('fts3_tokenizer'),
    },
    {
      name: 'a tokenizer address planted as bound text',
      send: sql('select', 'select fts3_tokenizer($1, $2)', ['evil', 'AAAAAAAA']),
      error: refusedFunction('fts3_tokenizer'),
    },
    {
      name: 'a table that would call the planted address',
      send: sql('execute', 'create virtual table t using fts3(tokenize=evil)'),
      error: 'error returned from database: (code: 1) unknown tokenizer: evil',
    },
    {
      name: 'a library loaded',
      send: sql('select', 'select load_extension($1)', [join(outside, 'lib.so')]),
      error: refusedFunction('load_extension'),
    },
    {
      name: 'a database attached by path',
      send: sql('execute', `ATTACH '${join(outside, 'a.db')}' AS x`),
      error: 'error returned from database: (code: 23) not authorized',
    },
    {
      name: 'a database attached by file URI',
      send: sql('execute', 'ATTACH $1 AS x', [`file:${join(outside, 'b.db')}?mode=rwc`]),
      error: 'error returned from database: (code: 23) not authorized',
    },
    {
      name: 'a copy vacuumed into another file',
      send: sql('execute', `VACUUM INTO '${join(outside, 'copy.db')}'`),
      error: 'error returned from database: (code: 23) authorization denied',
    },
    {
      name: 'schema trust turned back on',
      send: sql('execute', 'PRAGMA trusted_schema = 1'),
      error: 'error returned from database: (code: 23) not authorized',
    },
    {
      name: 'the process-wide folder of temporary files moved',
      send: sql('execute', `PRAGMA temp_store_directory = '${outside}'`),
      error: 'error returned from database: (code: 23) not authorized',
    },
    {
      name: 'the process-wide folder of data files moved',
      send: sql('execute', `PRAGMA data_store_directory = '${outside}'`),
      error: 'error returned from database: (code: 23) not authorized',
    },
    {
      name: 'a value larger than any reply',
      send: sql('select', 'select zeroblob(1000000000) as b'),
      error: 'error returned from database: (code: 18) string or blob too big',
    },
    {
      name: 'a NUL in the statement',
      send: sql('select', 'select 1 as a\u0000'),
      error: 'invalid args for command select: query must not contain a NUL character',
    },
    {
      name: 'values nested deeply',
      send: (h) =>
        h.callWithBody(
          'plugin:sql|select',
          `{"db":"${DB}","query":"select $1","values":${nested(levels, '[', '', ']')}}`,
        ),
      error: 'invalid args for command select: the payload nests deeper than 64 levels',
    },
    {
      name: 'dialog options nested deeply',
      send: (h) => h.callWithBody('plugin:dialog|open', `{"options":${nested(levels, '{"a":', '1', '}')}}`),
      error: 'invalid args for command open: the payload nests deeper than 64 levels',
    },
  ];
}

async function answer(send: Promise<unknown>): Promise<string> {
  try {
    return `<ok: ${JSON.stringify(await send)}>`;
  } catch (error) {
    return (error as Error).message;
  }
}

/** The harness's open file handles and resident memory (kB). */
function usage(pid: number): { handles: number; rssKb: number } {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    handles: readdirSync(`/proc/${pid}/fd`).length,
    rssKb: Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN),
  };
}

describe('hostile requests against the real bridges', () => {
  it('answers each with its clear error and stays alive', async () => {
    const outside = join(harness.home, 'outside');
    mkdirSync(outside);
    for (const c of hostileCases(outside, 100_000)) {
      expect(await answer(c.send(harness)), c.name).toBe(c.error);
    }
    expect(readdirSync(outside)).toEqual([]);
    expect(await harness.call('plugin:app|version')).toBe('0.1.2');
    expect(await harness.call('plugin:sql|select', { db: DB, query: 'select 1 as a', values: [] })).toEqual([
      { a: 1 },
    ]);
  });

  it('refuses a reply past its limit before converting its values', { timeout: 60_000 }, async () => {
    // 10^8 bytes as JSON values took the host to 3.6 GB before this refusal.
    expect(await answer(harness.call('plugin:sql|select', { db: DB, query: 'select zeroblob(100000000) as b' }))).toBe(
      'the result of select is larger than 256 MiB',
    );
    expect(await harness.call('plugin:sql|select', { db: DB, query: "select x'00ff' as b" })).toEqual([{ b: [0, 255] }]);
  });

  // Counts the harness's descriptors and memory in /proc: under Wine (the Windows harness) they are Wine's own.
  it.skipIf(WINDOWS_HARNESS)('keeps no handles and does not grow over thousands of rounds', { timeout: 120_000 }, async () => {
    const outside = join(harness.home, 'outside');
    mkdirSync(outside);
    const cases = hostileCases(outside, 2_000);
    const round = async () => {
      const answers = await Promise.all(cases.map((c) => answer(c.send(harness))));
      answers.forEach((text, i) => expect(text, cases[i].name).toBe(cases[i].error));
    };
    for (let i = 0; i < 300; i += 1) await round();
    const before = usage(harness.pid);
    for (let i = 0; i < 3_000; i += 1) await round();
    const after = usage(harness.pid);
    console.log(`hostile rounds: handles ${before.handles} -> ${after.handles}, RSS ${before.rssKb} -> ${after.rssKb} kB`);
    expect(after.handles).toBe(before.handles);
    expect(after.rssKb - before.rssKb).toBeLessThan(8 * 1024);
    expect(await harness.call('plugin:app|version')).toBe('0.1.2');
  });

  it('lets endless statements starve nothing and wait for nothing for ever', { timeout: 60_000 }, async () => {
    const endless = Array.from({ length: 4 }, () =>
      answer(harness.call('plugin:sql|select', { db: DB, query: ENDLESS, values: [] })),
    );
    // Once every connection is taken (a probe comes back busy), a few more calls are answered as
    // busy, not left waiting.
    for (let probe = 0; probe < 10; probe += 1) {
      const reply = await answer(harness.call('plugin:sql|select', { db: DB, query: 'select 1', values: [] }));
      if (reply === BUSY) break;
    }
    const waiting = Array.from({ length: 6 }, () =>
      answer(harness.call('plugin:sql|select', { db: DB, query: 'select 1', values: [] })),
    );
    // Meanwhile other services answer at once.
    expect(await harness.call('plugin:app|version')).toBe('0.1.2');
    const chosen = join(harness.home, 'chosen.txt');
    writeFileSync(chosen, 'x');
    await expect(harness.call('plugin:fs|exists', { path: chosen })).rejects.toThrow(`forbidden path: ${chosen}`);
    expect(await Promise.all(waiting)).toEqual(Array(6).fill(BUSY));
    // Closing the database interrupts its statements soon after.
    expect(await harness.call('plugin:sql|close', { db: DB })).toBe(true);
    expect(await Promise.all(endless)).toEqual(Array(4).fill('error returned from database: (code: 9) interrupted'));
  });

  it('ends at once when stopped with endless statements running', { timeout: 60_000 }, async () => {
    const endless = Array.from({ length: 4 }, () =>
      harness.call('plugin:sql|select', { db: DB, query: ENDLESS, values: [] }),
    );
    const settling = Promise.allSettled(endless);
    await harness.call('plugin:app|version');
    await harness.stop();
    const settled = await settling;
    expect(settled.map((s) => s.status)).toEqual(Array(4).fill('rejected'));
  });

  it('makes an existing empty database file a WAL database', async () => {
    const folder = join(harness.configHome, 'com.tazu.app');
    writeFileSync(join(folder, 'empty.db'), '');
    await harness.call('plugin:sql|load', { db: 'sqlite:empty.db' });
    expect(
      await harness.call('plugin:sql|select', { db: 'sqlite:empty.db', query: 'PRAGMA journal_mode', values: [] }),
    ).toEqual([{ journal_mode: 'wal' }]);
  });
});
