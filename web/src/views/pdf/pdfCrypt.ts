// Undoing the standard encryption of a PDF whose user password is empty (the only kind PDF.js
// opens without asking), so that its streams can be measured: RC4 (40 to 128-bit keys), AES-128
// and AES-256. MD5 and RC4 are done here; AES and SHA-2 by the web view's crypto, where it has one.
import { Name, PdfString, type Dict, type Value, isDict } from './pdfSyntax';
import type { StreamEntry } from './pdfStreams';

export interface Decryptor {
  /** The empty password does not open the file: PDF.js asks for one and unpacks nothing. */
  locked: boolean;
  /**
   * Some trailers name no encryption (a file saved again without it, or made to look so):
   * which trailer PDF.js follows is not told here, so streams are measured both ways.
   */
  plainToo: boolean;
  /** Whether this stream's bytes cannot be decrypted here. */
  cannot(stream: StreamEntry): boolean;
  /** The stream's bytes decrypted; null when they cannot be. */
  decrypt(stream: StreamEntry, data: Uint8Array): Promise<Uint8Array | null>;
}

const PASSWORD_PAD = new Uint8Array([
  0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08, 0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a,
]);

const MD5_SHIFTS = [7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21];
const MD5_K = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) | 0);

export function md5(data: Uint8Array): Uint8Array {
  const length = data.length;
  const padded = new Uint8Array(((length + 72) >> 6) << 6);
  padded.set(data);
  padded[length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, (length << 3) >>> 0, true);
  view.setUint32(padded.length - 4, Math.floor(length / 2 ** 29), true);
  let a0 = 0x67452301;
  let b0 = 0xefcdab89 | 0;
  let c0 = 0x98badcfe | 0;
  let d0 = 0x10325476;
  const w = new Int32Array(16);
  for (let block = 0; block < padded.length; block += 64) {
    for (let j = 0; j < 16; j++) w[j] = view.getInt32(block + 4 * j, true);
    let a = a0;
    let b = b0;
    let c = c0;
    let d = d0;
    for (let i = 0; i < 64; i++) {
      let f: number;
      let g: number;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) & 15;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
      }
      const t = d;
      d = c;
      c = b;
      const x = (a + f + MD5_K[i] + w[g]) | 0;
      b = (b + ((x << MD5_SHIFTS[i]) | (x >>> (32 - MD5_SHIFTS[i])))) | 0;
      a = t;
    }
    a0 = (a0 + a) | 0;
    b0 = (b0 + b) | 0;
    c0 = (c0 + c) | 0;
    d0 = (d0 + d) | 0;
  }
  const out = new Uint8Array(16);
  const outView = new DataView(out.buffer);
  [a0, b0, c0, d0].forEach((v, i) => outView.setInt32(4 * i, v, true));
  return out;
}

export function rc4(key: Uint8Array, data: Uint8Array): Uint8Array {
  const s = new Uint8Array(256);
  for (let i = 0; i < 256; i++) s[i] = i;
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + key[i % key.length]) & 0xff;
    [s[i], s[j]] = [s[j], s[i]];
  }
  const out = new Uint8Array(data.length);
  for (let k = 0, i = 0, j = 0; k < data.length; k++) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    const t = s[i];
    s[i] = s[j];
    s[j] = t;
    out[k] = data[k] ^ s[(s[i] + s[j]) & 0xff];
  }
  return out;
}

const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

const subtle = (): SubtleCrypto | null => (typeof crypto !== 'undefined' && crypto.subtle ? crypto.subtle : null);

async function aesKey(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return subtle()!.importKey('raw', key as BufferSource, { name: 'AES-CBC' }, false, [usage]);
}

/** AES-CBC without padding: what PDF's AES-256 key steps use. */
async function aesEncryptRaw(key: Uint8Array, iv: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const out = await subtle()!.encrypt({ name: 'AES-CBC', iv: iv as BufferSource }, await aesKey(key, 'encrypt'), data as BufferSource);
  return new Uint8Array(out, 0, data.length);
}

/**
 * AES-CBC decryption of whole blocks whatever their padding: the web view's decryption
 * insists on valid padding, so one block that decrypts to a full block of padding is added.
 */
