// A small HTTP/1.1 server connection: parses requests (content-length or
// chunked bodies, keep-alive, pipelining) and gives handlers a response writer
// that can stream chunked bodies with back-pressure and split writes. Kept
// hand-written so that every byte on the wire can be scripted.

import net from 'node:net';
import { ByteQueue } from './byte_queue.mjs';
import { splitTarget } from './http_routes.mjs';

const CRLF = '\r\n';
// Bounds on what a client may send: the request head, one chunk-size line and
// the body (the largest documents and requests of the tests fit well below).
export const MAX_HEAD_SIZE = 64 * 1024;
export const MAX_BODY_SIZE = 32 * 1024 * 1024;
const MAX_CHUNK_LINE = 1024;

function tooLarge(message) {
  const err = new Error(message);
  err.status = 413;
  return err;
}

function checkBodySize(size) {
  if (size > MAX_BODY_SIZE) throw tooLarge(`request body of ${size} bytes exceeds the bound of ${MAX_BODY_SIZE}`);
}

// An IPv6 literal in the "host" header is bracketed, optionally followed by a
// port: "::1:8091" cannot be split into host and port, so it is refused as an
// HTTP/1.1 server must. Names and IPv4 addresses are taken as they come.
function checkHost(value) {
  if (value === undefined) return;
  if (value.startsWith('[')) {
    const close = value.indexOf(']');
    const rest = close < 0 ? '' : value.slice(close + 1);
    if (close < 0 || !net.isIPv6(value.slice(1, close)) || !/^(:[0-9]+)?$/.test(rest)) {
      throw new Error(`bad host header "${value}"`);
    }
  } else if (value.indexOf(':') !== value.lastIndexOf(':')) {
    throw new Error(`unbracketed IPv6 literal in host header "${value}"`);
  }
}

// Request line and headers of a head (without its blank line).
function parseHead(text) {
  const lines = text.split(CRLF);
  const [method, target, version] = lines[0].split(' ');
  if (!method || !target || !/^HTTP\/1\.[01]$/.test(version ?? '')) throw new Error(`bad request line "${lines[0]}"`);
  const headers = {};
  // the header lines as sent: names in their own case, in their order, repeats kept
  const rawHeaders = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon <= 0) throw new Error(`bad header line "${line}"`);
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    rawHeaders.push([name, value]);
    headers[name.toLowerCase()] = value;
  }
  checkHost(headers.host);
  const chunked = (headers['transfer-encoding'] ?? '').toLowerCase() === 'chunked';
  let contentLength = 0;
  if (!chunked && headers['content-length'] !== undefined) {
    contentLength = /^[0-9]+$/.test(headers['content-length']) ? Number(headers['content-length']) : NaN;
    if (!Number.isSafeInteger(contentLength)) throw new Error('bad content-length');
    checkBodySize(contentLength);
  }
  return { method, target, version, headers, rawHeaders, chunked, contentLength };
}

export class HttpConnection {
  constructor(cluster, node, service, socket, record, handler) {
    this.cluster = cluster;
    this.node = node;
    this.service = service;
    this.socket = socket;
    this.record = record;
    this.handler = handler;
    this.input = new ByteQueue();
    this.partial = null;
    this.requests = [];
    this.busy = false;
    this.closed = false;
    this.idleTimer = null;
    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.onData(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      this.closed = true;
      clearTimeout(this.idleTimer);
    });
  }

  onData(chunk) {
    clearTimeout(this.idleTimer);
    this.cluster.recordBytes(this.record, chunk);
    // after a protocol upgrade the bytes belong to whoever took the connection
    if (this.upgraded) {
      this.upgraded(chunk);
      return;
    }
    if (this.closed) return;
    this.input.push(chunk);
    this.parseInput();
  }

  parseInput() {
    // bytes after an upgrade request wait for the upgrade's owner
    while (!this.upgrading) {
      let request;
      try {
        request = this.parseOne();
      } catch (err) {
        this.record.errors.push(err.message);
        const status = err.status ?? 400;
        this.socket.end(`HTTP/1.1 ${status} ${STATUS_TEXT[status]}\r\ncontent-length: 0\r\nconnection: close\r\n\r\n`);
        this.closed = true;
        return;
      }
      if (!request) break;
      this.requests.push(request);
      if (request.headers.upgrade !== undefined) this.upgrading = true;
    }
    this.pump();
  }

  // Returns the next complete request, null when more bytes are needed; throws
  // on a malformed or oversized one. The head and the body read so far are
  // kept in `this.partial`, so every received byte is looked at once.
  parseOne() {
    if (!this.partial) {
      const headEnd = this.input.indexOf('\r\n\r\n', MAX_HEAD_SIZE + 4);
      if (headEnd < 0) {
        if (this.input.length > MAX_HEAD_SIZE) throw new Error('request head too large');
        return null;
      }
      const head = this.input.take(headEnd + 4);
      this.partial = { ...parseHead(head.toString('latin1', 0, headEnd)), parts: [], size: 0 };
    }
    const p = this.partial;
    if (p.chunked) {
      for (;;) {
        if (p.chunkLeft === undefined) {
          const lineEnd = this.input.indexOf(CRLF, MAX_CHUNK_LINE);
          if (lineEnd < 0) {
            if (this.input.length >= MAX_CHUNK_LINE) throw new Error('chunk size line too long');
            return null;
          }
          const line = this.input.take(lineEnd + 2).toString('latin1', 0, lineEnd);
          const size = /^[0-9a-fA-F]+/.test(line) ? parseInt(line, 16) : NaN;
          if (Number.isNaN(size)) throw new Error('bad chunk size');
          checkBodySize(p.size + size);
          p.chunkLeft = size;
        }
        if (this.input.length < p.chunkLeft + 2) return null;
        const data = this.input.take(p.chunkLeft + 2);
        const last = p.chunkLeft === 0;
        p.chunkLeft = undefined;
        if (last) break;
        p.parts.push(data.subarray(0, data.length - 2));
        p.size += data.length - 2;
      }
    } else if (p.contentLength > 0) {
      if (this.input.length < p.contentLength) return null;
      p.parts.push(this.input.take(p.contentLength));
    }
    this.partial = null;
    const body = p.parts.length === 1 ? p.parts[0] : Buffer.concat(p.parts);
    const { path, query } = splitTarget(p.target);
    return {
      method: p.method,
      target: p.target,
      // the path and the query text as sent, not decoded
      path,
      queryText: query,
      version: p.version,
      headers: p.headers,
      rawHeaders: p.rawHeaders,
      body,
      hasLength: p.headers['content-length'] !== undefined || p.headers['transfer-encoding'] !== undefined,
    };
  }

  async pump() {
    if (this.busy) return;
    this.busy = true;
    try {
      while (this.requests.length > 0 && !this.closed) {
        const request = this.requests.shift();
        this.record.requests.push({
          method: request.method,
          path: request.target,
          headers: request.headers,
          body: request.body.toString('utf8'),
        });
        this.cluster.countHttpRequest(this.record, request);
        request.record = this.cluster.recordHttpRequest(this.node, this.service, request, this.record.id);
        const response = new ResponseWriter(this.socket, request.record);
        try {
          await this.handler(request, response, this);
        } catch (err) {
          if (!response.headersSent && !this.closed) {
            await response.json(500, { errors: [{ code: 25000, msg: `internal error: ${err.message}` }] });
          } else {
            this.socket.destroy();
          }
        }
        if (response.closeAfter || (request.headers.connection ?? '').toLowerCase() === 'close') {
          this.socket.end();
          this.closed = true;
        }
        if (this.upgrading && !this.upgraded && !this.closed) {
          // answered as a plain request: what follows it is parsed as usual
          this.upgrading = false;
          this.parseInput();
        }
      }
    } finally {
      this.busy = false;
    }
    const idle = this.cluster.httpBehaviourFor(this.node.index, this.service).idleCloseMs;
    if (!this.closed && idle !== undefined) {
      this.idleTimer = setTimeout(() => this.socket.destroy(), idle);
    }
  }
}

