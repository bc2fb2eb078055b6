/**
 * Runs the host's real call path and bridges (the tazu-bridge-harness program built
 * from host/) for front-end tests: calls made through invokeHost reach the real C++
 * dialog, file-system and SQL bridges, and a real SQLite file in a temporary
 * configuration folder.
 *
 *   const harness = await startBridgeHarness();   // installs itself as the transport
 *   await harness.queueOpen([path]);              // the next open dialog chooses `path`
 *   ... code under test calls invokeHost / SqlDatabase / readFileBytes ...
 *   await harness.stop();                          // closes the databases, removes the folders
 *
 * Use it in the node environment (`// @vitest-environment node`) or in jsdom.
 */
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { fetchTransport, setTransport, type InvokeArgs, type InvokeOptions, type Transport } from '../bridge/invoke';

/**
 * Where `./tazu.sh build` puts the harness; TAZU_BRIDGE_HARNESS overrides it. A Windows
 * harness (a path ending in ".exe", build-win/tests/tazu-bridge-harness.exe) runs under
 * Wine: see windowsHarness below.
 */
export const HARNESS_PATH =
  process.env.TAZU_BRIDGE_HARNESS ??
  resolve(dirname(fileURLToPath(import.meta.url)), '../../../build/tests/tazu-bridge-harness');

/** Whether the harness is the Windows build, run under Wine. */
export const WINDOWS_HARNESS = HARNESS_PATH.endsWith('.exe');

/**
 * The Windows harness under Wine, where the drive Z: is the build machine's root: the
 * tests' paths go to it as "Z:/tmp/..." and come back as "/tmp/...", in arguments,
 * headers, answers and error texts alike, so that the same tests hold on both systems.
 */
const windowsHarness = {
  wine: process.env.TAZU_WINE ?? 'wine',
  prefix: process.env.TAZU_WINE_PREFIX ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../../build-win/wine'),
  toWindows(value: unknown): unknown {
    if (typeof value === 'string') return value.startsWith('/') ? `Z:${value}` : value;
    if (Array.isArray(value)) return value.map((item) => windowsHarness.toWindows(item));
    if (value !== null && typeof value === 'object' && !ArrayBuffer.isView(value)) {
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, windowsHarness.toWindows(item)]));
    }
    return value;
  },
  fromWindows(value: unknown): unknown {
    if (typeof value === 'string') return value.replaceAll(/Z:(?=\/)/g, '');
    if (Array.isArray(value)) return value.map((item) => windowsHarness.fromWindows(item));
    if (value !== null && typeof value === 'object' && !ArrayBuffer.isView(value)) {
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, windowsHarness.fromWindows(item)]));
    }
    return value;
  },
};
const toHost = (value: unknown): unknown => (WINDOWS_HARNESS ? windowsHarness.toWindows(value) : value);
const fromHost = (value: unknown): unknown => (WINDOWS_HARNESS ? windowsHarness.fromWindows(value) : value);

export interface DialogFilterSeen {
  name: string;
  extensions: string[];
}

/** A dialog the host was asked to show, as the scripted presenter received it. */
export type DialogRequest =
  | {
      dialog: 'open';
      title: string;
      defaultPath: string;
      filters: DialogFilterSeen[];
      multiple: boolean;
      directory: boolean;
      recursive: boolean;
    }
  | { dialog: 'save'; title: string; defaultPath: string; filters: DialogFilterSeen[] }
  | { dialog: 'message'; title: string; message: string; kind: string; okLabel: string; cancelLabel: string };

export interface CallOptions extends InvokeOptions {
  /** Another invoke key than the host's own: such a call is never answered. */
  key?: string;
  /** The calling window's label ("main" by default). */
  window?: string;
  /** The calling web view's label ("main" by default). */
  webview?: string;
  /** A page of another origin than the app's. */
  remoteOrigin?: string;
}

export interface BridgeHarness {
  /** A temporary folder for the test's own files; removed by stop(). */
  readonly home: string;
  /** XDG_CONFIG_HOME of the harness (on Windows its roaming application-data folder); the databases live in <configHome>/com.tazu.app. */
  readonly configHome: string;
  /** The transport that stands in for the web view's fetch. */
  readonly transport: Transport;
  /** The harness process's id (to watch its handles and memory). */
  readonly pid: number;
  /** One call, with every option of the wire (wrong key, other window or origin). */
  call(command: string, args?: InvokeArgs, options?: CallOptions): Promise<unknown>;
  /** One call whose JSON body is sent exactly as this text (also text that is no JSON). */
  callWithBody(command: string, body: string): Promise<unknown>;
  /** The next open dialog chooses these paths; null cancels it. */
  queueOpen(paths: string[] | null): Promise<void>;
  /** The next save dialog chooses this path; null cancels it. */
  queueSave(path: string | null): Promise<void>;
  /** The next message dialog answers this. */
  queueMessage(confirmed: boolean): Promise<void>;
  /** Every dialog the host was asked to show so far. */
  dialogRequests(): Promise<DialogRequest[]>;
  /** The page of that web view ("main" by default) reloaded or went away. */
  pageGone(webview?: string): Promise<void>;
  /** How many resources (open files, line readers) the pages hold in the host. */
  heldResources(): Promise<number>;
  /** Lets running calls end, closes every database, removes the folders, and restores the transport. */
  stop(): Promise<void>;
}

