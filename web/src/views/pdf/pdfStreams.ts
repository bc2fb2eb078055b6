import { BytesSource, FILTER_RATIOS, UNMEASURED_FILTERS, collectBytes, countBytes, decoder, type Source } from './pdfDecoders';
import { Cmd, type Dict, Lexer, Name, PdfString, Ref, TooMuchWork, type Value, WorkBudget, find, isDict, isSpecial, isWhite, parseAt, textAt } from './pdfSyntax';
import { type Decryptor, emptyPasswordDecryptor } from './pdfCrypt';

/**
 * The most bytes one stream of a PDF other than an image may unpack to, and the most all the
 * content streams of one page may unpack to together: 256 MiB. PDF.js keeps a stream's whole
 * decoded content in one buffer that grows by doubling (a page's content streams joined in
 * one), and rendering and the text layer each decode a page's content again, so a megabyte
 * of well-compressed spaces can take gigabytes. Images are bounded by their pixel count
 * instead (see ../imageLimits.ts).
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
    let value = 0;
    let scale = 1;
    const end = i;
    while (i >= 0 && bytes[i] >= 0x30 && bytes[i] <= 0x39 && end - i < 11) {
      value += (bytes[i] - 0x30) * scale;
      scale *= 10;
      i -= 1;
    }
    return end > i ? value : null;
  };
  // Back over white space and comments: a line that ends where the scan comes from may hold one.
  const spaceBack = () => {
    for (;;) {
      let crossedLine = false;
      while (i >= 0 && isWhite(bytes[i])) {
        if (bytes[i] === 0x0a || bytes[i] === 0x0d) crossedLine = true;
        i -= 1;
      }
      if (!crossedLine) return;
      let lineStart = i;
      while (lineStart >= 0 && bytes[lineStart] !== 0x0a && bytes[lineStart] !== 0x0d && i - lineStart < 1024) lineStart -= 1;
      const percent = bytes.subarray(lineStart + 1, i + 1).indexOf(0x25);
      if (percent < 0) return;
      i = lineStart + percent;
    }
  };
  spaceBack();
  const gen = digitsBack();
  if (gen === null || i < 0) return null;
  const beforeGen = i;
  spaceBack();
  if (i === beforeGen) return null;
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
  readonly budget: WorkBudget;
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
    // Inside an object, a stream's end is found while reading it: by a direct length, else `endstream`.
    const innerEnd = (dict: Dict, start: number) => {
      const length = dict.get('Length');
      return streamEnd(bytes, start, typeof length === 'number' ? length : null);
    };
    const pending: { stream: StreamEntry; length: Value | undefined }[] = [];
    for (let at = find(bytes, 'obj', 0); at >= 0; at = find(bytes, 'obj', at + 3)) {
      if (!isSpecial(bytes[at + 3] ?? -1) || (at > 0 && !isSpecial(bytes[at - 1]) && !(bytes[at - 1] >= 0x30 && bytes[at - 1] <= 0x39))) continue;
      const header = headerBefore(bytes, at);
      let parsed;
      try {
        parsed = parseAt(bytes, at + 3, this.budget, innerEnd);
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
      // Streams written in place inside the object (PDF.js reads those too); never left out as images.
      for (const inner of parsed.inner) {
        const entry = { num, gen, dict: inner.dict, start: inner.start, end: -1, nested: false };
        this.inPlace.set(inner.dict, entry);
        pending.push({ stream: entry, length: inner.dict.get('Length') });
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
      this.settleLength(stream, length);
      if (stream.end < 0) continue;
      if (length instanceof Ref) this.lengthRefs.set(stream, length);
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

  /** Streams written in place inside another object's value, by their dictionary. */
  readonly inPlace = new Map<Dict, StreamEntry>();

  /** Streams whose length is an object of its own: read again once object streams are known. */
  private readonly lengthRefs = new Map<StreamEntry, Ref>();

  /** Where a stream's data ends, by its length (a number, or an object that may have more than one definition). */
  private settleLength(stream: StreamEntry, length: Value | undefined) {
    const found = length instanceof Ref ? this.candidates(length).map((o) => o.value) : [];
    const lengths = length instanceof Ref ? (found.length ? found : [undefined]) : [length];
    stream.end = Math.max(...lengths.map((l) => streamEnd(this.bytes, stream.start, typeof l === 'number' ? l : null)));
    if (lengths.length > 1) this.unsure.add(stream);
  }

  /** The objects a reference may stand for: those outside other streams' data if any, the last first. */
  candidates(ref: Ref): FileObject[] {
    if (this.packedIndex.has(ref.num)) this.unpackObject(ref.num);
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

  /** Object streams: their data as the filters get it, where their objects start, and what they unpack to once asked. */
  private readonly packed: { data: Uint8Array; filters: Filters; first: number; nested: boolean; unpacked: Uint8Array | null }[] = [];
  /** Object number to the object streams (and offsets there) that hold it, until it is read. */
  private readonly packedIndex = new Map<number, [number, number][]>();
  private cachedBytes = 0;

  /**
   * Finds the objects packed in object streams: each stream's data is decrypted now (`raw`)
   * and its list of objects read; an object itself is unpacked and read when first asked for.
   */
  async indexObjectStreams(raw: (stream: StreamEntry) => Promise<Uint8Array | null>) {
    for (const stream of [...this.streams]) {
      const type = this.resolve(stream.dict.get('Type'));
      if (!(type instanceof Name) || type.name !== 'ObjStm') continue;
      const count = this.resolve(stream.dict.get('N'));
      const first = this.resolve(stream.dict.get('First'));
      const filters = filtersOf(this, stream.dict);
      if (typeof count !== 'number' || typeof first !== 'number' || first < 0 || !filters.sure) continue;
      const data = await raw(stream);
      if (!data) continue;
      const which = this.packed.length;
      this.packed.push({ data, filters, first, nested: stream.nested, unpacked: null });
      const head = this.unpackedStream(which);
      if (!head) continue;
      const numbers = parseNumbers(head, 0, Math.min(count, 1e6) * 2, this.budget);
      for (let i = 0; i + 1 < numbers.length; i += 2) {
        const list = this.packedIndex.get(numbers[i]) ?? [];
        list.push([which, numbers[i + 1]]);
        this.packedIndex.set(numbers[i], list);
      }
    }
    // A length kept in an object stream moves where its stream ends.
    for (const [stream, ref] of this.lengthRefs) {
      if (!this.packedIndex.has(ref.num)) continue;
      this.unsure.delete(stream);
      this.settleLength(stream, ref);
      if (stream.end < 0) stream.end = stream.start;
    }
  }

  /** An object stream's objects, unpacked (kept for the next object within a bound on all kept). */
  private unpackedStream(which: number): Uint8Array | null {
    const packed = this.packed[which];
    if (packed.unpacked) return packed.unpacked;
    const data = collectBytes(unpacking(packed.data, packed.filters), MAX_STREAM_BYTES);
    if (data && this.cachedBytes + data.length <= CACHED_OBJECT_STREAMS) {
      packed.unpacked = data;
      this.cachedBytes += data.length;
    }
    return data;
  }

  private readPacked(num: number, which: number, offset: number, data: Uint8Array) {
    try {
      const parsed = parseAt(data, this.packed[which].first + offset, this.budget);
      if (parsed.value !== null && !(parsed.value instanceof Cmd)) this.add({ num, gen: 0, value: parsed.value, stream: null, nested: this.packed[which].nested });
    } catch (error) {
      if (error instanceof TooMuchWork) throw error;
    }
  }

  /** Reads object `num` out of the object streams that hold it. */
  private unpackObject(num: number) {
    const places = this.packedIndex.get(num) ?? [];
    this.packedIndex.delete(num);
    for (const [which, offset] of places) {
      const data = this.unpackedStream(which);
      if (data) this.readPacked(num, which, offset, data);
    }
  }

  /** Every object, those in object streams read first (each object stream unpacked once here). */
  allObjects(): FileObject[] {
    const byStream = new Map<number, [number, number][]>();
    for (const [num, places] of this.packedIndex)
      for (const [which, offset] of places) {
        const list = byStream.get(which) ?? [];
        list.push([num, offset]);
        byStream.set(which, list);
      }
    this.packedIndex.clear();
    for (const [which, entries] of byStream) {
      const data = this.unpackedStream(which);
      if (data) for (const [num, offset] of entries) this.readPacked(num, which, offset, data);
    }
    return [...this.objects.values()].flat();
  }
}

