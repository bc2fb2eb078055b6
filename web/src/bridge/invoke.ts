/**
 * The page's one way to the host.
 *
 * Wire form of a call (what the host's call path expects):
 *   POST <endpoint><encodeURIComponent(command)>
 *   headers  Tazu-Invoke-Key  the key the host handed to this page at start
 *            Tazu-Callback    a fresh callback id (decimal)
 *            Tazu-Error       a fresh error id (decimal)
 *            Content-Type     application/json for an argument object,
 *                             application/octet-stream for raw bytes
 *            any extra headers of the call (for a raw write: path, options)
 *   body     the JSON text of the argument object, or the raw bytes
 * Reply: status 200 for ok, any other status for an error. Its Content-Type
 * tells the body: application/json (JSON), application/octet-stream (bytes),
 * anything else plain text. An error's body is the error's text.
 * A call whose key is wrong is never answered.
 *
 * The host's start-up script sets window.__TAZU_BRIDGE__ before any page
 * script runs. Tests swap the transport with setTransport.
 */

export type InvokeArgs = Record<string, unknown> | Uint8Array;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type Transport = (command: string, args: InvokeArgs, options: InvokeOptions) => Promise<unknown>;

interface BridgeBootstrap {
  invokeKey: string;
  endpoint: string;
}

declare global {
  interface Window {
    __TAZU_BRIDGE__?: BridgeBootstrap;
  }
}

let nextId = 1;

/** Raw bytes to send as the body; also byte arrays made in another realm. */
export function isBytes(args: InvokeArgs): args is Uint8Array {
  return ArrayBuffer.isView(args);
}

function bootstrap(): BridgeBootstrap {
  const value = typeof window === 'undefined' ? undefined : window.__TAZU_BRIDGE__;
  if (!value) throw new Error('the host bridge is not available in this page');
  return value;
}

async function readReply(response: Response): Promise<unknown> {
  const type = (response.headers.get('Content-Type') ?? '').split(';')[0].trim().toLowerCase();
  if (!response.ok) throw new Error(await response.text());
  if (type === 'application/json') return response.json();
  if (type === 'application/octet-stream') return new Uint8Array(await response.arrayBuffer());
  return response.text();
}

/** Sends calls to the host's bridge origin with fetch. */
export const fetchTransport: Transport = async (command, args, options) => {
  const { invokeKey, endpoint } = bootstrap();
  const raw = isBytes(args);
  const callback = nextId++;
  const error = nextId++;
  const headers: Record<string, string> = {
    ...options.headers,
    'Content-Type': raw ? 'application/octet-stream' : 'application/json',
    'Tazu-Invoke-Key': invokeKey,
    'Tazu-Callback': String(callback),
    'Tazu-Error': String(error),
  };
  const response = await fetch(endpoint + encodeURIComponent(command), {
    method: 'POST',
    headers,
    body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args),
  });
  return readReply(response);
};

let transport: Transport = fetchTransport;

/** Replaces how calls reach the host; tests use it to talk to the headless bridge harness. */
export function setTransport(next: Transport): void {
  transport = next;
}

/**
 * Calls a host command. Completes with the command's reply, or fails with an
 * Error whose message is the host's error text.
 */
export function invokeHost<T = unknown>(command: string, args: InvokeArgs = {}, options: InvokeOptions = {}): Promise<T> {
  return transport(command, args, options) as Promise<T>;
}
