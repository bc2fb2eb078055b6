import { inflate, inflateEnd, inflateInit2 } from 'pako/lib/zlib/inflate';
import ZStream from 'pako/lib/zlib/zstream';

const Z_FINISH = 4;
const Z_STREAM_END = 1;
const Z_BUF_ERROR = -5;

/**
 * Inflates zlib data straight into `target` from `at`, writing at most `room` bytes: what
 * would unpack past them is never produced, so a few kilobytes that claim gigabytes cost no
 * more than the room they are given. Answers the bytes written; throws on damaged data.
 */
export function inflateInto(source: Uint8Array, target: Uint8Array, at: number, room: number): number {
  room = Math.min(room, target.length - at);
  if (room <= 0 || source.length === 0) return 0;
  const stream = new ZStream();
  inflateInit2(stream, 15);
  stream.input = source;
  stream.next_in = 0;
  stream.avail_in = source.length;
  stream.output = target;
  stream.next_out = at;
  stream.avail_out = room;
  try {
    const status = inflate(stream, Z_FINISH);
    // Out of room (the rest is not wanted) or out of data (a strip cut short keeps what it
    // has, the rest of it stays blank) are both fine; anything else is damage.
    if (status !== Z_STREAM_END && status !== Z_BUF_ERROR) {
      throw new Error(`the compressed data is damaged${stream.msg ? ` (${stream.msg})` : ''}`);
    }
    return stream.next_out - at;
  } finally {
    inflateEnd(stream);
  }
}