/** What object streams may keep unpacked between objects read from them. */
const CACHED_OBJECT_STREAMS = 64 * 1024 * 1024;

/** The decoders of `filters` over `data`. */
function unpacking(data: Uint8Array, filters: Filters): Source {
  let source: Source = new BytesSource(data);
  filters.names.forEach((name, i) => (source = decoder(name, source, filters.earlyChange[i])));
  return source;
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
  async raw(stream: StreamEntry): Promise<Uint8Array | null> {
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
    let size = countBytes(unpacking(data, filters), limit);
    // Trailers that disagree on encryption: the bytes as they stand may be what PDF.js reads.
    if (this.file.decryptor?.plainToo && size <= limit) size = Math.max(size, countBytes(unpacking(this.file.bytes.subarray(stream.start, stream.end), filters), limit));
    this.known.set(stream, { size, limit });
    return size;
  }
}

/** Every reference in a value, with the key it stands under and that key's dictionary's key. */
function references(value: Value, key: string | null, parent: string | null, visit: (ref: Ref, key: string | null, parent: string | null) => void, depth = 0) {
  if (depth > 100) return;
  if (value instanceof Ref) visit(value, key, parent);
  else if (Array.isArray(value)) for (const v of value) references(v, key, parent, visit, depth + 1);
  else if (value instanceof Map) for (const [k, v] of value) references(v, k, key, visit, depth + 1);
}

