// @vitest-environment node
// The store against the host's real SQL bridge and a real SQLite file.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InvokeArgs, Transport } from '../bridge/invoke';
import { startBridgeHarness, type BridgeHarness } from '../test/bridgeHarness';
import type { Annotation } from './model';

type Store = typeof import('./store');

let harness: BridgeHarness;
let calls: { command: string; query?: string }[];

/** A fresh page: new store and bridge modules, with calls going to the harness and recorded. */
async function loadPage(transport: Transport = harness.transport): Promise<Store> {
  vi.resetModules();
  const invoke = await import('../bridge/invoke');
  invoke.setTransport((command, args, options) => {
    const query = args instanceof Uint8Array ? undefined : ((args as Record<string, unknown>).query as string);
    calls.push({ command, query });
    return transport(command, args, options);
  });
  return import('./store');
}

/** Runs SQL on the database file directly, as an older version of the program would have. */
async function sql(query: string, values: unknown[] = []): Promise<unknown> {
  await harness.call('plugin:sql|load', { db: 'sqlite:tazu.db' });
  const command = /^\s*(SELECT|PRAGMA)/i.test(query) ? 'plugin:sql|select' : 'plugin:sql|execute';
  return harness.call(command, { db: 'sqlite:tazu.db', query, values } as InvokeArgs);
}

function mark(overrides: Partial<Annotation> = {}): Annotation {
  return {
    id: '5b1f3c1e-8d0a-4c7e-9f00-000000000001',
    filePath: '/home/ada/papers/On Computable Numbers.pdf',
    page: 2,
    type: 'highlight',
    color: '#E8A547',
    note: '',
    opacity: 0.5,
    rects: [{ x: 0.1, y: 0.2, width: 0.3, height: 0.02 }],
    selectedText: 'computable numbers',
    createdAt: '2026-12-17T09:00:00.000Z',
    updatedAt: '2026-12-17T09:00:00.000Z',
    ...overrides,
  };
}

const OLD_TABLE = `CREATE TABLE annotations (
  id TEXT PRIMARY KEY, filePath TEXT NOT NULL, page INTEGER NOT NULL,
  type TEXT NOT NULL DEFAULT 'highlight', color TEXT NOT NULL DEFAULT '#E8A547', note TEXT NOT NULL DEFAULT '',
  rects TEXT, selectedText TEXT, region TEXT, stroke TEXT, createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL)`;

const FILE = '/docs/old.pdf';
const STROKE = '{"points":[{"x":0.1,"y":0.1},{"x":0.2,"y":0.2}],"width":0.0028}';
const RECTS = '[{"x":0.1,"y":0.1,"width":0.2,"height":0.02}]';

async function makeOldDatabase(): Promise<void> {
  await sql(OLD_TABLE);
  const rows: [string, string, string | null, string | null, string | null, string][] = [
    // id, type, rects, stroke, selectedText, createdAt
    ['paint-ink', 'paint', null, STROKE, null, '2024-01-01T00:00:01.000Z'],
    ['highlight-ink', 'highlight', null, STROKE, null, '2024-01-01T00:00:02.000Z'],
    ['text', 'highlight', RECTS, null, 'old words', '2024-01-01T00:00:03.000Z'],
    ['paint-bare', 'paint', null, null, null, '2024-01-01T00:00:04.000Z'],
    ['empty-stroke', 'highlight', RECTS, '', 'more words', '2024-01-01T00:00:05.000Z'],
  ];
  for (const [id, type, rects, stroke, selectedText, createdAt] of rows) {
    await sql(
      'INSERT INTO annotations (id, filePath, page, type, rects, stroke, selectedText, createdAt, updatedAt) VALUES ($1, $2, 1, $3, $4, $5, $6, $7, $7)',
      [id, FILE, type, rects, stroke, selectedText, createdAt],
    );
  }
  await sql(
    "INSERT INTO annotations (id, filePath, page, type, region, createdAt, updatedAt) VALUES ('box', $1, 1, 'region', '{\"x\":0.1,\"y\":0.1,\"width\":0.5,\"height\":0.5}', 'a', 'a')",
    [FILE],
  );
}

beforeEach(async () => {
  calls = [];
  harness = await startBridgeHarness();
});

