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
 *            Tazu-Body-Length the number of raw bytes (raw bodies only)
 *            any extra headers of the call (for a raw write: path, options)
 *   body     the JSON text of the argument object, or the raw bytes
 * Reply: status 200 for ok, any other status for an error. Its Content-Type
 * tells the body: application/json (JSON), application/octet-stream (bytes),
 * anything else plain text. An error's body is the error's text.
 * A call whose key is wrong is never answered.
 *
 * Some WebView2 runtimes drop the body of a cross-origin POST. The host answers
 * such a call with status 411, and the call is sent once more over the web
 * view's message channel (chrome.webview): the message
 *   { tazu: 'call', id, path, headers, body | bodyBase64 }
 * is answered with
 *   { tazu: 'reply', id, status, contentType, body | bodyBase64 }
 * where raw bytes travel in Base64. The host checks it as it checks a POST.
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

function mediaType(contentType: string | null | undefined): string {
  return (contentType ?? '').split(';')[0].trim().toLowerCase();
}

/** Bytes joined in one task at most, so that the page answers input between them. */
export const JOIN_STEP = 8 << 20;

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * A raw reply's bytes, taken from its stream as they arrive and joined at the end, JOIN_STEP
 * bytes a task. The engine hands a file's bytes over in pieces of up to a few megabytes;
 * `arrayBuffer()` made them one buffer in a single task, which held the page for seconds on
 * a file of a few hundred megabytes. (Copying the pieces into a buffer of the reply's whole
 * length as they came held it longer than joining them at the end.)
 */
export async function readBytes(response: Response): Promise<Uint8Array> {
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const pieces: Uint8Array[] = [];
  let length = 0;
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    length += value.length;
  }
  const joined = new Uint8Array(length);
  let at = 0;
  let sinceYield = 0;
  for (const piece of pieces) {
    if (sinceYield >= JOIN_STEP) {
      await nextTask();
      sinceYield = 0;
    }
    joined.set(piece, at);
    at += piece.length;
    sinceYield += piece.length;
  }
  return joined;
}

async function readReply(response: Response): Promise<unknown> {
  const type = mediaType(response.headers.get('Content-Type'));
  if (!response.ok) throw new Error(await response.text());
  if (type === 'application/json') return response.json();
  if (type === 'application/octet-stream') return readBytes(response);
  return response.text();
}

/** The status with which the host says that a call's body did not reach it. */
const BODY_MISSING = 411;

/** The web view's message channel, where the host has one (WebView2's chrome.webview). */
export interface MessageChannel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    chrome?: { webview?: MessageChannel };
  }
}

interface ChannelReply {
  tazu: 'reply';
  id: number;
  status: number;
  contentType?: string;
  body?: string;
  bodyBase64?: string;
}

function isChannelReply(data: unknown): data is ChannelReply {
  const reply = data as Partial<ChannelReply> | null;
  return typeof reply === 'object' && reply !== null && reply.tazu === 'reply' && typeof reply.id === 'number';
}

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let start = 0; start < bytes.length; start += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(start, start + 0x8000));
  }
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const channelCalls = new Map<number, (reply: ChannelReply) => void>();
const listening = new WeakSet<MessageChannel>();

/** Sends a call over the message channel and waits for its reply. */
function callOverChannel(
  channel: MessageChannel,
  id: number,
  path: string,
  headers: Record<string, string>,
  body: string | Uint8Array,
): Promise<ChannelReply> {
  if (!listening.has(channel)) {
    listening.add(channel);
    channel.addEventListener('message', (event) => {
      if (!isChannelReply(event.data)) return;
      const settle = channelCalls.get(event.data.id);
      channelCalls.delete(event.data.id);
      settle?.(event.data);
    });
  }
  return new Promise((resolve) => {
    channelCalls.set(id, resolve);
    channel.postMessage({
      tazu: 'call',
      id,
      path,
      headers,
      ...(typeof body === 'string' ? { body } : { bodyBase64: toBase64(body) }),
    });
  });
}

function readChannelReply(reply: ChannelReply): unknown {
  const type = mediaType(reply.contentType);
  const text = () => reply.body ?? new TextDecoder().decode(fromBase64(reply.bodyBase64 ?? ''));
  if (reply.status === BODY_MISSING) throw new Error("the call's arguments did not reach the host");
  if (reply.status < 200 || reply.status > 299) throw new Error(text());
  if (type === 'application/json') return JSON.parse(text()) as unknown;
  if (type === 'application/octet-stream') return fromBase64(reply.bodyBase64 ?? '');
  return text();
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
  if (raw) headers['Tazu-Body-Length'] = String(args.byteLength);
  const path = encodeURIComponent(command);
  const body = raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args);
  const response = await fetch(endpoint + path, { method: 'POST', headers, body });
  if (response.status !== BODY_MISSING) return readReply(response);
  // The body was lost on the way: once more over the message channel, where there is one.
  const channel = typeof window === 'undefined' ? undefined : window.chrome?.webview;
  if (!channel) throw new Error("the call's arguments did not reach the host");
  return readChannelReply(await callOverChannel(channel, callback, path, headers, body));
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