/** Whether PDF.js may read a stream as an image or an attached file, by its dictionary. */
function imageOrFile(file: PdfFile, stream: StreamEntry): boolean {
  const type = file.resolve(stream.dict.get('Type'));
  const subtype = file.resolve(stream.dict.get('Subtype'));
  return (subtype instanceof Name && subtype.name === 'Image') || (type instanceof Name && type.name === 'EmbeddedFile');
}

/**
 * The streams PDF.js never unpacks whole: images (drawn no larger than their pixels, which
 * are bounded elsewhere) and attached files, when every reference to them is one under which
 * PDF.js reads them as such (an XObject, a mask, an attachment). An image subtype on a stream
 * a page uses as its content, or a font as its program, hides nothing.
 */
function leftOut(file: PdfFile, kinds: StreamEntry[]): Set<StreamEntry> {
  // Each reference with the key it stands under, and the key of the dictionary that holds that.
  const refs: [Ref, string | null, string | null][] = [];
  const objects = file.allObjects();
  for (const o of objects) references(o.stream ? o.stream.dict : o.value, null, null, (ref, key, parent) => refs.push([ref, key, parent]));
  // XObject and embedded-file dictionaries (/XObject, /EF, /RF) kept as objects of their own:
  // every entry of one is drawn as an XObject or kept as an attached file.
  const containers = new Set<number>();
  for (const [ref, key] of refs) if (key !== null && CONTAINER_KEYS.has(key)) containers.add(ref.num);
  const entryOf = new Map<Ref, number>();
  for (const o of objects) {
    const value = o.stream ? o.stream.dict : o.value;
    if (containers.has(o.num) && value instanceof Map) for (const v of value.values()) if (v instanceof Ref) entryOf.set(v, o.num);
  }
  const asImageOrFile = new Map<number, boolean>();
  for (const [ref, key, parent] of refs) {
    const drawn = (key !== null && IMAGE_KEYS.has(key)) || (parent !== null && CONTAINER_KEYS.has(parent)) || entryOf.has(ref);
    asImageOrFile.set(ref.num, (asImageOrFile.get(ref.num) ?? true) && drawn);
  }
  const inPlace = new Set(file.inPlace.values());
  return new Set(kinds.filter((stream) => !inPlace.has(stream) && (asImageOrFile.get(stream.num) ?? true)));
}

