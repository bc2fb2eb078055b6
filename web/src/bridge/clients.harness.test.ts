import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startBridgeHarness, type BridgeHarness } from '../test/bridgeHarness';
import { readFileBytes, showOpenDialog, showSaveDialog, SqlDatabase, writeFileBytes } from './clients';
import { invokeHost } from './invoke';

let harness: BridgeHarness;

beforeEach(async () => {
  harness = await startBridgeHarness();
});

afterEach(async () => {
  await harness.stop();
});

describe('SqlDatabase against the real SQL bridge', () => {
  it('loads, executes and selects with numbered placeholders', async () => {
    const db = await SqlDatabase.load('sqlite:tazu.db');
    expect(db.path).toBe('sqlite:tazu.db');
    await db.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, page INTEGER, opacity REAL, extra)');
    expect(await db.execute('INSERT INTO t (name, page, opacity) VALUES ($1, $2, $3)', ['a', 3, 0.5])).toEqual({
      rowsAffected: 1,
      lastInsertId: 1,
    });
    // A missing value travels as null; true and objects bind as JSON text.
    await db.execute('INSERT INTO t (name, page, opacity, extra) VALUES ($1, $2, $3, $4)', [
      'b',
      1,
      undefined,
      { x: 1 },
    ]);
    const rows = await db.select('SELECT name, page, opacity, extra FROM t ORDER BY page');
    expect(rows).toEqual([
      { name: 'b', page: 1, opacity: null, extra: '{"x":1}' },
      { name: 'a', page: 3, opacity: 0.5, extra: null },
    ]);
    expect(Object.keys(rows[0])).toEqual(['name', 'page', 'opacity', 'extra']);
    // Values default to an empty list.
    expect(await db.select('SELECT count(*) AS n FROM t')).toEqual([{ n: 2 }]);
  });

  it('fails with the bridge texts', async () => {
    await expect(
      invokeHost('plugin:sql|select', { db: 'sqlite:none.db', query: 'SELECT 1', values: [] }),
    ).rejects.toThrow(/^database sqlite:none.db not loaded$/);
    const db = await SqlDatabase.load('sqlite:tazu.db');
    await expect(db.execute('CREATE TABL x')).rejects.toThrow(
      'error returned from database: (code: 1) near "TABL": syntax error',
    );
    await expect(db.execute('CREATE TABL x')).rejects.toMatchObject({ name: 'SqlError', sqliteCode: 1 });
  });
});

describe('files through the dialogs', () => {
  it('reads the bytes of a file chosen in the open dialog, and only then', async () => {
    const path = join(harness.home, 'paper.pdf');
    writeFileSync(path, Uint8Array.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff]));
    await expect(readFileBytes(path)).rejects.toThrow(`forbidden path: ${path}`);

    await harness.queueOpen([path]);
    const filters = [{ name: 'Documents', extensions: ['pdf', 'png'] }];
    expect(await showOpenDialog({ multiple: false, filters })).toBe(path);
    const bytes = await readFileBytes(path);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([0x25, 0x50, 0x44, 0x46, 0x00, 0xff]);

    await harness.queueOpen(null);
    expect(await showOpenDialog({ multiple: false, filters })).toBeNull();
    const requests = await harness.dialogRequests();
    expect(requests).toHaveLength(2);
    expect(requests[0]).toMatchObject({ dialog: 'open', multiple: false, filters });
  });

  it('writes raw bytes to the file chosen in the save dialog', async () => {
    const path = join(harness.home, 'Ünïcode notes #1');
    await harness.queueSave(path);
    const chosen = await showSaveDialog({
      defaultPath: 'paper-notes.md',
      filters: [{ name: 'Markdown', extensions: ['md'] }],
    });
    // The default extension is appended to a name typed without one.
    expect(chosen).toBe(`${path}.md`);
    await writeFileBytes(chosen as string, new TextEncoder().encode('# paper.pdf\n'));
    expect(readFileSync(`${path}.md`, 'utf8')).toBe('# paper.pdf\n');
    expect((await harness.dialogRequests())[0]).toMatchObject({
      dialog: 'save',
      defaultPath: 'paper-notes.md',
      filters: [{ name: 'Markdown', extensions: ['md'] }],
    });
  });
});

describe('the call path', () => {
  it('refuses keys outside the permission table and never answers a wrong key', async () => {
    await expect(invokeHost('plugin:fs|remove', { path: '/x' })).rejects.toThrow(
      'Command plugin:fs|remove not allowed by ACL',
    );
    await expect(harness.call('plugin:sql|load', { db: 'sqlite:t.db' }, { window: 'Main' })).rejects.toThrow(
      'Command plugin:sql|load not allowed by ACL',
    );
    const unanswered = harness.call('plugin:sql|load', { db: 'sqlite:t.db' }, { key: 'not-the-key' });
    const outcome = await Promise.race([
      unanswered.then(() => 'answered', () => 'answered'),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), 300)),
    ]);
    expect(outcome).toBe('no answer');
  });
});
