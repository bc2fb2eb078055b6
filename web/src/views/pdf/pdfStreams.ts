/**
 * The most bytes one stream of a PDF other than an image may unpack to: 256 MiB. PDF.js keeps
 * a stream's whole decoded content in one buffer that grows by doubling, and rendering and
 * the text layer each decode a page's content again, so a megabyte of well-compressed spaces
 * can take gigabytes. Images are bounded by their pixel count instead (see imageLimits.ts).
 */
export const MAX_STREAM_BYTES = 256 * 1024 * 1024;

/** The most a deflated byte can unpack to (zlib's limit is about 1032:1). */
const FLATE_RATIO = 1032;
/** The most each filter makes of one byte; filters missing here are not measured. */
const FILTER_RATIOS: Record<string, number> = {
  FlateDecode: FLATE_RATIO,
  Fl: FLATE_RATIO,
  ASCIIHexDecode: 0.5,
  AHx: 0.5,
  ASCII85Decode: 0.8,
  A85: 0.8,
};
/** Input handed to the inflater at a time: each piece can unpack to about a megabyte at most. */
const PIECE = 1024;
/** How far back a stream's dictionary may start before its `stream` keyword. */
const MAX_DICT_BYTES = 64 * 1024;

/** A stream of the file, as its dictionary describes it. */
export interface StreamEntry {
  /** Offset of the first data byte and of the byte after the last. */
  start: number;
  end: number;
  type: string | null;
  subtype: string | null;
  filters: string[];
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09 || c === 0x0c || c === 0x00;

function textAt(bytes: Uint8Array, at: number, text: string): boolean {
  if (at < 0 || at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function find(bytes: Uint8Array, text: string, from: number): number {
  const first = text.charCodeAt(0);
  for (let at = bytes.indexOf(first, from); at >= 0; at = bytes.indexOf(first, at + 1)) {
    if (textAt(bytes, at, text)) return at;
  }
  return -1;
}

/**
 * Where the dictionary closed by the `>>` at `close` opens: the first `<<` after the object's
 * `obj` keyword, which strings inside the dictionary cannot mislead; else by counting
 * brackets back. -1 if not found.
 */
function dictionaryStart(bytes: Uint8Array, close: number): number {
  const stop = Math.max(1, close - MAX_DICT_BYTES);
  for (let i = close - 3; i >= stop; i--) {
    if (bytes[i] === 0x6f && textAt(bytes, i, 'obj') && !textAt(bytes, i - 3, 'end') && isSpace(bytes[i - 1])) {
      const open = find(bytes, '<<', i + 3);
      return open >= 0 && open < close ? open : -1;
    }
  }
  let depth = 1;
  for (let i = close - 1; i >= stop; i--) {
    if (bytes[i] === 0x3e && bytes[i - 1] === 0x3e) {
      depth += 1;
      i -= 1;
    } else if (bytes[i] === 0x3c && bytes[i - 1] === 0x3c) {
      depth -= 1;
      if (depth === 0) return i - 1;
      i -= 1;
    }
  }
  return -1;
}

/** The tokens of a dictionary's text: names, numbers, keywords, brackets; strings as one token. */
function tokens(text: string): string[] {
  const out: string[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/[\s\0]/.test(c)) {
      i += 1;
    } else if (c === '%') {
      while (i < text.length && text[i] !== '\n' && text[i] !== '\r') i += 1;
    } else if (c === '(') {
      let depth = 0;
      for (; i < text.length; i++) {
        if (text[i] === '\\') i += 1;
        else if (text[i] === '(') depth += 1;
        else if (text[i] === ')' && --depth === 0) break;
      }
      i += 1;
      out.push('()');
    } else if (text.startsWith('<<', i) || text.startsWith('>>', i)) {
      out.push(text.slice(i, i + 2));
      i += 2;
    } else if (c === '<') {
      i = text.indexOf('>', i) + 1 || text.length;
      out.push('<>');
    } else if (c === '[' || c === ']' || c === '{' || c === '}') {
      out.push(c);
      i += 1;
    } else {
      let j = i + 1;
      while (j < text.length && !/[\s\0()<>[\]{}/%]/.test(text[j])) j += 1;
      out.push(text.slice(i, j));
      i = j;
    }
  }
  return out;
}

/** The entries of a dictionary's outer level, each value as its tokens. */
function entries(dictionary: string): Map<string, string[]> {
  const all = tokens(dictionary);
  const map = new Map<string, string[]>();
  // Leave out the outer << and >>.
  let i = 1;
  const end = all.length - 1;
  while (i < end) {
    const key = all[i++];
    if (!key.startsWith('/')) continue;
    const from = i;
    if (all[i] === '<<' || all[i] === '[') {
      let depth = 0;
      do {
        if (all[i] === '<<' || all[i] === '[') depth += 1;
        else if (all[i] === '>>' || all[i] === ']') depth -= 1;
        i += 1;
      } while (depth > 0 && i < end);
    } else if (/^\d+$/.test(all[i] ?? '') && /^\d+$/.test(all[i + 1] ?? '') && all[i + 2] === 'R') {
      i += 3;
    } else {
      i += 1;
    }
    map.set(key.slice(1), all.slice(from, i));
  }
  return map;
}

const nameOf = (value: string[] | undefined) => (value?.length === 1 && value[0].startsWith('/') ? value[0].slice(1) : null);

/** Every stream of the file whose dictionary can be read, in file order. */
export function pdfStreams(bytes: Uint8Array): StreamEntry[] {
  const found: StreamEntry[] = [];
  let at = 0;
  for (;;) {
    const keyword = find(bytes, 'stream', at);
    if (keyword < 0) break;
    at = keyword + 6;
    if (textAt(bytes, keyword - 3, 'end')) continue;
    let start = keyword + 6;
    if (bytes[start] === 0x0d) start += 1;
    if (bytes[start] === 0x0a) start += 1;
    if (start === keyword + 6) continue;
    let close = keyword - 1;
    while (close > 0 && isSpace(bytes[close])) close -= 1;
    if (bytes[close] !== 0x3e || bytes[close - 1] !== 0x3e) continue;
    const open = dictionaryStart(bytes, close - 1);
    if (open < 0) continue;
    let dictionary = '';
    for (let i = open; i <= close; i++) dictionary += String.fromCharCode(bytes[i]);
    const dict = entries(dictionary);
    // The data ends where its direct length says, if `endstream` follows there; else at `endstream`.
    const length = dict.get('Length');
    let end = -1;
    if (length?.length === 1 && /^\d+$/.test(length[0])) {
      const candidate = start + Number(length[0]);
      let after = candidate;
      while (after < bytes.length && isSpace(bytes[after])) after += 1;
      if (candidate <= bytes.length && textAt(bytes, after, 'endstream')) end = candidate;
    }
    if (end < 0) {
      const next = find(bytes, 'endstream', start);
      end = next < 0 ? bytes.length : next;
    }
    const filter = dict.get('Filter') ?? [];
    found.push({
      start,
      end,
      type: nameOf(dict.get('Type')),
      subtype: nameOf(dict.get('Subtype')),
      filters: filter.filter((t) => t.startsWith('/')).map((t) => t.slice(1)),
    });
    at = Math.max(at, end);
  }
  return found;
}

/** Whether PDF.js unpacks the stream as a whole (everything but images and attached files). */
function unpackedWhole(stream: StreamEntry): boolean {
  return stream.subtype !== 'Image' && stream.type !== 'EmbeddedFile';
}

function asciiHex(data: Uint8Array): Uint8Array {
  const text = new TextDecoder('latin1').decode(data).replace(/>.*$/s, '').replace(/[^0-9a-fA-F]/g, '');
  const out = new Uint8Array(Math.ceil(text.length / 2));
  for (let i = 0; i < out.length; i++) out[i] = parseInt((text.slice(2 * i, 2 * i + 2) + '0').slice(0, 2), 16);
  return out;
}

function ascii85(data: Uint8Array): Uint8Array {
  const out: number[] = [];
  let group: number[] = [];
  const flush = (n: number) => {
    let value = 0;
    for (let i = 0; i < 5; i++) value = value * 85 + (group[i] ?? 84);
    for (let i = 0; i < n - 1; i++) out.push((value >>> (24 - 8 * i)) & 0xff);
    group = [];
  };
  for (const c of data) {
    if (c === 0x7e) break; // ~>
    if (c === 0x7a && group.length === 0) out.push(0, 0, 0, 0);
    else if (c >= 0x21 && c <= 0x75) {
      group.push(c - 0x21);
      if (group.length === 5) flush(5);
    }
  }
  if (group.length > 1) flush(group.length);
  return new Uint8Array(out);
}

/**
 * The bytes `data` unpacks to through `stages` inflaters one after the other, counted and
 * then dropped; counting stops past `limit`. Damaged data counts what came out before it.
 */
async function inflatedSize(data: Uint8Array, stages: number, limit: number): Promise<number> {
  let at = 0;
  let stream: ReadableStream<Uint8Array> = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (at >= data.length) return controller.close();
      controller.enqueue(data.slice(at, at + PIECE));
      at += PIECE;
    },
  });
  for (let i = 0; i < stages; i++) stream = stream.pipeThrough(new DecompressionStream('deflate') as unknown as TransformStream<Uint8Array, Uint8Array>);
  const reader = stream.getReader();
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) {
        void reader.cancel().catch(() => undefined);
        break;
      }
    }
  } catch {
    // damaged or cut short: what came out before counts
  }
  return total;
}