afterEach(async () => {
  await harness.stop();
});

describe('opening the database', () => {
  it('creates the folder, the file and the table on first use', async () => {
    const folder = join(harness.configHome, 'com.tazu.app');
    expect(existsSync(folder)).toBe(false);
    const store = await loadPage();

    expect(await store.listAnnotations('/any/file.pdf')).toEqual([]);

    expect(existsSync(join(folder, 'tazu.db'))).toBe(true);
    const columns = (await sql('PRAGMA table_info(annotations)')) as { name: string; type: string }[];
    expect(columns.map((c) => c.name)).toEqual([
      'id', 'filePath', 'page', 'type', 'color', 'note', 'rects', 'selectedText', 'region', 'stroke',
      'createdAt', 'updatedAt', 'opacity',
    ]);
    expect(columns.at(-1)?.type).toBe('REAL');
    const index = await sql("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'idx_annotations_file'");
    expect(index).toHaveLength(1);
    expect(await sql('PRAGMA journal_mode')).toEqual([{ journal_mode: 'wal' }]);
  });

  it('brings an old database up to date and reads its rows back with default opacities', async () => {
    await makeOldDatabase();
    const store = await loadPage();

    const listed = await store.listAnnotations(FILE);

    expect(listed.map((a) => [a.id, a.type, a.opacity])).toEqual([
      ['paint-ink', 'draw', 0.92],
      ['highlight-ink', 'draw', 0.92],
      ['text', 'highlight', 0.5],
      ['paint-bare', 'highlight', 0.5],
      ['empty-stroke', 'highlight', 0.5],
      ['box', 'region', 1],
    ]);
    expect(listed[0].stroke).toEqual({ points: [{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2 }], width: 0.0028 });
    expect(listed[2]).toMatchObject({ rects: [{ x: 0.1, y: 0.1, width: 0.2, height: 0.02 }], selectedText: 'old words' });
    expect(listed[4]).not.toHaveProperty('stroke');
    // The old "paint" row without geometry is kept: its note may be all the user has.
    expect(listed[3]).not.toHaveProperty('rects');
  });

  it('leaves text highlights and the added column alone over many starts', async () => {
    await makeOldDatabase();
    const first = await (await loadPage()).listAnnotations(FILE);
    for (let start = 0; start < 3; start++) {
      calls = [];
      expect(await (await loadPage()).listAnnotations(FILE)).toEqual(first);
      expect(calls.some((c) => c.query?.startsWith('ALTER TABLE'))).toBe(false);
    }
    const columns = (await sql('PRAGMA table_info(annotations)')) as { name: string }[];
    expect(columns.filter((c) => c.name === 'opacity')).toHaveLength(1);
  });

  it('opens once for operations that start together, and runs none of their statements before it is done', async () => {
    const store = await loadPage();

    await Promise.all([
      store.saveAnnotation(mark()),
      store.listAnnotations(mark().filePath),
      store.deleteAnnotation('nothing'),
    ]);

    expect(calls.filter((c) => c.command === 'plugin:sql|load')).toHaveLength(1);
    const lastOpeningStep = calls.findIndex((c) => c.query?.startsWith('ALTER TABLE'));
    const firstOperation = calls.findIndex((c) => /^(INSERT|DELETE|SELECT id)/.test(c.query ?? ''));
    expect(lastOpeningStep).toBeGreaterThan(0);
    expect(firstOperation).toBeGreaterThan(lastOpeningStep);
  });

  it('opens again after a failed load', async () => {
    // A plain file where the configuration folder should be makes the load fail.
    mkdirSync(harness.configHome, { recursive: true });
    const blocker = join(harness.configHome, 'com.tazu.app');
    writeFileSync(blocker, '');
    const store = await loadPage();

    await expect(store.listAnnotations('/a.pdf')).rejects.toThrow("Couldn't create app config dir");
    rmSync(blocker);
    await expect(store.listAnnotations('/a.pdf')).resolves.toEqual([]);

    expect(calls.filter((c) => c.command === 'plugin:sql|load')).toHaveLength(2);
  });

  it('keeps the handle when a later step fails, and runs the steps again before the next operation', async () => {
    // A table that takes the index's name makes the index statement fail.
    await sql('CREATE TABLE idx_annotations_file (x)');
    const store = await loadPage();
    const opening = ['plugin:sql|select', 'plugin:sql|select', 'plugin:sql|execute', 'plugin:sql|execute'];

    await expect(store.listAnnotations('/a.pdf')).rejects.toThrow(/^error returned from database: .*already a table named idx_annotations_file/);
    await expect(store.deleteAnnotation('x')).rejects.toThrow(/already a table named/);
    expect(calls.map((c) => c.command)).toEqual(['plugin:sql|load', ...opening, ...opening]);

    await sql('DROP TABLE idx_annotations_file');
    calls = [];
    await store.saveAnnotation(mark());
    expect(await store.listAnnotations(mark().filePath)).toEqual([mark()]);
    expect(calls.filter((c) => c.command === 'plugin:sql|load')).toEqual([]);
  });

  it('records the form it writes, on a new database and on an old one', async () => {
    await (await loadPage()).listAnnotations('/a.pdf');
    expect(await sql('PRAGMA user_version')).toEqual([{ user_version: 1 }]);

    await harness.stop();
    harness = await startBridgeHarness();
    await makeOldDatabase();
    expect((await (await loadPage()).listAnnotations(FILE)).map((a) => a.type)).toContain('draw');
    expect(await sql('PRAGMA user_version')).toEqual([{ user_version: 1 }]);
  });
});

