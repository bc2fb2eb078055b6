import { invokeHost } from './invoke';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The dialog answers a path, an object holding one, a list of them (multiple), or null when cancelled. */
export type OpenDialogAnswer = string | { path: string } | string[] | null;

export function showOpenDialog(options: OpenDialogOptions): Promise<OpenDialogAnswer> {
  return invokeHost<OpenDialogAnswer>('plugin:dialog|open', { options });
}

export function showSaveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invokeHost<string | null>('plugin:dialog|save', { options });
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

/** Shows a message in the host's dialog, modal to the window; resolves once the user closed it. */
export async function showMessageDialog(message: string, options: MessageDialogOptions = {}): Promise<void> {
  await invokeHost('plugin:dialog|message', { message, ...options });
}

/** Reads a whole file; the host answers raw bytes or a JSON list of byte values. */
export async function readFileBytes(path: string): Promise<Uint8Array> {
  const answer = await invokeHost<unknown>('plugin:fs|read_file', { path });
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('unexpected reply to read_file');
}

/** Writes a whole file: the bytes go raw as the body, the path URI-encoded in a header. */
export async function writeFileBytes(path: string, data: Uint8Array, options?: Record<string, unknown>): Promise<void> {
  const headers: Record<string, string> = { path: encodeURIComponent(path) };
  if (options !== undefined) headers.options = JSON.stringify(options);
  await invokeHost('plugin:fs|write_file', data, { headers });
}

export type SqlValue = string | number | boolean | null | undefined | object;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/**
 * A failed call of the SQL bridge, with the bridge's text as its message. When SQLite
 * refused the statement, the host's text begins "error returned from database: (code: N)"
 * and `sqliteCode` is N, SQLite's (extended) result code; otherwise it is null.
 */
export class SqlError extends Error {
  constructor(
    message: string,
    readonly sqliteCode: number | null,
    options?: ErrorOptions,
  ) {
    super(message, options);
    this.name = 'SqlError';
  }
}

const SQLITE_CODE = /^error returned from database: \(code: (\d+)\)/;

/** The SQLite result code at the start of the bridge's error text, or null when it has none. */
export function sqliteCodeOf(message: string): number | null {
  const code = SQLITE_CODE.exec(message);
  return code ? Number(code[1]) : null;
}

/** Calls the SQL bridge; a failure comes back as an SqlError, its code read from the text once, here. */
async function sqlCall<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invokeHost<T>(command, args);
  } catch (error) {
    if (!(error instanceof Error)) throw error;
    throw new SqlError(error.message, sqliteCodeOf(error.message), { cause: error });
  }
}

/** A database opened through the SQL bridge, bound to the identifier the bridge answered. */
export class SqlDatabase {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<SqlDatabase> {
    const id = await sqlCall<string>('plugin:sql|load', { db: path });
    return new SqlDatabase(id);
  }

  async execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await sqlCall<[number, number]>('plugin:sql|execute', {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  select<T = Record<string, unknown>>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return sqlCall<T[]>('plugin:sql|select', { db: this.path, query, values });
  }
}
