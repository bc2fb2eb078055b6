// The objects of a PDF file read the way PDF.js's lexer and parser read them: names with `#`
// escapes, comments anywhere between tokens, `N G R` references, and a dictionary followed by
// `stream` as a stream. Enough to find every stream and what its dictionary says; the file is
// never rewritten.

export class Name {
  constructor(readonly name: string) {}
}
export class Ref {
  constructor(
    readonly num: number,
    readonly gen: number,
  ) {}
}
export class Cmd {
  constructor(readonly cmd: string) {}
}
export class PdfString {
  constructor(readonly bytes: Uint8Array) {}
}
export type Dict = Map<string, Value>;
export type Value = number | boolean | null | Name | Ref | PdfString | Cmd | Value[] | Dict;

/** The end of the data: a command no token can be (keywords have at least one character). */
export const EOF = new Cmd('');

// Names and commands repeat all over a file: one object each.
const commands = new Map<string, Cmd>();
const names = new Map<string, Name>();
function command(word: string): Cmd {
  let found = commands.get(word);
  if (!found) {
    found = new Cmd(word);
    if (commands.size < 10000) commands.set(word, found);
  }
  return found;
}
function nameOf(text: string): Name {
  let found = names.get(text);
  if (!found) {
    found = new Name(text);
    if (names.size < 10000) names.set(text, found);
  }
  return found;
}

/** Thrown when reading the file takes more work than its size can explain. */
export class TooMuchWork extends Error {}

/** 1: white space, 2: delimiter (as PDF.js's lexer classes characters). */
const SPECIAL = new Uint8Array(256);
for (const c of [0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]) SPECIAL[c] = 1;
for (const c of '()<>[]{}/%') SPECIAL[c.charCodeAt(0)] = 2;

export const isSpecial = (c: number) => c < 0 || SPECIAL[c] !== 0;
export const isWhite = (c: number) => SPECIAL[c] === 1;

function hexDigit(c: number): number {
  if (c >= 0x30 && c <= 0x39) return c & 0x0f;
  if ((c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66)) return (c & 0x0f) + 9;
  return -1;
}

/** Counts tokens read over the whole file, so that crafted nesting cannot make the check run away. */
export class WorkBudget {
  constructor(private left: number) {}
  spend(n = 1) {
    this.left -= n;
    if (this.left < 0) throw new TooMuchWork('the file takes too much work to read');
  }
}

const ESCAPES: Record<number, number> = { 0x6e: 0x0a, 0x72: 0x0d, 0x74: 0x09, 0x62: 0x08, 0x66: 0x0c };

export class Lexer {
  constructor(
    readonly bytes: Uint8Array,
    public pos: number,
    private readonly budget: WorkBudget,
  ) {}

  private byte(at = this.pos): number {
    return at < this.bytes.length ? this.bytes[at] : -1;
  }

  /** The next token: a value, a command (`[`, `<<`, `R`, `stream`, ...), or EOF. */
  next(): Value | typeof EOF {
    this.budget.spend();
    const bytes = this.bytes;
    let c = this.byte();
    for (;;) {
      if (c < 0) return EOF;
      if (c === 0x25) {
        while (c >= 0 && c !== 0x0a && c !== 0x0d) c = bytes[++this.pos] ?? -1;
      } else if (SPECIAL[c] !== 1) break;
      c = this.byte(++this.pos);
    }
    switch (c) {
      case 0x28:
        return this.literalString();
      case 0x2f:
        return this.name();
      case 0x5b:
      case 0x5d:
      case 0x7b:
      case 0x7d:
        this.pos += 1;
        return command(String.fromCharCode(c));
      case 0x3c:
        if (this.byte(this.pos + 1) === 0x3c) {
          this.pos += 2;
          return command('<<');
        }
        return this.hexString();
      case 0x3e:
        if (this.byte(this.pos + 1) === 0x3e) {
          this.pos += 2;
          return command('>>');
        }
        this.pos += 1;
        return command('>');
      case 0x29:
        this.pos += 1;
        return command(')');
    }
    if ((c >= 0x30 && c <= 0x39) || c === 0x2b || c === 0x2d || c === 0x2e) return this.number();
    const start = this.pos;
    while (!isSpecial(this.byte())) this.pos += 1;
    if (this.pos === start) this.pos += 1;
    const word = String.fromCharCode(...bytes.subarray(start, Math.min(this.pos, start + 128)));
    if (word === 'true') return true;
    if (word === 'false') return false;
    if (word === 'null') return null;
    return command(word);
  }

