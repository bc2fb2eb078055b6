import { BytesSource, FILTER_RATIOS, UNMEASURED_FILTERS, collectBytes, countBytes, decoder, type Source } from './pdfDecoders';
import { Cmd, type Dict, Lexer, Name, PdfString, Ref, TooMuchWork, type Value, WorkBudget, find, isDict, isSpecial, isWhite, parseAt, textAt } from './pdfSyntax';
import { type Decryptor, emptyPasswordDecryptor } from './pdfCrypt';

/**
 * The most bytes one stream of a PDF other than an image may unpack to, and the most all the
 * content streams of one page may unpack to together: 256 MiB. PDF.js keeps a stream's whole
 * decoded content in one buffer that grows by doubling (a page's content streams joined in
 * one), and rendering and the text layer each decode a page's content again, so a megabyte
 * of well-compressed spaces can take gigabytes. Images are bounded by their pixel count
 * instead (see imageLimits.ts).
 */
export const MAX_STREAM_BYTES = 256 * 1024 * 1024;

/** Keys under which a reference to an image is drawn as an image (and decoded no further than its pixels). */
const IMAGE_KEYS = new Set(['SMask', 'Mask', 'Image', 'Thumb']);
/** Dictionaries whose entries are all drawn as XObjects, or are attached files. */
const CONTAINER_KEYS = new Set(['XObject', 'EF', 'RF']);

/** A stream of the file, as its dictionary describes it. */
export interface StreamEntry {
  /** Its object number and generation; -1 when its header could not be read. */
  num: number;
  gen: number;
  dict: Dict;
  /** Offset of the first data byte and of the byte after the last. */
  start: number;
  end: number;
  /** Whether it lies inside another stream's data (found there, but not what PDF.js reads first). */
  nested: boolean;
}

/** An object of the file: at the top level, or inside an object stream. */
interface FileObject {
  num: number;
  gen: number;
  value: Value;
  stream: StreamEntry | null;
  nested: boolean;
}

/** Whether the bytes before `at` end an `N G ` object header; its numbers. */
function headerBefore(bytes: Uint8Array, at: number): [number, number] | null {
  let i = at - 1;
  const digitsBack = () => {
    const end = i + 1;
    while (i >= 0 && bytes[i] >= 0x30 && bytes[i] <= 0x39) i -= 1;
    return end - (i + 1) > 0 && end - (i + 1) < 11 ? Number(String.fromCharCode(...bytes.subarray(i + 1, end))) : null;
  };
  while (i >= 0 && isWhite(bytes[i])) i -= 1;
  const gen = digitsBack();
  if (gen === null || i < 0 || !isWhite(bytes[i])) return null;
  while (i >= 0 && isWhite(bytes[i])) i -= 1;
  const num = digitsBack();
  if (num === null || (i >= 0 && !isSpecial(bytes[i]))) return null;
  return [num, gen];
}

/** Where the data of a stream starting at `start` ends, its dictionary giving `length` (null when not a number). */
function streamEnd(bytes: Uint8Array, start: number, length: number | null): number {
  if (length !== null && Number.isInteger(length) && length >= 0 && start + length <= bytes.length) {
    let after = start + length;
    for (;;) {
      while (after < bytes.length && isWhite(bytes[after])) after += 1;
      if (bytes[after] !== 0x25) break;
      while (after < bytes.length && bytes[after] !== 0x0a && bytes[after] !== 0x0d) after += 1;
    }
    if (textAt(bytes, after, 'endstream') && isSpecial(bytes[after + 9] ?? -1)) return start + length;
  }
  const ends = ['endstream', 'endsteam'].map((t) => find(bytes, t, start)).filter((at) => at >= 0);
  return ends.length ? Math.min(...ends) : -1;
}

/** Every object of the file that can be read, and the trailers' dictionaries. */
class PdfFile {
  readonly objects = new Map<number, FileObject[]>();
  readonly streams: StreamEntry[] = [];
  readonly trailers: Dict[] = [];
  private readonly budget: WorkBudget;
  /** Streams whose filters or lengths could not be told for sure. */
  readonly unsure = new Set<StreamEntry>();
  decryptor: Decryptor | null = null;

  constructor(readonly bytes: Uint8Array) {
    this.budget = new WorkBudget(bytes.length + 1_000_000);
    this.scan();
  }

  private add(object: FileObject) {
    const list = this.objects.get(object.num) ?? [];
    list.push(object);
    this.objects.set(object.num, list);
  }