// Writes one response. Bodies go out chunked unless a content length is given.
export class ResponseWriter {
  // record: the request's record, whose `status` the head fills in
  constructor(socket, record = null) {
    this.socket = socket;
    this.record = record;
    this.splitWrites = 0;
    this.chunked = true;
    this.headersSent = false;
    this.closeAfter = false;
  }

  get destroyed() {
    return this.socket.destroyed;
  }

  async raw(data) {
    const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
    if (this.socket.destroyed) throw new Error('connection closed');
    if (this.splitWrites > 0) {
      for (let i = 0; i < bytes.length; i += this.splitWrites) {
        if (this.socket.destroyed) throw new Error('connection closed');
        await new Promise((resolve, reject) =>
          this.socket.write(bytes.subarray(i, i + this.splitWrites), (err) => (err ? reject(err) : resolve())),
        );
      }
      return;
    }
    if (!this.socket.write(bytes)) {
      await new Promise((resolve, reject) => {
        const done = () => {
          this.socket.off('drain', done);
          this.socket.off('close', closed);
          resolve();
        };
        const closed = () => {
          this.socket.off('drain', done);
          reject(new Error('connection closed'));
        };
        this.socket.once('drain', done);
        this.socket.once('close', closed);
      });
    }
  }

  // headers: object of lower-case names. contentLength: number for a framed body.
  async head(status, headers = {}, { contentLength } = {}) {
    const all = { ...headers };
    if (contentLength !== undefined) {
      this.chunked = false;
      all['content-length'] = String(contentLength);
    } else {
      all['transfer-encoding'] = 'chunked';
    }
    if (this.closeAfter) all.connection = 'close';
    if (this.record) this.record.status = status;
    let text = `HTTP/1.1 ${status} ${STATUS_TEXT[status] ?? 'Status'}\r\n`;
    for (const [name, value] of Object.entries(all)) text += `${name}: ${value}\r\n`;
    text += CRLF;
    this.headersSent = true;
    await this.raw(text);
  }

  async write(data) {
    const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
    if (bytes.length === 0) return;
    if (this.chunked) {
      await this.raw(Buffer.concat([Buffer.from(`${bytes.length.toString(16)}\r\n`), bytes, Buffer.from(CRLF)]));
    } else {
      await this.raw(bytes);
    }
  }

  async end() {
    if (this.chunked) await this.raw('0\r\n\r\n');
  }

  async send(status, headers, body) {
    const bytes = Buffer.from(body ?? '');
    await this.head(status, headers, { contentLength: bytes.length });
    await this.raw(bytes);
  }

  json(status, value, headers = {}) {
    return this.send(status, { 'content-type': 'application/json', ...headers }, JSON.stringify(value));
  }
}

export const STATUS_TEXT = {
  200: 'OK',
  400: 'Bad Request',
  401: 'Unauthorized',
  404: 'Not Found',
  405: 'Method Not Allowed',
  411: 'Length Required',
  413: 'Content Too Large',
  415: 'Unsupported Media Type',
  500: 'Internal Server Error',
  503: 'Service Unavailable',
};