  private number(): number {
    let sign = 1;
    let c = this.byte();
    if (c === 0x2d) {
      sign = -1;
      c = this.byte(++this.pos);
      if (c === 0x2d) c = this.byte(++this.pos);
    } else if (c === 0x2b) c = this.byte(++this.pos);
    while (c === 0x0a || c === 0x0d) c = this.byte(++this.pos);
    let value = 0;
    let scale = 0;
    while ((c >= 0x30 && c <= 0x39) || (c === 0x2e && scale === 0)) {
      if (c === 0x2e) scale = 1;
      else {
        value = value * 10 + (c - 0x30);
        if (scale) scale *= 10;
      }
      c = this.byte(++this.pos);
    }
    return (sign * value) / (scale || 1);
  }

  private name(): Name {
    let out = '';
    this.pos += 1;
    for (let c = this.byte(); c >= 0 && !SPECIAL[c]; c = this.byte()) {
      this.pos += 1;
      if (c !== 0x23) {
        out += String.fromCharCode(c);
        continue;
      }
      const d1 = this.byte();
      if (d1 < 0 || SPECIAL[d1]) {
        out += '#';
        break;
      }
      const x1 = hexDigit(d1);
      this.pos += 1;
      if (x1 < 0) {
        out += '#' + String.fromCharCode(d1);
        continue;
      }
      const d2 = this.byte();
      const x2 = hexDigit(d2);
      if (x2 < 0) {
        out += '#' + String.fromCharCode(d1);
        if (d2 < 0 || SPECIAL[d2]) break;
        this.pos += 1;
        out += String.fromCharCode(d2);
        continue;
      }
      this.pos += 1;
      out += String.fromCharCode((x1 << 4) | x2);
    }
    return nameOf(out);
  }

  private literalString(): PdfString {
    const bytes = this.bytes;
    // Where the string ends (brackets balanced, escapes skipped): its bytes fit in that much.
    let depth = 1;
    let end = this.pos + 1;
    for (; end < bytes.length; end++) {
      const c = bytes[end];
      if (c === 0x5c) end += 1;
      else if (c === 0x28) depth += 1;
      else if (c === 0x29 && --depth === 0) break;
    }
    const out = new Uint8Array(end - this.pos);
    let n = 0;
    depth = 1;
    this.pos += 1;
    for (;;) {
      let c = this.byte();
      if (c < 0) break;
      this.pos += 1;
      if (c === 0x28) depth += 1;
      else if (c === 0x29 && --depth === 0) break;
      else if (c === 0x5c) {
        c = this.byte();
        if (c < 0) break;
        this.pos += 1;
        if (ESCAPES[c] !== undefined) out[n++] = ESCAPES[c];
        else if (c >= 0x30 && c <= 0x37) {
          let value = c & 7;
          for (let i = 0; i < 2; i++) {
            const d = this.byte();
            if (d < 0x30 || d > 0x37) break;
            value = (value << 3) | (d & 7);
            this.pos += 1;
          }
          out[n++] = value & 0xff;
        } else if (c === 0x0d) {
          if (this.byte() === 0x0a) this.pos += 1;
        } else if (c !== 0x0a) out[n++] = c;
        continue;
      }
      out[n++] = c;
    }
    this.budget.spend(n >> 6);
    return new PdfString(out.subarray(0, n));
  }

  private hexString(): PdfString {
    const bytes = this.bytes;
    let end = bytes.indexOf(0x3e, this.pos);
    if (end < 0) end = bytes.length;
    const out = new Uint8Array((end - this.pos + 1) >> 1);
    let n = 0;
    let first = -1;
    for (let i = this.pos + 1; i < end; i++) {
      const d = hexDigit(bytes[i]);
      if (d < 0) continue;
      if (first < 0) first = d;
      else {
        out[n++] = (first << 4) | d;
        first = -1;
      }
    }
    if (first >= 0) out[n++] = first << 4;
    this.pos = Math.min(end + 1, bytes.length);
    this.budget.spend(n >> 6);
    return new PdfString(out.subarray(0, n));
  }
}

export const isCmd = (v: unknown, cmd: string): boolean => v instanceof Cmd && v.cmd === cmd;
export const isDict = (v: unknown): v is Dict => v instanceof Map;

/** A stream written inside an object's value: its dictionary and data. */
export interface InnerStream {
  dict: Dict;
  start: number;
  end: number;
}

