import { describe, expect, it } from 'vitest';
import { Cmd, Name, PdfString, Ref, WorkBudget, parseAt, type Value } from './pdfSyntax';

/** A value as plain data: names as '/x', references as 'n g R', strings as their bytes. */
function plain(value: Value | null): unknown {
  if (value instanceof Name) return `/${value.name}`;
  if (value instanceof Ref) return `${value.num} ${value.gen} R`;
  if (value instanceof PdfString) return [...value.bytes];
  if (value instanceof Cmd) return `cmd:${value.cmd}`;
  if (Array.isArray(value)) return value.map(plain);
  if (value instanceof Map) return Object.fromEntries([...value].map(([k, v]) => [k, plain(v)]));
  return value;
}

const read = (text: string) => {
  const parsed = parseAt(new Uint8Array(Buffer.from(text, 'latin1')), 0, new WorkBudget(1e6));
  return { value: plain(parsed.value), streamAt: parsed.streamAt };
};

describe('objects read as PDF.js reads them', () => {
  it.each([
    ['a name with # escapes', '/Fl#61te#44ecode', '/FlateDecode'],
    ['a # without two hex digits stays', '/A#zB#4', '/A#zB#4'],
    ['a name ends at a delimiter', '/Type/Page', '/Type'],
    ['numbers, signed and with a point', '[-3 +4 .5 -.25 12.]', [-3, 4, 0.5, -0.25, 12]],
    ['references inside arrays, not numbers', '[1 0 R 2 3 4 0 R]', ['1 0 R', 2, 3, '4 0 R']],
    ['null inside arrays and dictionaries', '<< /A null /B [null 1] /Filter /FlateDecode >>', { A: null, B: [null, 1], Filter: '/FlateDecode' }],
    ['comments between any tokens', '<< /Filter % /LZWDecode\n /FlateDecode /Length %x\n 5 >>', { Filter: '/FlateDecode', Length: 5 }],
    ['a string with escapes, octal and nested brackets', '(a\\(b\\)\\n\\101\\0 (c))', [97, 40, 98, 41, 10, 65, 0, 32, 40, 99, 41]],
    ['a line break after a backslash is dropped', '(ab\\\r\ncd)', [97, 98, 99, 100]],
    ['a hex string with spaces and an odd digit', '<48 65 6c6C 6>', [0x48, 0x65, 0x6c, 0x6c, 0x60]],
    ['keys that are not names are passed over', '<< 5 /A 1 (x) /B /C >>', { A: 1, B: '/C' }],
    ['true, false and null', '[true false null]', [true, false, null]],
  ])('%s', (_name, text, expected) => {
    expect(read(text).value).toEqual(expected);
  });

  it.each([
    ['a line feed', '<< /A 1 >>stream\nDATA', 17],
    ['CR LF', '<< /A 1 >> stream\r\nDATA', 19],
    ['a comment first, and text after the keyword', '<< /A 1 >> % c\nstream junk\nDATA', 27],
  ])('a stream after %s starts on the next line', (_name, text, start) => {
    const { streamAt } = read(text);
    expect(streamAt).toBe(start);
    expect(text.slice(start!)).toBe('DATA');
  });
});
