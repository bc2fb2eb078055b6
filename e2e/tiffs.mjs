// TIFF files made on the spot: sound ones of any size, and hostile ones that lie about
// their directories and counts. Little-endian, one directory each unless told otherwise.

const TYPES = { byte: 1, short: 3, long: 4 };
const SIZES = { 1: 1, 3: 2, 4: 4 };

/**
 * A TIFF with one directory at offset 8. entries: [tag, type name, values (a list, or a
 * count with `at` giving the values' offset as it is written)]. `next` is the next-directory
 * offset written after the entries; `data` goes after the directory and its outside values.
 * Answers the bytes and where `data` starts.
 */
export function tiffFile(entries, { next = 0, data = new Uint8Array(0), dataOffset } = {}) {
  const directory = 8;
  const end = directory + 2 + entries.length * 12 + 4;
  const outside = [];
  let at = end;
  const sorted = [...entries].sort((a, b) => a[0] - b[0]);
  const places = sorted.map(([, type, values]) => {
    if (!Array.isArray(values)) return null;
    const size = SIZES[TYPES[type]] * values.length;
    if (size <= 4) return null;
    const place = at;
    outside.push([place, type, values]);
    at += size;
    return place;
  });
  const start = dataOffset ?? at;
  const bytes = new Uint8Array(Math.max(start + data.length, end));
  const view = new DataView(bytes.buffer);
  bytes.set([0x49, 0x49]);
  view.setUint16(2, 42, true);
  view.setUint32(4, directory, true);
  view.setUint16(directory, entries.length, true);
  const write = (offset, type, values) => {
    values.forEach((value, i) => {
      if (type === 'byte') bytes[offset + i] = value;
      else if (type === 'short') view.setUint16(offset + 2 * i, value, true);
      else view.setUint32(offset + 4 * i, value, true);
    });
  };
  sorted.forEach(([tag, type, values], i) => {
    const entry = directory + 2 + i * 12;
    view.setUint16(entry, tag, true);
    view.setUint16(entry + 2, TYPES[type], true);
    if (!Array.isArray(values)) {
      view.setUint32(entry + 4, values.count, true);
      view.setUint32(entry + 8, values.at, true);
      return;
    }
    view.setUint32(entry + 4, values.length, true);
    if (places[i] === null) write(entry + 8, type, values);
    else view.setUint32(entry + 8, places[i], true);
  });
  view.setUint32(end - 4, next, true);
  for (const [place, type, values] of outside) write(place, type, values);
  bytes.set(data, start);
  return bytes;
}

/** The directory entries of an uncompressed 8-bit RGB image in one strip at `offset`. */
function rgbEntries(width, height, offset, stripBytes) {
  return [
    [256, 'long', [width]],
    [257, 'long', [height]],
    [258, 'short', [8, 8, 8]],
    [259, 'short', [1]],
    [262, 'short', [2]],
    [273, 'long', [offset]],
    [277, 'short', [3]],
    [278, 'long', [height]],
    [279, 'long', [stripBytes]],
  ];
}

/** A sound uncompressed RGB TIFF: a colour gradient with a dark frame and diagonal. */
export function gradientTiff(width, height) {
  const header = tiffFile(rgbEntries(width, height, 0, 0));
  const offset = header.length;
  const pixels = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; y++) {
    const row = y * width * 3;
    const g = Math.floor((255 * y) / height);
    for (let x = 0; x < width; x++) {
      const edge = x < 8 || y < 8 || x >= width - 8 || y >= height - 8 || Math.abs(x * height - y * width) < 8 * width;
      const i = row + x * 3;
      pixels[i] = edge ? 30 : Math.floor((255 * x) / width);
      pixels[i + 1] = edge ? 30 : g;
      pixels[i + 2] = edge ? 60 : 160;
    }
  }
  return tiffFile(rgbEntries(width, height, offset, pixels.length), { data: pixels, dataOffset: offset });
}

/** The hostile TIFFs: name, bytes. */
export function hostileTiffs() {
  const tiny = [
    [256, 'short', [1]],
    [257, 'short', [1]],
  ];
  return {
    // 38 bytes: the next-directory offset points back at the directory itself.
    'loop.tif': tiffFile(tiny, { next: 8 }),
    // 50 bytes: the strip offsets claim 0xFFFFFFF0 values.
    'counts.tif': tiffFile([...tiny, [273, 'long', { count: 0xfffffff0, at: 8 }]]),
    // 20000 x 20000 declared over 1 KB of data.
    'huge.tif': (() => {
      const data = new Uint8Array(1024).fill(128);
      const entries = (offset) => rgbEntries(20000, 20000, offset, data.length);
      const offset = tiffFile(entries(0)).length;
      return tiffFile(entries(offset), { data, dataOffset: offset });
    })(),
  };
}