describe('saving, listing and deleting', () => {
  it('stores a record and gives it back as it was made', async () => {
    const store = await loadPage();
    const records: Annotation[] = [
      mark(),
      mark({
        id: 'ink',
        type: 'draw',
        opacity: 0.92,
        rects: undefined,
        selectedText: undefined,
        stroke: { points: [{ x: -0.1, y: 0.5 }, { x: 1.2, y: 0.5 }], width: 0.011 },
        createdAt: '2026-12-17T09:00:01.000Z',
        updatedAt: '2026-12-17T09:00:01.000Z',
      }),
      mark({
        id: 'box',
        page: 1,
        type: 'region',
        opacity: 1,
        note: 'see [1] — https://example.org',
        rects: undefined,
        selectedText: undefined,
        region: { x: 0.5, y: 0.5, width: 0.25, height: 0.125 },
      }),
    ];
    for (const record of records) await store.saveAnnotation(record);

    const listed = await store.listAnnotations(mark().filePath);

    // Ordered by page, then creation time.
    expect(listed).toEqual([records[2], records[0], records[1]]);
    expect(typeof listed[0].page).toBe('number');
    const cells = (await sql('SELECT rects, region, stroke FROM annotations ORDER BY createdAt, page')) as Record<string, unknown>[];
    expect(cells).toContainEqual({ rects: '[{"x":0.1,"y":0.2,"width":0.3,"height":0.02}]', region: null, stroke: null });
    expect(cells).toContainEqual({
      rects: null,
      region: null,
      stroke: '{"points":[{"x":-0.1,"y":0.5},{"x":1.2,"y":0.5}],"width":0.011}',
    });
  });

  it('replaces a stored row as a whole, creation time included', async () => {
    const store = await loadPage();
    await store.saveAnnotation(mark({ note: 'first' }));
    const replacement = mark({ note: 'second', createdAt: '2027-01-01T00:00:00.000Z', updatedAt: '2027-01-01T00:00:00.000Z', selectedText: undefined });

    await store.saveAnnotation(replacement);

    expect(await store.listAnnotations(mark().filePath)).toEqual([replacement]);
  });

  it.each([
    ['an opacity of 0', { opacity: 0 }, { opacity: 0 }],
    ['an empty selected text', { selectedText: '' }, { selectedText: '' }],
    ['an empty list of boxes', { rects: [] }, { rects: [] }],
  ])('keeps %s', async (_name, change, expected) => {
    const store = await loadPage();
    await store.saveAnnotation(mark(change));
    expect((await store.listAnnotations(mark().filePath))[0]).toMatchObject(expected);
  });

  it('fills the columns that have defaults and refuses a record without the others', async () => {
    const store = await loadPage();
    const bare = mark() as Partial<Annotation>;
    delete bare.note;
    delete bare.type;
    delete bare.color;
    await store.saveAnnotation(bare as Annotation);
    expect((await store.listAnnotations(mark().filePath))[0]).toMatchObject({ note: '', type: 'highlight', color: '#E8A547' });

    for (const key of ['filePath', 'page', 'createdAt', 'updatedAt'] as const) {
      const incomplete = mark({ id: `missing-${key}` }) as Partial<Annotation>;
      delete incomplete[key];
      await expect(store.saveAnnotation(incomplete as Annotation)).rejects.toThrow(
        `error returned from database: (code: 1299) NOT NULL constraint failed: annotations.${key}`,
      );
    }
    expect(await sql('SELECT count(*) AS n FROM annotations')).toEqual([{ n: 1 }]);
  });

  it('deletes by id, and an unknown id changes nothing', async () => {
    const store = await loadPage();
    await store.saveAnnotation(mark());
    await store.saveAnnotation(mark({ id: 'other' }));

    await store.deleteAnnotation('not-stored');
    await store.deleteAnnotation('other');

    expect((await store.listAnnotations(mark().filePath)).map((a) => a.id)).toEqual([mark().id]);
  });

  it('matches the path as exact text', async () => {
    const store = await loadPage();
    await store.saveAnnotation(mark({ filePath: '/Docs/Paper.pdf' }));

    for (const other of ['/docs/paper.pdf', '/Docs//Paper.pdf', '\\Docs\\Paper.pdf', '/Docs/Paper.pdf ']) {
      expect(await store.listAnnotations(other)).toEqual([]);
    }
    expect(await store.listAnnotations('/Docs/Paper.pdf')).toHaveLength(1);
  });

  it('reads an empty geometry cell as absent', async () => {
    const store = await loadPage();
    await store.saveAnnotation(mark({ id: 'a' }));
    await sql("UPDATE annotations SET rects = '' WHERE id = 'a'");
    expect((await store.listAnnotations(mark().filePath))[0]).not.toHaveProperty('rects');
  });
});

