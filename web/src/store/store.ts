import { SqlDatabase, type SqlError, type SqlValue } from '../bridge';
import { defaultOpacity, type Annotation, type NormRect, type Stroke } from './model';

/** The only database the front end opens; the host keeps it in its configuration folder. */
export const DATABASE_ID = 'sqlite:tazu.db';

/**
 * The form of the database this program writes, kept in the file's user_version:
 * 0 is a database written before the form was recorded, 1 the table below with
 * `opacity`. A database of a later form is left as it is.
 */
export const SCHEMA_VERSION = 1;

/** The columns every row is read from; a table without one of them is of another form. */
const COLUMNS = [
  'id', 'filePath', 'page', 'type', 'color', 'note', 'rects', 'selectedText', 'region', 'stroke', 'createdAt', 'updatedAt',
] as const;
const OPACITY = 'opacity';

const CREATE_TABLE = `CREATE TABLE IF NOT EXISTS annotations (
  id TEXT PRIMARY KEY,
  filePath TEXT NOT NULL,
  page INTEGER NOT NULL,
  type TEXT NOT NULL DEFAULT 'highlight',
  color TEXT NOT NULL DEFAULT '#E8A547',
  note TEXT NOT NULL DEFAULT '',
  rects TEXT,
  selectedText TEXT,
  region TEXT,
  stroke TEXT,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
)`;

const CREATE_INDEX = 'CREATE INDEX IF NOT EXISTS idx_annotations_file ON annotations(filePath)';

// Old databases held ink as "paint" marks or as highlights carrying a stroke.
const CONVERT_PAINT = "UPDATE annotations SET type = 'highlight' WHERE type = 'paint'";
const CONVERT_INK = "UPDATE annotations SET type = 'draw' WHERE type = 'highlight' AND stroke IS NOT NULL AND stroke != ''";

const INSERT = `INSERT OR REPLACE INTO annotations
(id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)`;

const SELECT_FILE = `SELECT id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt
FROM annotations WHERE filePath = $1 ORDER BY page, createdAt`;

const DELETE = 'DELETE FROM annotations WHERE id = $1';

/** A selected row as the bridge answers it: each cell by the type of the value stored, whatever the column says. */
type AnnotationRow = Record<(typeof COLUMNS)[number], unknown> & { opacity: unknown };

/**
 * The store will not use the database file it found: it was written by a newer
 * version, or its table of marks has another form. The file is left as it is, and
 * every operation of the page fails with this error.
 */
export class DatabaseRefusedError extends Error {
  constructor(readonly reason: string) {
    super(reason);
    this.name = 'DatabaseRefusedError';
  }
}

// The handle is held from the moment the load answers; `opening` is set while the
// opening's statements run, so every operation that starts meanwhile waits for them.
let handle: SqlDatabase | null = null;
let opening: Promise<SqlDatabase> | null = null;
let prepared = false;
let refused: DatabaseRefusedError | null = null;

interface ColumnInfo {
  name: string;
  notnull: number;
  dflt_value: unknown;
  pk: number;
}

const tableColumns = (db: SqlDatabase) => db.select<ColumnInfo>('PRAGMA table_info(annotations)');

async function ensureColumn(db: SqlDatabase, name: string, declaredType: string): Promise<void> {
  const columns = await tableColumns(db);
  if (!columns.some((column) => column.name === name)) {
    await db.execute(`ALTER TABLE annotations ADD COLUMN ${name} ${declaredType}`);
  }
}

/**
 * Looks at the file before anything is written to it: a newer form, or a table of
 * marks whose rows this version cannot read or write, is refused.
 */
async function checkForm(db: SqlDatabase): Promise<number> {
  const [row] = await db.select<{ user_version: number }>('PRAGMA user_version');
  const version = Number(row?.user_version ?? 0);
  if (version > SCHEMA_VERSION) throw new DatabaseRefusedError('the annotation database was written by a newer version of Tazu and is left as it is');
  const columns = await tableColumns(db);
  if (columns.length === 0) return version;
  const names = new Set(columns.map((column) => column.name));
  const known = new Set<string>([...COLUMNS, OPACITY]);
  // A column of its own that a saved row must fill would make every save fail.
  const unfilled = columns.some((c) => !known.has(c.name) && c.notnull !== 0 && c.dflt_value === null && c.pk === 0);
  if (COLUMNS.some((name) => !names.has(name)) || unfilled) {
    throw new DatabaseRefusedError('the annotation database holds a table of marks in a form this version does not know');
  }
  return version;
}

