// @vitest-environment node
// Listing one file's marks out of a large database, through the real SQL bridge.
// Run with: npm run bench:store (prints figures; asserts nothing about time)
import { afterAll, beforeAll, describe, it } from 'vitest';
import { startBridgeHarness, type BridgeHarness } from '../test/bridgeHarness';
import { listAnnotations } from './store';

const FILES = 500;
const TOTAL = 100_000;
const BIG_FILE_MARKS = 2_000;
const BIG_FILE = '/bench/file-0.pdf';

let harness: BridgeHarness;

async function sql(command: 'execute' | 'select', query: string, values: unknown[] = []): Promise<unknown> {
  return harness.call(`plugin:sql|${command}`, { db: 'sqlite:tazu.db', query, values });
}

describe('listAnnotations', () => {
  beforeAll(async () => {
    harness = await startBridgeHarness();
    // The first listing opens the database and creates the table and index.
    await listAnnotations('/bench/none.pdf');
    // 2,000 marks on one file, the other 98,000 spread over 499 files.
    await sql(
      'execute',
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $1 - 1)
       INSERT INTO annotations (id, filePath, page, type, color, note, rects, selectedText, opacity, createdAt, updatedAt)
       SELECT printf('id-%06d', i),
              CASE WHEN i < $2 THEN $3 ELSE printf('/bench/file-%d.pdf', 1 + (i % ($4 - 1))) END,
              1 + (i % 40), 'highlight', '#E8A547', printf('note %d', i),
              '[{"x":0.1,"y":0.2,"width":0.3,"height":0.02}]', 'some selected words', 0.5,
              strftime('%Y-%m-%dT%H:%M:%fZ', 1700000000 + i, 'unixepoch'),
              strftime('%Y-%m-%dT%H:%M:%fZ', 1700000000 + i, 'unixepoch')
       FROM n`,
      [TOTAL, BIG_FILE_MARKS, BIG_FILE, FILES],
    );
    const [{ n }] = (await sql('select', 'SELECT count(*) AS n FROM annotations WHERE filePath = $1', [BIG_FILE])) as {
      n: number;
    }[];
    const plan = (await sql(
      'select',
      `EXPLAIN QUERY PLAN SELECT id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt
       FROM annotations WHERE filePath = $1 ORDER BY page, createdAt`,
      [BIG_FILE],
    )) as { detail: string }[];
    console.log(`database: ${TOTAL} marks over ${FILES} files; the listed file holds ${n}`);
    console.log(`query plan: ${plan.map((row) => row.detail).join(' | ')}`);
  }, 120_000);

  afterAll(async () => {
    await harness.stop();
  });

  it(`lists one file's ${BIG_FILE_MARKS} marks`, async () => {
    for (let i = 0; i < 3; i++) await listAnnotations(BIG_FILE);
    const times: number[] = [];
    let count = 0;
    for (let i = 0; i < 30; i++) {
      const start = performance.now();
      count = (await listAnnotations(BIG_FILE)).length;
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const ms = (t: number) => `${t.toFixed(1)} ms`;
    console.log(
      `listAnnotations of ${count} marks, 30 runs: min ${ms(times[0])}, median ${ms(times[15])}, max ${ms(times[29])}`,
    );
  });
});