/** What a database file holds, to see that the store left it as it was. */
async function contents(): Promise<unknown> {
  return {
    version: await sql('PRAGMA user_version'),
    schema: await sql('SELECT type, name, sql FROM sqlite_master ORDER BY name'),
    rows: await sql('SELECT * FROM annotations ORDER BY rowid'),
  };
}

describe('rows it cannot read', () => {
  // Each row is stored as a good mark and then one cell is changed to something this version cannot read.
  const cases: [string, string, unknown][] = [
    ['boxes of another shape', 'rects', '{"v":2,"boxes":[]}'],
    ['a box without numbers', 'rects', '[{"x":"a","y":0,"width":1,"height":1}]'],
    ['a stroke that is a number', 'stroke', '5'],
    ['a stroke with a point of text', 'stroke', '{"points":[{"x":0,"y":0},"p"],"width":0.01}'],
    ['a region that is text', 'region', '"abc"'],
    ['a region too large for a number', 'region', '{"x":0,"y":0,"width":1e999,"height":1}'],
    ['geometry that is no JSON', 'rects', '{not json'],
    ['geometry stored as a BLOB', 'stroke', [123, 125]],
    ['a note stored as a BLOB', 'note', [104, 105]],
    ['a page stored as text', 'page', 'two'],
    ['an opacity stored as text', 'opacity', 'half'],
  ];

  it('leaves each out, and in the database as it was, shows the good rows and the marks made afterwards', async () => {
    const store = await loadPage();
    const file = mark().filePath;
    const good = mark({ id: 'good', createdAt: '2026-12-17T08:00:00.000Z' });
    await store.saveAnnotation(good);
    for (const [name, column, value] of cases) {
      await store.saveAnnotation(mark({ id: name }));
      const cell = Array.isArray(value) ? `x'${Buffer.from(value as number[]).toString('hex')}'` : '$1';
      await sql(`UPDATE annotations SET ${column} = ${cell} WHERE id = $2`, [Array.isArray(value) ? null : value, name]);
    }
    const before = await contents();

    const listed = await store.listAnnotations(file);
    expect(listed).toEqual([good]);
    expect(store.unreadableCount(listed)).toBe(cases.length);

    const later = mark({ id: 'later', createdAt: '2026-12-17T10:00:00.000Z' });
    await store.saveAnnotation(later);
    const again = await store.listAnnotations(file);
    expect(again.map((a) => a.id)).toEqual(['good', 'later']);
    expect(store.unreadableCount(again)).toBe(cases.length);
    await store.deleteAnnotation('later');
    expect(await contents()).toEqual(before);
  });
});