/** Brings the table of a loaded database up to date; every step may run again. */
async function prepare(db: SqlDatabase): Promise<SqlDatabase> {
  let version: number;
  try {
    version = await checkForm(db);
  } catch (error) {
    if (error instanceof DatabaseRefusedError) refused = error;
    throw error;
  }
  for (const statement of [CREATE_TABLE, CREATE_INDEX, CONVERT_PAINT, CONVERT_INK]) {
    await db.execute(statement);
  }
  await ensureColumn(db, OPACITY, 'REAL');
  if (version !== SCHEMA_VERSION) await db.execute(`PRAGMA user_version = ${SCHEMA_VERSION}`);
  prepared = true;
  return db;
}

async function open(): Promise<SqlDatabase> {
  if (!handle) handle = await SqlDatabase.load(DATABASE_ID);
  return prepare(handle);
}

/**
 * Gives the page's database handle, loading the database and bringing its table up
 * to date on first use. A failed load leaves no handle, so the next operation opens
 * again. A failure after the load keeps the handle, and the next operation runs the
 * steps again (a lock may have gone, a file been mended): no statement of an
 * operation runs on a table that is not up to date. A refused database is not used at all.
 */
function openDatabase(): Promise<SqlDatabase> {
  if (refused) return Promise.reject(refused);
  if (opening) return opening;
  if (handle && prepared) return Promise.resolve(handle);
  const pending = open().finally(() => {
    if (opening === pending) opening = null;
  });
  opening = pending;
  return pending;
}

function rectJson(rect: NormRect): NormRect {
  return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
}

function strokeJson(stroke: Stroke): Stroke {
  return { points: stroke.points.map((p) => ({ x: p.x, y: p.y })), width: stroke.width };
}

/** Writes a record, replacing any stored row with the same id as a whole. */
export async function saveAnnotation(annotation: Annotation): Promise<void> {
  const db = await openDatabase();
  const a = annotation;
  const values: SqlValue[] = [
    a.id,
    a.filePath,
    a.page,
    a.type,
    a.color,
    a.note,
    a.rects != null ? JSON.stringify(a.rects.map(rectJson)) : null,
    a.selectedText ?? null,
    a.region != null ? JSON.stringify(rectJson(a.region)) : null,
    a.stroke != null ? JSON.stringify(strokeJson(a.stroke)) : null,
    a.opacity ?? null,
    a.createdAt,
    a.updatedAt,
  ];
  await db.execute(INSERT, values);
}

/** A cell that cannot be read as what its column holds. */
class UnreadableCell extends Error {}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function text(value: unknown): string {
  if (typeof value !== 'string') throw new UnreadableCell();
  return value;
}

function rect(value: unknown): NormRect {
  const r = value as Partial<NormRect> | null;
  if (typeof r !== 'object' || r === null || ![r.x, r.y, r.width, r.height].every(isFiniteNumber)) {
    throw new UnreadableCell();
  }
  return { x: r.x!, y: r.y!, width: r.width!, height: r.height! };
}

function rects(value: unknown): NormRect[] {
  if (!Array.isArray(value)) throw new UnreadableCell();
  return value.map(rect);
}

function stroke(value: unknown): Stroke {
  const s = value as Partial<Stroke> | null;
  if (typeof s !== 'object' || s === null || !Array.isArray(s.points) || s.points.length < 2 || !isFiniteNumber(s.width)) {
    throw new UnreadableCell();
  }
  const points = s.points.map((p: unknown) => {
    const point = p as { x?: unknown; y?: unknown } | null;
    if (typeof point !== 'object' || point === null || !isFiniteNumber(point.x) || !isFiniteNumber(point.y)) {
      throw new UnreadableCell();
    }
    return { x: point.x, y: point.y };
  });
  return { points, width: s.width };
}