  /** Reads every `obj` in the file, those inside other streams' data too. */
  private scan() {
    const bytes = this.bytes;
    const pending: { stream: StreamEntry; length: Value | undefined }[] = [];
    for (let at = find(bytes, 'obj', 0); at >= 0; at = find(bytes, 'obj', at + 3)) {
      if (!isSpecial(bytes[at + 3] ?? -1) || (at > 0 && !isSpecial(bytes[at - 1]) && !(bytes[at - 1] >= 0x30 && bytes[at - 1] <= 0x39))) continue;
      const header = headerBefore(bytes, at);
      let parsed;
      try {
        parsed = parseAt(bytes, at + 3, this.budget);
      } catch (error) {
        if (error instanceof TooMuchWork) throw error;
        continue;
      }
      if (parsed.value === null || parsed.value instanceof Cmd) continue;
      const [num, gen] = header ?? [-1, 0];
      let stream: StreamEntry | null = null;
      if (parsed.streamAt !== null && isDict(parsed.value)) {
        stream = { num, gen, dict: parsed.value, start: parsed.streamAt, end: -1, nested: false };
        pending.push({ stream, length: parsed.value.get('Length') });
      }
      this.add({ num, gen, value: parsed.value, stream, nested: false });
    }
    for (let at = find(bytes, 'trailer', 0); at >= 0; at = find(bytes, 'trailer', at + 7)) {
      try {
        const parsed = parseAt(bytes, at + 7, this.budget);
        if (isDict(parsed.value)) this.trailers.push(parsed.value);
      } catch (error) {
        if (error instanceof TooMuchWork) throw error;
      }
    }
    // Lengths may be objects of their own, found anywhere in the file.
    for (const { stream, length } of pending) {
      const lengths = length instanceof Ref ? this.candidates(length).map((o) => o.value) : [length];
      const ends = lengths.map((l) => streamEnd(bytes, stream.start, typeof l === 'number' ? l : null));
      stream.end = Math.max(...ends);
      if (stream.end < 0) continue;
      if (length instanceof Ref && lengths.length !== 1) this.unsure.add(stream);
      this.streams.push(stream);
    }
    // What lies inside another stream's data is kept, but a reference prefers what does not.
    const ranges = this.streams.map((s) => [s.start, s.end]).sort((a, b) => a[0] - b[0]);
    const inside = (at: number) => {
      let lo = 0;
      let hi = ranges.length - 1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (ranges[mid][0] <= at) lo = mid + 1;
        else hi = mid - 1;
      }
      // The nearest ranges that start before `at`: ranges may nest, so look a little further back.
      for (let i = hi; i >= 0 && i > hi - 64; i--) if (ranges[i][0] < at && at < ranges[i][1]) return true;
      return false;
    };
    for (const stream of this.streams) stream.nested = inside(stream.start - 1);
    for (const list of this.objects.values()) for (const o of list) o.nested = o.stream ? o.stream.nested : false;
  }

  /** The objects a reference may stand for: those outside other streams' data if any, the last first. */
  candidates(ref: Ref): FileObject[] {
    const all = this.objects.get(ref.num) ?? [];
    const matching = all.filter((o) => o.gen === ref.gen);
    const list = matching.length ? matching : all;
    const top = list.filter((o) => !o.nested);
    const chosen = top.length ? top : list;
    if (chosen.length < 2) return chosen;
    // Objects read out of object streams are added after the scan; the last one stands first.
    const values = new Map<string, FileObject>();
    for (const o of chosen) values.set(describe(o.value), o);
    return [...values.values()].reverse();
  }

  /** A value with a reference followed (to its last definition); undefined if it cannot be. */
  resolve(value: Value | undefined, unsure?: () => void): Value | undefined {
    if (!(value instanceof Ref)) return value;
    const found = this.candidates(value);
    if (found.length > 1) unsure?.();
    return found[0]?.value;
  }

  /** Reads the objects packed in object streams, with `size` to unpack them. */
  async readObjectStreams(unpack: (stream: StreamEntry, limit: number) => Promise<Uint8Array | null>) {
    for (const stream of [...this.streams]) {
      if (!(this.resolve(stream.dict.get('Type')) instanceof Name) || (this.resolve(stream.dict.get('Type')) as Name).name !== 'ObjStm') continue;
      const count = this.resolve(stream.dict.get('N'));
      const first = this.resolve(stream.dict.get('First'));
      if (typeof count !== 'number' || typeof first !== 'number') continue;
      const data = await unpack(stream, MAX_STREAM_BYTES);
      if (!data) continue;
      const budget = this.budget;
      const heads: number[] = [];
      try {
        const lexerStart = parseNumbers(data, 0, Math.min(count, 1e6) * 2, budget);
        heads.push(...lexerStart);
      } catch (error) {
        if (error instanceof TooMuchWork) throw error;
      }
      for (let i = 0; i + 1 < heads.length; i += 2) {
        try {
          const parsed = parseAt(data, first + heads[i + 1], budget);
          if (parsed.value !== null && !(parsed.value instanceof Cmd)) this.add({ num: heads[i], gen: 0, value: parsed.value, stream: null, nested: stream.nested });
        } catch (error) {
          if (error instanceof TooMuchWork) throw error;
        }
      }
    }
  }
}