describe('a database it cannot use', () => {
  const folder = () => join(harness.configHome, 'com.tazu.app');
  const file = () => join(folder(), 'tazu.db');

  /** Closes the harness's own handle on the file, so that the file can be changed underneath. */
  async function release(): Promise<void> {
    await sql('PRAGMA wal_checkpoint(TRUNCATE)');
    await harness.call('plugin:sql|close', { db: 'sqlite:tazu.db' });
  }

  type Case = {
    name: string;
    make: () => Promise<(() => void) | void>;
    reason: string;
    /** A database the store must not change at all, as its contents read. */
    same?: boolean;
  };
  const cases: Case[] = [
    {
      name: 'a file that is no database',
      make: async () => {
        mkdirSync(folder(), { recursive: true });
        writeFileSync(file(), 'this is not a database file, only some text that is long enough '.repeat(100));
      },
      reason: 'the annotation database file is not a database',
    },
    {
      name: 'a damaged database',
      make: async () => {
        await makeOldDatabase();
        await release();
        // The table's pages, after the first, become noise.
        const bytes = readFileSync(file());
        bytes.fill(0xa5, 4096);
        writeFileSync(file(), bytes);
      },
      reason: 'the annotation database is damaged',
    },
    {
      name: 'a database of a newer version holding a kind this one does not know',
      make: async () => {
        await makeOldDatabase();
        await sql("INSERT INTO annotations (id, filePath, page, type, createdAt, updatedAt) VALUES ('new', $1, 1, 'sticker', 'a', 'a')", [FILE]);
        await sql('PRAGMA user_version = 7');
      },
      reason: 'the annotation database was written by a newer version of Tazu and is left as it is',
      same: true,
    },
    {
      name: 'a table of marks with other columns',
      make: async () => {
        await sql('CREATE TABLE annotations (id TEXT PRIMARY KEY, path TEXT, data BLOB)');
        await sql("INSERT INTO annotations VALUES ('a', '/docs/old.pdf', x'00')");
      },
      reason: 'the annotation database holds a table of marks in a form this version does not know',
      same: true,
    },
    {
      name: 'a file that cannot be changed',
      make: async () => {
        await makeOldDatabase();
        await release();
        execFileSync('chattr', ['+i', file()]);
        return () => execFileSync('chattr', ['-i', file()]);
      },
      reason: 'the annotation database cannot be written',
    },
    {
      name: 'a database another program holds locked',
      make: async () => {
        await sql(OLD_TABLE);
        await release();
        const holder = spawn('sqlite3', [file()], { stdio: ['pipe', 'pipe', 'inherit'] });
        holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        await new Promise<void>((resolve) => holder.stdout.on('data', (chunk) => String(chunk).includes('held') && resolve()));
        return () => holder.stdin.end();
      },
      reason: 'the annotation database is locked by another program',
    },
  ];

  it.each(cases)('$name: every operation fails with why, and nothing is changed', { timeout: 30_000 }, async (c) => {
    const undo = await c.make();
    try {
      const before = c.same ? await contents() : readFileSync(file());
      const store = await loadPage();
      const failures: unknown[] = [];
      for (const operation of [
        () => store.listAnnotations(FILE),
        () => store.saveAnnotation(mark({ filePath: FILE })),
        () => store.listAnnotations(FILE),
      ]) {
        failures.push(await operation().then(() => null, (error: unknown) => error));
      }
      // The listing may still succeed where only writing fails; the save never does.
      expect(failures[1]).not.toBeNull();
      for (const failure of failures.filter((f) => f !== null)) expect(store.storeFailureReason(failure)).toBe(c.reason);
      if (c.same) {
        expect(calls.filter((call) => call.command === 'plugin:sql|execute')).toEqual([]);
        expect(await contents()).toEqual(before);
      } else {
        undo?.();
        expect(readFileSync(file())).toEqual(before);
      }
    } finally {
      undo?.();
    }
  });
});