async function aesDecryptRaw(key: Uint8Array, iv: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const blocks = data.subarray(0, data.length - (data.length % 16));
  if (blocks.length === 0) return new Uint8Array(0);
  const last = blocks.subarray(blocks.length - 16);
  const pad = new Uint8Array(16).fill(16);
  const extra = await aesEncryptRaw(key, last, pad);
  const out = await subtle()!.decrypt({ name: 'AES-CBC', iv: iv as BufferSource }, await aesKey(key, 'decrypt'), concat(blocks, extra) as BufferSource);
  return new Uint8Array(out);
}

/** A stream's AES data: its first block is the IV; PDF.js drops the padding of the last block. */
async function aesStream(key: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  if (data.length < 32) return new Uint8Array(0);
  const plain = await aesDecryptRaw(key, data.subarray(0, 16), data.subarray(16));
  const pad = plain[plain.length - 1];
  return pad >= 1 && pad <= 16 ? plain.subarray(0, plain.length - pad) : plain;
}

async function sha(bits: 256 | 384 | 512, data: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await subtle()!.digest(`SHA-${bits}`, data as BufferSource));
}

/** The hash of AES-256 encryption (revision 6), for the empty password. */
async function hashR6(salt: Uint8Array, user: Uint8Array): Promise<Uint8Array> {
  let k: Uint8Array = await sha(256, concat(salt, user));
  let e: Uint8Array = new Uint8Array(0);
  for (let i = 0; i < 64 || e[e.length - 1] > i - 32; i++) {
    const k1 = concat(...Array.from({ length: 64 }, () => concat(k, user)));
    e = await aesEncryptRaw(k.subarray(0, 16), k.subarray(16, 32), k1);
    let sum = 0;
    for (let j = 0; j < 16; j++) sum += e[j];
    k = await sha(([256, 384, 512] as const)[sum % 3], e);
  }
  return k.subarray(0, 32);
}

const bytesOf = (v: Value | undefined) => (v instanceof PdfString ? v.bytes : new Uint8Array(0));
const equal = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);

/** The file key for the empty user password; null when it does not open the file. */
async function fileKey(encrypt: Dict, id: Uint8Array, resolve: (v: Value | undefined) => Value | undefined): Promise<Uint8Array | null | 'unknown'> {
  const v = resolve(encrypt.get('V'));
  const r = resolve(encrypt.get('R'));
  const o = bytesOf(resolve(encrypt.get('O')));
  const u = bytesOf(resolve(encrypt.get('U')));
  if (typeof v !== 'number' || typeof r !== 'number') return 'unknown';
  if (v === 5) {
    if (!subtle() || u.length < 48) return 'unknown';
    const validation = u.subarray(32, 40);
    const keySalt = u.subarray(40, 48);
    const ue = bytesOf(resolve(encrypt.get('UE')));
    if (r === 6) {
      if (!equal(await hashR6(validation, new Uint8Array(0)), u.subarray(0, 32))) return null;
      return aesDecryptRaw(await hashR6(keySalt, new Uint8Array(0)), new Uint8Array(16), ue.subarray(0, 32));
    }
    if (!equal(await sha(256, validation), u.subarray(0, 32))) return null;
    return aesDecryptRaw(await sha(256, keySalt), new Uint8Array(16), ue.subarray(0, 32));
  }
  let bits = resolve(encrypt.get('Length'));
  if (typeof bits !== 'number' || !bits) {
    bits = 40;
    if (v === 4) {
      const cf = resolve(encrypt.get('CF'));
      const stmf = resolve(encrypt.get('StmF'));
      const handler = isDict(cf) && stmf instanceof Name ? resolve(cf.get(stmf.name)) : undefined;
      const length = isDict(handler) ? resolve(handler.get('Length')) : undefined;
      bits = typeof length === 'number' && length ? (length < 40 ? length << 3 : length) : 128;
    }
  }
  const p = resolve(encrypt.get('P'));
  const flags = typeof p === 'number' ? p : 0;
  const encryptMetadata = resolve(encrypt.get('EncryptMetadata')) !== false;
  const n = bits >> 3;
  const input = concat(
    PASSWORD_PAD,
    o.subarray(0, 32),
    new Uint8Array([flags & 0xff, (flags >> 8) & 0xff, (flags >> 16) & 0xff, (flags >>> 24) & 0xff]),
    id,
    r >= 4 && !encryptMetadata ? new Uint8Array([0xff, 0xff, 0xff, 0xff]) : new Uint8Array(0),
  );
  let hash = md5(input);
  if (r >= 3) for (let i = 0; i < 50; i++) hash = md5(hash.subarray(0, n));
  const key = hash.slice(0, n);
  let check: Uint8Array;
  if (r >= 3) {
    check = rc4(key, md5(concat(PASSWORD_PAD, id)));
    for (let j = 1; j <= 19; j++) check = rc4(key.map((b) => b ^ j), check);
  } else check = rc4(key, PASSWORD_PAD);
  if (!check.every((b, i) => u[i] === b)) return null;
  if (v === 4 && key.length < 16) {
    const wide = new Uint8Array(16);
    wide.set(key);
    return wide;
  }
  return key;
}