/** Up to `count` numbers read from `at`. */
function parseNumbers(data: Uint8Array, at: number, count: number, budget: WorkBudget): number[] {
  const out: number[] = [];
  const lexer = new Lexer(data, at, budget);
  for (let i = 0; i < count; i++) {
    const value = lexer.next();
    if (typeof value !== 'number') break;
    out.push(value);
  }
  return out;
}

/** A short text standing for a value, to tell whether two definitions of an object agree. */
function describe(value: Value): string {
  if (value instanceof Name) return `/${value.name}`;
  if (value instanceof Ref) return `${value.num} ${value.gen} R`;
  if (value instanceof PdfString) return `(${value.bytes.join(',')})`;
  if (value instanceof Cmd) return value.cmd;
  if (Array.isArray(value)) return `[${value.map(describe).join(' ')}]`;
  if (value instanceof Map) return `<<${[...value].map(([k, v]) => `/${k} ${describe(v)}`).join(' ')}>>`;
  return String(value);
}

/** The filters of a stream as PDF.js applies them: /F before /Filter, references followed. */
interface Filters {
  names: string[];
  earlyChange: number[];
  sure: boolean;
}

function filtersOf(file: PdfFile, dict: Dict): Filters {
  let sure = true;
  const unsure = () => (sure = false);
  const filter = file.resolve(dict.has('F') ? dict.get('F') : dict.get('Filter'), unsure);
  const params = file.resolve(dict.has('DP') ? dict.get('DP') : dict.get('DecodeParms'), unsure);
  const earlyChangeOf = (p: Value | undefined) => {
    const dictionary = file.resolve(p, unsure);
    if (!isDict(dictionary)) return 1;
    const value = file.resolve(dictionary.get('EarlyChange'), unsure);
    return typeof value === 'number' ? value : 1;
  };
  if (filter instanceof Name) return { names: [filter.name], earlyChange: [earlyChangeOf(params)], sure };
  if (Array.isArray(filter)) {
    const names: string[] = [];
    const earlyChange: number[] = [];
    for (let i = 0; i < filter.length; i++) {
      const name = file.resolve(filter[i], unsure);
      // PDF.js stops at a filter that is not a name: nothing comes out.
      if (!(name instanceof Name)) return { names: ['DCTDecode'], earlyChange: [1], sure };
      names.push(name.name);
      earlyChange.push(earlyChangeOf(Array.isArray(params) ? params[i] : undefined));
    }
    return { names, earlyChange, sure };
  }
  if (filter instanceof Ref) sure = false;
  return { names: [], earlyChange: [], sure };
}

/** The most `length` bytes can unpack to through `names`. */
function largestSize(length: number, names: string[], dict: Dict, file: PdfFile): number {
  let most = length;
  for (const name of names) {
    if (UNMEASURED_FILTERS.has(name)) {
      if (name !== 'CCITTFaxDecode' && name !== 'CCF') return Infinity;
      // One bit can stand for a whole row: `Columns` pixels, a byte for eight of them.
      const params = file.resolve(dict.get('DecodeParms'));
      const columns = isDict(params) ? file.resolve(params.get('Columns')) : undefined;
      most *= 8 * Math.ceil((typeof columns === 'number' && columns > 0 ? columns : 1728) / 8);
    } else most *= FILTER_RATIOS[name] ?? 1;
  }
  return most;
}

/**
 * How the streams of one file are measured: unpacked as PDF.js unpacks them (decrypted
 * first), counted without being kept, and only as far as a limit asks.
 */
class Measurer {
  private readonly known = new Map<StreamEntry, { size: number; limit: number }>();

  constructor(private readonly file: PdfFile) {}