/**
 * The content streams of each page that has more than one: the pages of every page tree the
 * file's trailers lead to, and every page dictionary outside object streams (as PDF.js may
 * find them when it rebuilds a damaged file).
 */
function pageContents(file: PdfFile, budget: WorkBudget): StreamEntry[][] {
  const streamsOf = (ref: Ref) => file.candidates(ref).flatMap((o) => (o.stream ? [o.stream] : []));
  const valuesOf = (v: Value | undefined): Value[] => (v instanceof Ref ? file.candidates(v).map((o) => o.value) : v === undefined ? [] : [v]);
  const nameIs = (v: Value | undefined, name: string) => {
    const value = file.resolve(v);
    return value instanceof Name && value.name === name;
  };
  const pages = new Set<Dict>();
  const seen = new Set<Value>();
  const stack: Value[] = [];
  for (const holder of [...file.trailers, ...file.streams.filter((s) => nameIs(s.dict.get('Type'), 'XRef')).map((s) => s.dict)]) {
    for (const root of valuesOf(holder.get('Root'))) if (isDict(root)) stack.push(...valuesOf(root.get('Pages')));
  }
  for (const o of [...file.objects.values()].flat()) {
    if (o.stream || !isDict(o.value)) continue;
    if (nameIs(o.value.get('Type'), 'Catalog')) stack.push(...valuesOf(o.value.get('Pages')));
    if (nameIs(o.value.get('Type'), 'Page')) stack.push(o.value);
  }
  while (stack.length) {
    const node = stack.pop();
    if (!isDict(node) || seen.has(node)) continue;
    seen.add(node);
    budget.spend();
    const kids = file.resolve(node.get('Kids'));
    if (Array.isArray(kids)) for (const kid of kids) stack.push(...valuesOf(kid));
    else pages.add(node);
  }
  const out: StreamEntry[][] = [];
  for (const page of pages) {
    let contents = page.get('Contents');
    if (contents instanceof Ref && streamsOf(contents).length === 0) contents = file.resolve(contents);
    const items = Array.isArray(contents) ? contents : contents === undefined ? [] : [contents];
    const streams = items
      .map((v) => (v instanceof Ref ? streamsOf(v) : isDict(v) && file.inPlace.has(v) ? [file.inPlace.get(v)!] : []))
      .filter((s) => s.length > 0);
    if (streams.length > 1) out.push(streams.map((s) => s[0]));
  }
  return out;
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
  try {
    const file = new PdfFile(bytes);
    file.decryptor = await emptyPasswordDecryptor(file.trailers, (v) => file.resolve(v), file.streams);
    // The empty password does not open it: PDF.js asks for one and unpacks nothing.
    if (file.decryptor?.locked) {
      if (!file.decryptor.plainToo) return null;
      file.decryptor = null;
    }
    const measurer = new Measurer(file);
    await file.indexObjectStreams((stream) => measurer.raw(stream));
    // Which images and attached files PDF.js reads as such matters only for those that could pass the limit.
    const kinds = file.streams.filter((stream) => imageOrFile(file, stream));
    const skipped = kinds.some((stream) => measurer.largest(stream) > limit) ? leftOut(file, kinds) : new Set(kinds);
    for (const stream of file.streams) {
      if (skipped.has(stream)) continue;
      const size = await measurer.size(stream, limit);
      if (size > limit) return { at: stream.start, bytes: size, reason: overLimit(`the stream at byte ${stream.start}`, limit) };
    }
    for (const streams of pageContents(file, file.budget)) {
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
  } catch (error) {
    // Nesting too deep for the stack, or a size no array can take: as much as too much work.
    if (error instanceof TooMuchWork || error instanceof RangeError) return { at: 0, bytes: Infinity, reason: TOO_MUCH_WORK };
    throw error;
  }
}

/** Every stream of the file whose dictionary can be read, in file order. */
export function pdfStreams(bytes: Uint8Array): StreamEntry[] {
  return new PdfFile(bytes).streams.slice().sort((a, b) => a.start - b.start);
}