/**
 * An object read at some offset; `streamAt` is where a stream's data starts, when it is one;
 * `inner` the streams written inside its value.
 */
export interface Parsed {
  value: Value | typeof EOF;
  streamAt: number | null;
  end: number;
  inner: InnerStream[];
}

/** Where a stream's data starts: after the end of the line that holds `stream`. */
function dataStart(bytes: Uint8Array, at: number): number {
  while (at < bytes.length) {
    const c = bytes[at++];
    if (c === 0x0d) {
      if (bytes[at] === 0x0a) at += 1;
      break;
    }
    if (c === 0x0a) break;
  }
  return at;
}

/**
 * PDF.js's two-token look-ahead parser. A dictionary followed by `stream` is a stream: at the
 * top, reading stops at its data; inside an array or dictionary (where PDF.js reads it too,
 * as a stream written in place), its data is passed over to where `innerEnd` says it ends.
 */
export class Parser {
  private buf1: Value | typeof EOF;
  private buf2: Value | typeof EOF;
  /** Where the stream's data starts, once a dictionary has been found to be followed by `stream`. */
  streamAt: number | null = null;
  readonly inner: InnerStream[] = [];

  constructor(
    private readonly lexer: Lexer,
    private readonly innerEnd: ((dict: Dict, start: number) => number) | null = null,
  ) {
    this.buf1 = lexer.next();
    this.buf2 = lexer.next();
  }

  private shift() {
    this.buf1 = this.buf2;
    this.buf2 = this.lexer.next();
  }

  /** One object; a top-level dictionary followed by `stream` leaves its data's start in `streamAt`. */
  getObj(top = true): Value | typeof EOF {
    const b = this.buf1;
    this.shift();
    if (b instanceof Cmd) {
      if (b.cmd === '[') {
        const array: Value[] = [];
        while (!isCmd(this.buf1, ']') && this.buf1 !== EOF) array.push(this.getObj(false) as Value);
        if (this.buf1 !== EOF) this.shift();
        return array;
      }
      if (b.cmd === '<<') {
        const dict: Dict = new Map();
        while (!isCmd(this.buf1, '>>') && this.buf1 !== EOF) {
          if (!(this.buf1 instanceof Name)) {
            this.shift();
            continue;
          }
          const key = this.buf1.name;
          this.shift();
          if ((this.buf1 as Value) === EOF) break;
          dict.set(key, this.getObj(false) as Value);
        }
        if (this.buf1 === EOF) return dict;
        if (isCmd(this.buf2, 'stream')) {
          const start = dataStart(this.lexer.bytes, this.lexer.pos);
          if (top) {
            this.streamAt = start;
            return dict;
          }
          const end = this.innerEnd?.(dict, start) ?? -1;
          if (end >= 0) {
            this.inner.push({ dict, start, end });
            this.lexer.pos = end;
            this.buf1 = this.lexer.next();
            if (isCmd(this.buf1, 'endstream')) this.buf1 = this.lexer.next();
            this.buf2 = this.lexer.next();
            return dict;
          }
        }
        this.shift();
        return dict;
      }
      return b;
    }
    if (typeof b === 'number' && Number.isInteger(b) && typeof this.buf1 === 'number' && Number.isInteger(this.buf1) && isCmd(this.buf2, 'R')) {
      const ref = new Ref(b, this.buf1);
      this.shift();
      this.shift();
      return ref;
    }
    return b;
  }

  /** Where the lexer stands: past the last token read ahead. */
  get position(): number {
    return this.lexer.pos;
  }
}

/** Reads one object at `at`; streams written inside it end where `innerEnd` says (none are read without it). */
export function parseAt(bytes: Uint8Array, at: number, budget: WorkBudget, innerEnd: ((dict: Dict, start: number) => number) | null = null): Parsed {
  const parser = new Parser(new Lexer(bytes, at, budget), innerEnd);
  const value = parser.getObj();
  return { value, streamAt: parser.streamAt, end: parser.position, inner: parser.inner };
}

/** Whether `text` stands at `at`. */
export function textAt(bytes: Uint8Array, at: number, text: string): boolean {
  if (at < 0 || at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

/** The first place at or after `from` where `text` stands; -1 if none. */
export function find(bytes: Uint8Array, text: string, from: number): number {
  const first = text.charCodeAt(0);
  for (let at = bytes.indexOf(first, from); at >= 0; at = bytes.indexOf(first, at + 1)) {
    if (textAt(bytes, at, text)) return at;
  }
  return -1;
}
