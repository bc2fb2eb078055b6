import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileBytes, SqlDatabase, SqlError, writeFileBytes } from './clients';
import { JOIN_STEP, fetchTransport, invokeHost, readBytes, setTransport, type Transport } from './invoke';

describe('the wire form of a call', () => {
  const fetchMock = vi.fn<typeof fetch>();

  beforeEach(() => {
    window.__TAZU_BRIDGE__ = { invokeKey: 'k3y', endpoint: 'http://bridge.localhost/' };
    vi.stubGlobal('fetch', fetchMock);
    setTransport(fetchTransport);
  });

  afterEach(() => {
    delete window.__TAZU_BRIDGE__;
    vi.unstubAllGlobals();
    fetchMock.mockReset();
  });

  const reply = (body: BodyInit, type: string, status = 200) =>
    fetchMock.mockResolvedValueOnce(new Response(body, { status, headers: { 'Content-Type': type } }));

  it('posts JSON arguments with the key and ids to the encoded command', async () => {
    reply('["sqlite:tazu.db"]', 'application/json');
    expect(await invokeHost('plugin:sql|load', { db: 'sqlite:tazu.db' })).toEqual(['sqlite:tazu.db']);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://bridge.localhost/plugin%3Asql%7Cload');
    expect(init?.method).toBe('POST');
    const headers = init?.headers as Record<string, string>;
    expect(headers['Content-Type']).toBe('application/json');
    expect(headers['Tazu-Invoke-Key']).toBe('k3y');
    expect(Number(headers['Tazu-Callback'])).not.toBe(Number(headers['Tazu-Error']));
    expect(init?.body).toBe('{"db":"sqlite:tazu.db"}');
  });

  it('sends a write as raw bytes with the path encoded in a header', async () => {
    reply('null', 'application/json');
    const data = Uint8Array.from([1, 2, 3]);
    await writeFileBytes('/home/ü/a b#.md', data);
    const [, init] = fetchMock.mock.calls[0];
    const headers = init?.headers as Record<string, string>;
    expect(headers['Content-Type']).toBe('application/octet-stream');
    expect(headers.path).toBe('%2Fhome%2F%C3%BC%2Fa%20b%23.md');
    expect(headers.options).toBeUndefined();
    expect(init?.body).toBe(data);
  });

  it('types the reply by its content type and fails with the error text', async () => {
    reply(Uint8Array.from([7, 8]), 'application/octet-stream');
    expect(await invokeHost('plugin:fs|read_file', { path: '/a' })).toEqual(Uint8Array.from([7, 8]));
    reply('plain', 'text/plain; charset=utf-8');
    expect(await invokeHost('plugin:fs|read_text_file', { path: '/a' })).toBe('plain');
    reply('forbidden path: /a', 'text/plain', 400);
    await expect(invokeHost('plugin:fs|read_file', { path: '/a' })).rejects.toThrow(/^forbidden path: \/a$/);
  });

  it('fails clearly outside the host', async () => {
    delete window.__TAZU_BRIDGE__;
    await expect(invokeHost('plugin:app|version')).rejects.toThrow('the host bridge is not available in this page');
  });
});

describe('a call whose body did not arrive', () => {
  const fetchMock = vi.fn<typeof fetch>();
  const posted: Record<string, unknown>[] = [];
  let listener: ((event: { data: unknown }) => void) | undefined;
  /** Answers each posted call as the host would, from what the test queued. */
  const answers: Record<string, unknown>[] = [];
  const channel = {
    postMessage(message: unknown) {
      const call = message as Record<string, unknown>;
      posted.push(call);
      const answer = answers.shift();
      if (!answer) return;
      // Another call's reply and a stray message first: both are passed over.
      queueMicrotask(() => {
        listener?.({ data: { tazu: 'reply', id: -1, status: 200, body: 'not mine' } });
        listener?.({ data: 'hello' });
        listener?.({ data: { tazu: 'reply', id: call.id, ...answer } });
      });
    },
    addEventListener(_type: 'message', next: (event: { data: unknown }) => void) {
      listener = next;
    },
  };

  beforeEach(() => {
    window.__TAZU_BRIDGE__ = { invokeKey: 'k3y', endpoint: 'http://bridge.localhost/' };
    window.chrome = { webview: channel };
    vi.stubGlobal('fetch', fetchMock);
    setTransport(fetchTransport);
    fetchMock.mockImplementation(async () => new Response('', { status: 411 }));
  });

  afterEach(() => {
    delete window.__TAZU_BRIDGE__;
    delete window.chrome;
    vi.unstubAllGlobals();
    fetchMock.mockReset();
    posted.length = 0;
    answers.length = 0;
  });

  it('sends JSON arguments once more over the message channel with the same headers', async () => {
    answers.push({ status: 200, contentType: 'application/json', body: '["sqlite:tazu.db"]' });
    expect(await invokeHost('plugin:sql|load', { db: 'sqlite:tazu.db' })).toEqual(['sqlite:tazu.db']);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(posted).toHaveLength(1);
    const [call] = posted;
    const headers = fetchMock.mock.calls[0][1]?.headers as Record<string, string>;
    expect(call).toMatchObject({ tazu: 'call', path: 'plugin%3Asql%7Cload', headers, body: '{"db":"sqlite:tazu.db"}' });
    expect(call.id).toBe(Number(headers['Tazu-Callback']));
  });

  it('carries raw bytes in Base64 both ways', async () => {
    answers.push({ status: 200, contentType: 'application/octet-stream', bodyBase64: 'AP8=' });
    expect(await invokeHost('plugin:fs|write_file', Uint8Array.from([1, 2, 255]))).toEqual(Uint8Array.from([0, 255]));
    expect(posted[0].bodyBase64).toBe('AQL/');
    expect((posted[0].headers as Record<string, string>)['Tazu-Body-Length']).toBe('3');
  });

  it.each([
    ['an error reply', { status: 400, contentType: 'text/plain', body: 'forbidden path: /a' }, /^forbidden path: \/a$/],
    ['the body lost again', { status: 411, contentType: 'text/plain', body: '' }, /did not reach the host/],
  ])('fails with %s, and tries no more', async (_name, answer, error) => {
    answers.push(answer);
    await expect(invokeHost('plugin:fs|read_file', { path: '/a' })).rejects.toThrow(error);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(posted).toHaveLength(1);
  });

  it('fails plainly where the web view has no message channel', async () => {
    delete window.chrome;
    await expect(invokeHost('plugin:app|version')).rejects.toThrow("the call's arguments did not reach the host");
  });
});