  /** The stream's data as PDF.js's filters get it: decrypted where the file is encrypted. */
  private async raw(stream: StreamEntry): Promise<Uint8Array | null> {
    const data = this.file.bytes.subarray(stream.start, stream.end);
    const decryptor = this.file.decryptor;
    if (!decryptor) return data;
    return decryptor.decrypt(stream, data);
  }

  /** Whether the stream's size can only be bounded, not measured. */
  private bounded(stream: StreamEntry, filters: Filters): boolean {
    return !filters.sure || this.file.unsure.has(stream) || filters.names.some((n) => UNMEASURED_FILTERS.has(n)) || (this.file.decryptor?.cannot(stream) ?? false);
  }

  /** Its largest possible size by its filters' ratios. */
  largest(stream: StreamEntry): number {
    const filters = filtersOf(this.file, stream.dict);
    return largestSize(stream.end - stream.start, filters.names, stream.dict, this.file);
  }

  /**
   * A bound on its unpacked size that is over `limit` only if the size may be: the largest
   * size its filters allow when that is within `limit` or when it cannot be measured, else
   * the size measured (counting stops past `limit`).
   */
  async size(stream: StreamEntry, limit: number): Promise<number> {
    const filters = filtersOf(this.file, stream.dict);
    const most = largestSize(stream.end - stream.start, filters.names, stream.dict, this.file);
    if (most <= limit || this.bounded(stream, filters)) return most;
    return this.measure(stream, filters, limit, most);
  }

  /** Its unpacked size as measured (past `limit`, some number over it); its largest size if it cannot be measured. */
  async exactSize(stream: StreamEntry, limit: number): Promise<number> {
    const filters = filtersOf(this.file, stream.dict);
    const most = largestSize(stream.end - stream.start, filters.names, stream.dict, this.file);
    if (this.bounded(stream, filters) || most === 0) return most;
    return this.measure(stream, filters, limit, most);
  }

  private async measure(stream: StreamEntry, filters: Filters, limit: number, most: number): Promise<number> {
    const known = this.known.get(stream);
    if (known && (known.size <= known.limit || known.limit >= limit)) return known.size;
    const data = await this.raw(stream);
    if (!data) return most;
    let source: Source = new BytesSource(data);
    filters.names.forEach((name, i) => (source = decoder(name, source, filters.earlyChange[i])));
    const size = countBytes(source, limit);
    this.known.set(stream, { size, limit });
    return size;
  }

  /** Its unpacked bytes, when they are at most `limit`. */
  async unpack(stream: StreamEntry, limit: number): Promise<Uint8Array | null> {
    const filters = filtersOf(this.file, stream.dict);
    if (this.bounded(stream, filters)) return null;
    const data = await this.raw(stream);
    if (!data) return null;
    let source: Source = new BytesSource(data);
    filters.names.forEach((name, i) => (source = decoder(name, source, filters.earlyChange[i])));
    return collectBytes(source, limit);
  }
}

/** Every reference in a value, with the key it stands under and that key's dictionary's key. */
function references(value: Value, key: string | null, parent: string | null, visit: (ref: Ref, key: string | null, parent: string | null) => void, depth = 0) {
  if (depth > 100) return;
  if (value instanceof Ref) visit(value, key, parent);
  else if (Array.isArray(value)) for (const v of value) references(v, key, parent, visit, depth + 1);
  else if (value instanceof Map) for (const [k, v] of value) references(v, k, key, visit, depth + 1);
}

/**
 * The streams PDF.js never unpacks whole: images (drawn no larger than their pixels, which
 * are bounded elsewhere) and attached files, when every reference to them is one under which
 * PDF.js reads them as such. An image subtype on a stream a page uses as its content hides
 * nothing.
 */