/**
 * Bytes `stream` unpacks to when they may pass `limit`; null when they cannot (by the filters'
 * largest ratios) or when its filters are not ones measured here.
 */
async function unpackedSize(bytes: Uint8Array, stream: StreamEntry, limit: number): Promise<number | null> {
  const length = stream.end - stream.start;
  let most = length;
  for (const filter of stream.filters) {
    const ratio = FILTER_RATIOS[filter];
    if (ratio === undefined) return null;
    most *= ratio;
  }
  if (most <= limit) return null;
  // Measured: text encodings first, then one or more inflaters.
  let data = bytes.subarray(stream.start, stream.end);
  let i = 0;
  for (; i < stream.filters.length && FILTER_RATIOS[stream.filters[i]] < 1; i++) {
    data = stream.filters[i].startsWith('ASCIIHex') || stream.filters[i] === 'AHx' ? asciiHex(data) : ascii85(data);
  }
  const inflaters = stream.filters.length - i;
  if (inflaters === 0 || stream.filters.slice(i).some((f) => FILTER_RATIOS[f] !== FLATE_RATIO)) return null;
  return inflatedSize(data, inflaters, limit);
}

/** The first stream that PDF.js would unpack to more than `limit` bytes, with its size; null if none. */
export async function oversizedStream(bytes: Uint8Array, limit = MAX_STREAM_BYTES): Promise<{ at: number; bytes: number } | null> {
  for (const stream of pdfStreams(bytes)) {
    if (!unpackedWhole(stream)) continue;
    const size = await unpackedSize(bytes, stream, limit);
    if (size !== null && size > limit) return { at: stream.start, bytes: size };
  }
  return null;
}