function objectKey(key: Uint8Array, num: number, gen: number, aes: boolean): Uint8Array {
  const salt = aes ? new Uint8Array([0x73, 0x41, 0x6c, 0x54]) : new Uint8Array(0);
  const hash = md5(concat(key, new Uint8Array([num & 0xff, (num >> 8) & 0xff, (num >> 16) & 0xff, gen & 0xff, (gen >> 8) & 0xff]), salt));
  return hash.subarray(0, Math.min(key.length + 5, 16));
}

/**
 * How to decrypt the streams of the file whose trailer (or cross-reference stream) names an
 * encryption dictionary; null for a file that is not encrypted.
 */
export async function emptyPasswordDecryptor(trailers: Dict[], resolve: (v: Value | undefined) => Value | undefined, streams: StreamEntry[]): Promise<Decryptor | null> {
  const isXref = (stream: StreamEntry) => {
    const type = resolve(stream.dict.get('Type'));
    return type instanceof Name && type.name === 'XRef';
  };
  const holders = [...trailers, ...streams.filter(isXref).map((s) => s.dict)];
  const holder = holders.reverse().find((d) => d.has('Encrypt'));
  if (!holder) return null;
  const plainToo = holders.some((d) => !d.has('Encrypt'));
  const encrypt = resolve(holder.get('Encrypt'));
  const ids = resolve(holder.get('ID'));
  const id = Array.isArray(ids) ? bytesOf(resolve(ids[0])) : new Uint8Array(0);
  const unknown: Decryptor = { locked: false, plainToo, cannot: () => true, decrypt: async () => null };
  if (!isDict(encrypt)) return unknown;
  const filter = resolve(encrypt.get('Filter'));
  if (!(filter instanceof Name) || filter.name !== 'Standard') return unknown;
  let key: Uint8Array | null | 'unknown';
  try {
    key = await fileKey(encrypt, id, resolve);
  } catch {
    key = 'unknown';
  }
  if (key === null) return { locked: true, plainToo, cannot: () => true, decrypt: async () => null };
  if (key === 'unknown') return unknown;
  const fileKeyBytes = key;
  // The method for streams: RC4 below version 4, else the crypt filter that StmF names.
  const v = resolve(encrypt.get('V'));
  let method = 'V2';
  if (v === 4 || v === 5) {
    const cf = resolve(encrypt.get('CF'));
    const stmf = resolve(encrypt.get('StmF'));
    const handler = isDict(cf) && stmf instanceof Name ? resolve(cf.get(stmf.name)) : undefined;
    const cfm = isDict(handler) ? resolve(handler.get('CFM')) : undefined;
    method = cfm instanceof Name ? cfm.name : 'None';
  }
  const hasCrypt = (stream: StreamEntry) => {
    const filter = resolve(stream.dict.get('Filter'));
    return (filter instanceof Name && filter.name === 'Crypt') || (Array.isArray(filter) && filter.some((f) => resolve(f) instanceof Name && (resolve(f) as Name).name === 'Crypt'));
  };
  const aesNeeded = method === 'AESV2' || method === 'AESV3';
  const cannot = (stream: StreamEntry) => {
    if (isXref(stream) || method === 'None') return false;
    return stream.num < 0 || hasCrypt(stream) || !['V2', 'AESV2', 'AESV3'].includes(method) || (aesNeeded && !subtle());
  };
  return {
    locked: false,
    plainToo,
    cannot,
    async decrypt(stream, data) {
      if (isXref(stream) || method === 'None') return data;
      if (cannot(stream)) return null;
      if (method === 'AESV3') return aesStream(fileKeyBytes, data);
      const objectKeyBytes = objectKey(fileKeyBytes, stream.num, stream.gen, method === 'AESV2');
      return method === 'AESV2' ? aesStream(objectKeyBytes, data) : rc4(objectKeyBytes, data);
    },
  };
}