function leftOut(file: PdfFile): Set<StreamEntry> {
  const containers = new Set<number>();
  const uses = new Map<number, boolean>();
  const visitAll = (visit: (ref: Ref, key: string | null, parent: string | null, owner: FileObject) => void) => {
    for (const list of file.objects.values())
      for (const o of list) {
        const value = o.stream ? o.stream.dict : o.value;
        const parent = containers.has(o.num) ? 'container' : null;
        if (value instanceof Map) for (const [k, v] of value) references(v, k, parent, (r, key, p) => visit(r, key, p, o));
        else references(value, null, parent, (r, key, p) => visit(r, key, p, o));
      }
  };
  visitAll((ref, key) => {
    if (key && CONTAINER_KEYS.has(key)) containers.add(ref.num);
  });
  visitAll((ref, key, parent) => {
    const asImageOrFile = (key !== null && IMAGE_KEYS.has(key)) || (parent !== null && (CONTAINER_KEYS.has(parent) || parent === 'container'));
    uses.set(ref.num, (uses.get(ref.num) ?? true) && asImageOrFile);
  });
  const out = new Set<StreamEntry>();
  for (const stream of file.streams) {
    const type = file.resolve(stream.dict.get('Type'));
    const subtype = file.resolve(stream.dict.get('Subtype'));
    const kind = (subtype instanceof Name && subtype.name === 'Image') || (type instanceof Name && type.name === 'EmbeddedFile');
    if (kind && (uses.get(stream.num) ?? true)) out.add(stream);
  }
  return out;
}

/** The content streams of each page (a page's `/Contents`: one stream or an array of them). */
function pageContents(file: PdfFile): StreamEntry[][] {
  const streamsOf = (ref: Ref) => file.candidates(ref).flatMap((o) => (o.stream ? [o.stream] : []));
  const pages: StreamEntry[][] = [];
  for (const list of file.objects.values())
    for (const o of list) {
      const dict = o.stream ? null : o.value;
      if (!isDict(dict)) continue;
      const type = file.resolve(dict.get('Type'));
      if (!(type instanceof Name) || type.name !== 'Page') continue;
      let contents = dict.get('Contents');
      if (contents instanceof Ref && streamsOf(contents).length === 0) contents = file.resolve(contents);
      const refs = contents instanceof Ref ? [contents] : Array.isArray(contents) ? contents.filter((v): v is Ref => v instanceof Ref) : [];
      // Where an object was written more than once, the largest counts.
      const streams = refs.map((r) => streamsOf(r)).filter((s) => s.length > 0);
      if (streams.length > 1) pages.push(streams.map((s) => s[0]));
    }
  return pages;
}

/** What the check found wrong with a file: where, how much, and why in words for the log; null if nothing. */
export type CheckResult = { at: number; bytes: number; reason: string } | null;

const MIB = 1024 * 1024;
const overLimit = (what: string, limit: number): string => `${what} unpacks to more than ${Math.round((limit / MIB) * 100) / 100} MiB`;
const TOO_MUCH_WORK = 'the file takes too much work to check';

/**
 * The first stream, or page's content, that PDF.js would unpack to more than `limit` bytes,
 * with its size; null if none. A stream whose size cannot be measured (behind a filter whose
 * output has no known bound, or an encryption that cannot be undone) counts as the most its
 * filters can make of its bytes.
 */
export async function oversizedStream(bytes: Uint8Array, limit = MAX_STREAM_BYTES): Promise<CheckResult> {
  let file: PdfFile;
  try {
    file = new PdfFile(bytes);
  } catch (error) {
    if (error instanceof TooMuchWork) return { at: 0, bytes: Infinity, reason: TOO_MUCH_WORK };
    throw error;
  }
  const measurer = new Measurer(file);
  file.decryptor = await emptyPasswordDecryptor(file.trailers, (v) => file.resolve(v), file.streams);
  if (file.decryptor?.locked) return null; // PDF.js asks for a password and unpacks nothing
  try {
    await file.readObjectStreams((stream, max) => measurer.unpack(stream, max));
  } catch (error) {
    if (error instanceof TooMuchWork) return { at: 0, bytes: Infinity, reason: TOO_MUCH_WORK };
    throw error;
  }
  const skipped = leftOut(file);
  for (const stream of file.streams) {
    if (skipped.has(stream)) continue;
    const size = await measurer.size(stream, limit);
    if (size > limit) return { at: stream.start, bytes: size, reason: overLimit(`the stream at byte ${stream.start}`, limit) };
  }
  for (const streams of pageContents(file)) {
    let total = 0;
    for (const stream of streams) total += measurer.largest(stream);
    if (total <= limit) continue;
    total = 0;
    for (const stream of streams) {
      total += await measurer.exactSize(stream, limit - total);
      if (total > limit) return { at: streams[0].start, bytes: total, reason: overLimit(`the content of the page whose first stream is at byte ${streams[0].start}`, limit) };
    }
  }
  return null;
}

/** Every stream of the file whose dictionary can be read, in file order. */
export function pdfStreams(bytes: Uint8Array): StreamEntry[] {
  return new PdfFile(bytes).streams.slice().sort((a, b) => a.start - b.start);
}