describe("a raw reply's bytes", () => {
  // A reply whose body comes in the given pieces.
  const streamed = (pieces: Uint8Array[]) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (const piece of pieces) controller.enqueue(piece);
          controller.close();
        },
      }),
    );

  it('are whole and in order, in a buffer of their own length', async () => {
    const pieces = [Uint8Array.from([1, 2, 3]), Uint8Array.from([]), Uint8Array.from([4, 5]), Uint8Array.from([255])];
    const bytes = await readBytes(streamed(pieces));
    expect(Array.from(bytes)).toEqual([1, 2, 3, 4, 5, 255]);
    expect(bytes.byteLength).toBe(bytes.buffer.byteLength);
    expect((await readBytes(streamed([]))).length).toBe(0);
  });

  it('are joined a step at a time, yielding to the page between steps', async () => {
    const big = [new Uint8Array(JOIN_STEP).fill(7), new Uint8Array(JOIN_STEP).fill(8), Uint8Array.from([9])];
    const timers = vi.spyOn(globalThis, 'setTimeout');
    const bytes = await readBytes(streamed(big));
    expect(timers.mock.calls.filter(([, ms]) => ms === 0).length).toBeGreaterThanOrEqual(2);
    timers.mockRestore();
    expect(bytes.length).toBe(2 * JOIN_STEP + 1);
    expect([bytes[0], bytes[JOIN_STEP - 1], bytes[JOIN_STEP], bytes[2 * JOIN_STEP]]).toEqual([7, 7, 8, 9]);
  });
});

describe('the thin clients', () => {
  const answers: unknown[] = [];
  const calls: Parameters<Transport>[] = [];

  beforeEach(() => {
    answers.length = 0;
    calls.length = 0;
    setTransport(async (...call) => {
      calls.push(call);
      return answers.shift();
    });
  });

  afterEach(() => setTransport(fetchTransport));

  it.each([
    ['raw bytes', Uint8Array.from([1, 255])],
    ['a JSON list of byte values', [1, 255]],
    ['an ArrayBuffer', Uint8Array.from([1, 255]).buffer],
  ])('readFileBytes takes %s', async (_name, answer) => {
    answers.push(answer);
    const bytes = await readFileBytes('/a.pdf');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([1, 255]);
    expect(calls[0].slice(0, 2)).toEqual(['plugin:fs|read_file', { path: '/a.pdf' }]);
  });

  it('SqlDatabase binds to the answered identifier and shapes the execute answer', async () => {
    answers.push('sqlite:tazu.db', [2, 41], []);
    const db = await SqlDatabase.load('sqlite:tazu.db');
    expect(await db.execute('DELETE FROM t')).toEqual({ rowsAffected: 2, lastInsertId: 41 });
    await db.select('SELECT 1', [undefined]);
    expect(calls.map((c) => c.slice(0, 2))).toEqual([
      ['plugin:sql|load', { db: 'sqlite:tazu.db' }],
      ['plugin:sql|execute', { db: 'sqlite:tazu.db', query: 'DELETE FROM t', values: [] }],
      ['plugin:sql|select', { db: 'sqlite:tazu.db', query: 'SELECT 1', values: [undefined] }],
    ]);
  });

  it.each([
    ['error returned from database: (code: 8) attempt to write a readonly database', 8],
    ['error returned from database: (code: 1299) NOT NULL constraint failed: t.a', 1299],
    ['database busy: no connection became free within 5 seconds', null],
    ['database sqlite:none.db not loaded', null],
    // Only the host's own prefix carries a code, not text that merely looks like it.
    ['near "x": (code: 5) in a note', null],
  ])('a failed SQL call is an SqlError with its text and SQLite code: %s', async (text, code) => {
    answers.push('sqlite:tazu.db');
    const db = await SqlDatabase.load('sqlite:tazu.db');
    setTransport(async () => {
      throw new Error(text);
    });
    for (const call of [() => SqlDatabase.load('sqlite:tazu.db'), () => db.execute('DELETE FROM t'), () => db.select('SELECT 1')]) {
      const failure = await call().then(() => null, (error: unknown) => error);
      expect(failure).toBeInstanceOf(SqlError);
      expect(failure).toMatchObject({ message: text, sqliteCode: code });
    }
  });
});
