// A reply larger than any client should hold, written as fast as the peer takes it until it has
// all gone or the peer closes. The rule's `flood`:
//   framing: "length" (a "content-length" of `contentLength`, default `bytes`), "chunked", or
//            "close" (neither: the body ends with the connection)
//   content: "text" (an object whose one string never ends) or "array" (a JSON array of small
//            objects, closed when `bytes` run out)
//   bytes:   how much body to write; without it, until the peer closes (or the announced length)
import { STATUS_TEXT } from './http_connection.mjs';

const PIECE = 1 << 20;
const ITEM = '{"name":"flood-item","kind":"filler","size":1},';

function pieceOf(content) {
  if (content === 'array') return Buffer.from(ITEM.repeat(Math.ceil(PIECE / ITEM.length)));
  return Buffer.alloc(PIECE, 'a');
}

function opening(content) {
  return Buffer.from(content === 'array' ? '[' : '{"padding":"');
}

function closing(content) {
  return Buffer.from(content === 'array' ? '{}]' : '"}');
}

// The first `size` bytes of a fill, kept valid: an array ends on a whole item, padded with blanks.
function cut(content, fill, size) {
  if (content !== 'array') return fill.subarray(0, size);
  const whole = size - (size % ITEM.length);
  return Buffer.concat([fill.subarray(0, whole), Buffer.alloc(size - whole, ' ')]);
}

// The bytes of the body, `total` of them (a fill cut short when needed) in pieces of about PIECE.
function* bodyPieces(content, total) {
  const first = opening(content);
  const last = closing(content);
  const fill = pieceOf(content);
  let left = total - first.length - last.length;
  yield first;
  while (left > 0) {
    const piece = left >= fill.length ? fill : cut(content, fill, left);
    left -= piece.length;
    yield piece;
  }
  if (Number.isFinite(total)) yield last;
}

export async function answerWithFlood(flood, status, response, connection) {
  const framing = flood.framing ?? 'length';
  const content = flood.content ?? 'text';
  const declared = flood.contentLength ?? flood.bytes;
  const total = flood.bytes ?? (framing === 'length' ? declared : Infinity);
  let head = `HTTP/1.1 ${status} ${STATUS_TEXT[status] ?? 'Status'}\r\ncontent-type: application/json\r\n`;
  if (framing === 'length') head += `content-length: ${declared}\r\n`;
  if (framing === 'chunked') head += 'transfer-encoding: chunked\r\n';
  if (framing === 'close') head += 'connection: close\r\n';
  if (response.record) response.record.status = status;
  response.headersSent = true;
  try {
    await response.raw(`${head}\r\n`);
    for (const piece of bodyPieces(content, total)) {
      await response.raw(framing === 'chunked' ? Buffer.concat([Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from('\r\n')]) : piece);
    }
    if (framing === 'chunked') await response.raw('0\r\n\r\n');
  } catch {
    // the peer gave up on the reply: what it was meant to do
  }
  if (framing === 'close' || connection.socket.destroyed) {
    connection.closed = true;
    connection.socket.end();
  }
}