interface ReplyLine {
  id: number | null;
  ok: boolean;
  kind?: 'json' | 'text' | 'raw';
  body?: unknown;
  error?: string;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

export async function startBridgeHarness(options: { install?: boolean } = {}): Promise<BridgeHarness> {
  if (!existsSync(HARNESS_PATH)) {
    throw new Error(
      `The bridge harness is not built (looked for ${HARNESS_PATH}). Build the host first: ./tazu.sh build`,
    );
  }
  const home = mkdtempSync(join(tmpdir(), 'tazu-harness-'));
  // On Windows the roaming application-data folder of the test prefix's profile, which
  // follows TAZU_TEST_HOME there (scripts/wine-prefix.sh) and exists, as in any profile.
  const configHome = WINDOWS_HARNESS ? join(home, 'AppData', 'Roaming') : join(home, '.config');
  if (WINDOWS_HARNESS) mkdirSync(configHome, { recursive: true });
  const child: ChildProcessWithoutNullStreams = WINDOWS_HARNESS
    ? spawn(windowsHarness.wine, [HARNESS_PATH], {
        env: {
          ...process.env,
          WINEPREFIX: windowsHarness.prefix,
          WINEDEBUG: '-all',
          WINEDLLOVERRIDES: 'mscoree,mshtml=',
          TAZU_TEST_HOME: `Z:${home}`,
        },
        stdio: ['pipe', 'pipe', 'pipe'],
      })
    : spawn(HARNESS_PATH, [], {
        env: { ...process.env, XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: join(home, '.local', 'share') },
        stdio: ['pipe', 'pipe', 'pipe'],
      });
  const pending = new Map<number, Pending>();
  let nextId = 1;
  let stderr = '';
  let exited = false;

  const failAll = (reason: string) => {
    for (const { reject } of pending.values()) reject(new Error(reason));
    pending.clear();
  };
  child.stderr.setEncoding('utf8').on('data', (chunk: string) => {
    stderr += chunk;
  });
  const exit = new Promise<void>((resolve) => {
    child.on('exit', (code, signal) => {
      exited = true;
      failAll(`the bridge harness ended (${signal ?? `status ${code}`})${stderr ? `: ${stderr.trim()}` : ''}`);
      resolve();
    });
  });
  child.on('error', (error) => failAll(`the bridge harness could not run: ${error.message}`));

  createInterface({ input: child.stdout }).on('line', (line) => {
    const reply = JSON.parse(line) as ReplyLine & { event?: string };
    if (reply.event !== undefined || reply.id === null) return;
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      waiter.reject(new Error(fromHost(reply.error) as string));
    } else if (reply.kind === 'raw') {
      waiter.resolve(new Uint8Array(Buffer.from(reply.body as string, 'base64')));
    } else {
      waiter.resolve(fromHost(reply.body));
    }
  });

  const send = (message: Record<string, unknown>): Promise<unknown> => {
    if (exited) return Promise.reject(new Error('the bridge harness has ended'));
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, ...message })}\n`);
    });
  };

  const call = (command: string, args: InvokeArgs = {}, callOptions: CallOptions = {}): Promise<unknown> => {
    const message: Record<string, unknown> = { command };
    // ArrayBuffer.isView: byte arrays made by another realm (jsdom's TextEncoder) count too.
    if (ArrayBuffer.isView(args)) {
      message.body = Buffer.from(args.buffer, args.byteOffset, args.byteLength).toString('base64');
      const headers: Record<string, string> = { ...(callOptions.headers ?? {}) };
      // The file path header is URI-encoded text.
      if (WINDOWS_HARNESS && typeof headers.path === 'string') {
        headers.path = encodeURIComponent(toHost(decodeURIComponent(headers.path)) as string);
      }
      message.headers = headers;
    } else {
      message.args = toHost(args);
    }
    if (callOptions.key !== undefined) message.key = callOptions.key;
    if (callOptions.window !== undefined) message.window = callOptions.window;
    if (callOptions.webview !== undefined) message.webview = callOptions.webview;
    if (callOptions.remoteOrigin !== undefined) message.origin = { remote: callOptions.remoteOrigin };
    return send(message);
  };
  const transport: Transport = (command, args, invokeOptions) => call(command, args, invokeOptions);

  const install = options.install ?? true;
  if (install) setTransport(transport);

  return {
    home,
    configHome,
    pid: child.pid ?? -1,
    transport,
    call,
    callWithBody: (command, body) => send({ command, argsText: body }),
    queueOpen: async (paths) => {
      await send({ control: 'queueOpen', paths: toHost(paths) });
    },
    queueSave: async (path) => {
      await send({ control: 'queueSave', path: toHost(path) });
    },
    queueMessage: async (confirmed) => {
      await send({ control: 'queueMessage', confirmed });
    },
    dialogRequests: async () => fromHost(await send({ control: 'dialogRequests' })) as DialogRequest[],
    pageGone: async (webview = 'main') => {
      await send({ control: 'pageGone', webview });
    },
    heldResources: async () => (await send({ control: 'resources' })) as number,
    stop: async () => {
      if (install) setTransport(fetchTransport);
      if (!exited) {
        child.stdin.end();
        await exit;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
