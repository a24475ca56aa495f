// Key-value binary frames as the server side sees them: cutting request
// frames out of a byte stream and building response and server-request frames.
// Written independently of the client's codec on purpose.
import { ByteQueue } from './byte_queue.mjs';

export const MAGIC = Object.freeze({
  request: 0x80,
  altRequest: 0x08,
  response: 0x81,
  altResponse: 0x18,
  serverRequest: 0x82,
  serverResponse: 0x83,
});

export const OPCODE = Object.freeze({
  noop: 0x0a,
  hello: 0x1f,
  saslListMechs: 0x20,
  saslAuth: 0x21,
  saslStep: 0x22,
  selectBucket: 0x89,
  getClusterConfig: 0xb5,
  getErrorMap: 0xfe,
  getCollectionId: 0xbb,
  getCollectionsManifest: 0xba,
  clusterMapChangeNotification: 0x01,
});

export const STATUS = Object.freeze({
  success: 0x00,
  notFound: 0x01,
  invalidArguments: 0x04,
  notMyVbucket: 0x07,
  noBucket: 0x08,
  locked: 0x09,
  notLocked: 0x0e,
  authError: 0x20,
  authContinue: 0x21,
  noAccess: 0x24,
  unknownCommand: 0x81,
  notSupported: 0x83,
  internal: 0x84,
  temporaryFailure: 0x86,
  unknownCollection: 0x88,
  unknownScope: 0x8c,
});

export const DATATYPE_JSON = 0x01;
export const HEADER_SIZE = 24;

// The largest body a frame may announce: documents of up to 20 MiB with their
// extras, key and framing, and large cluster maps, fit well below it.
export const MAX_BODY_SIZE = 32 * 1024 * 1024;

const KNOWN_MAGICS = new Set(Object.values(MAGIC));

// Cuts complete frames out of received bytes. Frames split across reads are
// completed by later feeds; several frames in one read come out one by one.
// A header is checked as soon as it is complete, so an unknown magic or an
// oversized body is refused before its body is waited for.
export class FrameReader {
  constructor({ maxBodySize = MAX_BODY_SIZE } = {}) {
    this.queue = new ByteQueue();
    this.maxBodySize = maxBodySize;
  }

  feed(chunk) {
    this.queue.push(chunk);
  }

  // Returns the next frame, null when more bytes are needed; throws on a
  // malformed frame.
  next() {
    if (this.queue.length < HEADER_SIZE) return null;
    const header = this.queue.peek(HEADER_SIZE);
    if (!KNOWN_MAGICS.has(header[0])) throw new Error(`unknown magic 0x${header[0].toString(16).padStart(2, '0')}`);
    const bodyLength = header.readUInt32BE(8);
    if (bodyLength > this.maxBodySize) {
      throw new Error(`frame body of ${bodyLength} bytes exceeds the bound of ${this.maxBodySize}`);
    }
    if (this.queue.length < HEADER_SIZE + bodyLength) return null;
    return decodeFrame(this.queue.take(HEADER_SIZE + bodyLength));
  }
}

export function decodeFrame(raw) {
  const magic = raw[0];
  const alt = magic === MAGIC.altRequest || magic === MAGIC.altResponse;
  const framingLength = alt ? raw[2] : 0;
  const keyLength = alt ? raw[3] : raw.readUInt16BE(2);
  const extrasLength = raw[4];
  const bodyLength = raw.readUInt32BE(8);
  if (framingLength + extrasLength + keyLength > bodyLength) {
    throw new Error(`malformed frame: prefix ${framingLength}+${extrasLength}+${keyLength} > body ${bodyLength}`);
  }
  const body = raw.subarray(HEADER_SIZE);
  let offset = 0;
  const framingExtras = body.subarray(offset, (offset += framingLength));
  const extras = body.subarray(offset, (offset += extrasLength));
  const key = body.subarray(offset, (offset += keyLength));
  const value = body.subarray(offset);
  return {
    raw,
    magic,
    opcode: raw[1],
    datatype: raw[5],
    vbucket: raw.readUInt16BE(6),
    status: raw.readUInt16BE(6),
    opaque: raw.readUInt32BE(12),
    cas: raw.readBigUInt64BE(16),
    framingExtras,
    extras,
    key,
    value,
  };
}

function toBuffer(x) {
  if (x === undefined || x === null) return Buffer.alloc(0);
  return Buffer.isBuffer(x) ? x : Buffer.from(x);
}

// Builds one frame. With framing extras the alternative magic (0x08/0x18) and
// its one-byte key length are used.
export function encodeFrame({
  magic,
  opcode,
  status = 0,
  vbucket = 0,
  opaque = 0,
  cas = 0n,
  datatype = 0,
  framingExtras,
  extras,
  key,
  value,
}) {
  const fe = toBuffer(framingExtras);
  const ex = toBuffer(extras);
  const k = toBuffer(key);
  const v = toBuffer(value);
  const header = Buffer.alloc(HEADER_SIZE);
  let m = magic;
  if (fe.length > 0) {
    if (m === MAGIC.response) m = MAGIC.altResponse;
    else if (m === MAGIC.request) m = MAGIC.altRequest;
    header[0] = m;
    header[2] = fe.length;
    header[3] = k.length;
  } else {
    header[0] = m;
    header.writeUInt16BE(k.length, 2);
  }
  header[1] = opcode;
  header[4] = ex.length;
  header[5] = datatype;
  const isResponse = m === MAGIC.response || m === MAGIC.altResponse || m === MAGIC.serverResponse;
  header.writeUInt16BE(isResponse ? status : vbucket, 6);
  header.writeUInt32BE(fe.length + ex.length + k.length + v.length, 8);
  header.writeUInt32BE(opaque >>> 0, 12);
  header.writeBigUInt64BE(BigInt(cas), 16);
  return Buffer.concat([header, fe, ex, k, v]);
}

// The server-duration frame-info entry (id 0, two bytes): the duration d in
// microseconds is sent as round((2d)^(1/1.74)), which reads back as v^1.74 / 2.
export function encodeServerDuration(micros) {
  const encoded = Math.min(0xffff, Math.max(0, Math.round((2 * micros) ** (1 / 1.74))));
  const entry = Buffer.alloc(3);
  entry[0] = 0x02;
  entry.writeUInt16BE(encoded, 1);
  return entry;
}

export function encodeResponse(request, { status = STATUS.success, framingExtras, extras, key, value, datatype = 0, cas = 0n } = {}) {
  return encodeFrame({
    magic: MAGIC.response,
    opcode: request.opcode,
    opaque: request.opaque,
    status,
    framingExtras,
    extras,
    key,
    value,
    datatype,
    cas,
  });
}
