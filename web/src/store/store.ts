import { SqlDatabase, type SqlValue } from '../bridge';
import { defaultOpacity, type Annotation, type NormRect, type Stroke } from './model';

/** The only database the front end opens; the host keeps it in its configuration folder. */
export const DATABASE_ID = 'sqlite:tazu.db';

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

interface AnnotationRow {
  id: string;
  filePath: string;
  page: number;
  type: Annotation['type'];
  color: string;
  note: string;
  rects: string | null;
  selectedText: string | null;
  region: string | null;
  stroke: string | null;
  opacity: number | null;
  createdAt: string;
  updatedAt: string;
}

// The handle is held from the moment the load answers; `opening` is set while the
// opening's statements run, so every operation that starts meanwhile waits for them.
let handle: SqlDatabase | null = null;
let opening: Promise<SqlDatabase> | null = null;

async function ensureColumn(db: SqlDatabase, name: string, declaredType: string): Promise<void> {
  const columns = await db.select<{ name: string }>('PRAGMA table_info(annotations)');
  if (!columns.some((column) => column.name === name)) {
    await db.execute(`ALTER TABLE annotations ADD COLUMN ${name} ${declaredType}`);
  }
}

async function open(): Promise<SqlDatabase> {
  const db = await SqlDatabase.load(DATABASE_ID);
  handle = db;
  for (const statement of [CREATE_TABLE, CREATE_INDEX, CONVERT_PAINT, CONVERT_INK]) {
    await db.execute(statement);
  }
  await ensureColumn(db, 'opacity', 'REAL');
  return db;
}

/**
 * Gives the page's database handle, loading the database and bringing its table up
 * to date on first use. A failed load leaves no handle, so the next operation opens
 * again; a failure after the load keeps the handle and is not retried.
 */
function openDatabase(): Promise<SqlDatabase> {
  if (opening) return opening;
  if (handle) return Promise.resolve(handle);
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

function parseGeometry<T>(cell: string | null): T | undefined {
  return typeof cell === 'string' && cell !== '' ? (JSON.parse(cell) as T) : undefined;
}

function rowToAnnotation(row: AnnotationRow): Annotation {
  const annotation: Annotation = {
    id: row.id,
    filePath: row.filePath,
    page: row.page,
    type: row.type,
    color: row.color,
    note: row.note,
    opacity: row.opacity ?? defaultOpacity(row.type),
    createdAt: row.createdAt,
    updatedAt: row.updatedAt,
  };
  const rects = parseGeometry<NormRect[]>(row.rects);
  if (rects !== undefined) annotation.rects = rects;
  if (row.selectedText != null) annotation.selectedText = row.selectedText;
  const region = parseGeometry<NormRect>(row.region);
  if (region !== undefined) annotation.region = region;
  const stroke = parseGeometry<Stroke>(row.stroke);
  if (stroke !== undefined) annotation.stroke = stroke;
  return annotation;
}

/** The marks of one file (exact path text), by page, then creation time. */
export async function listAnnotations(filePath: string): Promise<Annotation[]> {
  const db = await openDatabase();
  const rows = await db.select<AnnotationRow>(SELECT_FILE, [filePath]);
  return rows.map(rowToAnnotation);
}

/** Removes the mark with this id; an unknown id changes nothing. */
export async function deleteAnnotation(id: string): Promise<void> {
  const db = await openDatabase();
  await db.execute(DELETE, [id]);
}