/** A geometry cell: absent when NULL or empty text, else JSON of the expected shape. */
function geometry<T>(cell: unknown, shape: (value: unknown) => T): T | undefined {
  if (cell === null || cell === '') return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text(cell));
  } catch {
    throw new UnreadableCell();
  }
  return shape(value);
}

/**
 * Turns one selected row into a record; a row this version cannot read (a cell of
 * another type, geometry that is no JSON or of another shape) gives null and is left
 * in the database as it is.
 */
function rowToAnnotation(row: AnnotationRow): Annotation | null {
  try {
    const type = text(row.type) as Annotation['type'];
    const { page, opacity } = row;
    if (typeof page !== 'number' || !Number.isInteger(page)) throw new UnreadableCell();
    if (opacity !== null && !isFiniteNumber(opacity)) throw new UnreadableCell();
    const annotation: Annotation = {
      id: text(row.id),
      filePath: text(row.filePath),
      page,
      type,
      color: text(row.color),
      note: text(row.note),
      opacity: opacity ?? defaultOpacity(type),
      createdAt: text(row.createdAt),
      updatedAt: text(row.updatedAt),
    };
    const boxes = geometry(row.rects, rects);
    if (boxes !== undefined) annotation.rects = boxes;
    if (row.selectedText !== null) annotation.selectedText = text(row.selectedText);
    const region = geometry(row.region, rect);
    if (region !== undefined) annotation.region = region;
    const line = geometry(row.stroke, stroke);
    if (line !== undefined) annotation.stroke = line;
    return annotation;
  } catch (error) {
    if (error instanceof UnreadableCell) return null;
    throw error;
  }
}

// How many rows of each listing could not be read, kept beside the list it belongs to.
const unreadableRows = new WeakMap<readonly Annotation[], number>();

/** How many stored marks of the file the listing that gave `list` could not read (0 for any other list). */
export function unreadableCount(list: readonly Annotation[]): number {
  return unreadableRows.get(list) ?? 0;
}

/**
 * The marks of one file (exact path text), by page, then creation time. Rows that
 * cannot be read are left out (and left in the database); `unreadableCount` tells
 * how many there were.
 */
export async function listAnnotations(filePath: string): Promise<Annotation[]> {
  const db = await openDatabase();
  const rows = await db.select<AnnotationRow>(SELECT_FILE, [filePath]);
  const list: Annotation[] = [];
  for (const row of rows) {
    const annotation = rowToAnnotation(row);
    if (annotation) list.push(annotation);
  }
  if (list.length < rows.length) unreadableRows.set(list, rows.length - list.length);
  return list;
}

/** Removes the mark with this id; an unknown id changes nothing. */
export async function deleteAnnotation(id: string): Promise<void> {
  const db = await openDatabase();
  await db.execute(DELETE, [id]);
}

// SQLite's primary result codes (the low byte of an extended one).
const SQLITE_REASONS: Record<number, string> = {
  5: 'the annotation database is locked by another program',
  6: 'the annotation database is locked by another program',
  8: 'the annotation database cannot be written',
  10: 'the annotation database cannot be read or written',
  11: 'the annotation database is damaged',
  13: 'the disk is full',
  14: 'the annotation database cannot be opened',
  26: 'the annotation database file is not a database',
};

/**
 * Why a failed store operation could not keep or list marks, in a few words for the
 * user: the database's state when it is known, else the failure's own text.
 */
export function storeFailureReason(error: unknown): string {
  if (error instanceof DatabaseRefusedError) return error.reason;
  const message = (error instanceof Error ? error.message : String(error)).trim();
  // SQLite's code, which the bridge client read from the host's text once.
  const code = (error as Partial<SqlError> | null)?.sqliteCode;
  const reason = typeof code === 'number' ? SQLITE_REASONS[code & 0xff] : undefined;
  if (reason) return reason;
  if (message.startsWith('database busy:')) return 'the annotation database is busy';
  return message || 'unknown error';
}
