// A small HTTP/1.1 server connection: parses requests (content-length or
// chunked bodies, keep-alive, pipelining) and gives handlers a response writer
// that can stream chunked bodies with back-pressure and split writes. Kept
// hand-written so that every byte on the wire can be scripted.

const CRLF = '\r\n';

export class HttpConnection {
  constructor(cluster, node, service, socket, record, handler) {
    this.cluster = cluster;
    this.node = node;
    this.service = service;
    this.socket = socket;
    this.record = record;
    this.handler = handler;
    this.buffer = Buffer.alloc(0);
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
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      let request;
      try {
        request = this.parseOne();
      } catch (err) {
        this.record.errors.push(err.message);
        this.socket.end('HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n');
        this.closed = true;
        return;
      }
      if (!request) break;
      this.requests.push(request);
    }
    this.pump();
  }

  parseOne() {
    const headEnd = this.buffer.indexOf('\r\n\r\n');
    if (headEnd < 0) {
      if (this.buffer.length > 65536) throw new Error('request head too large');
      return null;
    }
    const head = this.buffer.subarray(0, headEnd).toString('latin1');
    const lines = head.split(CRLF);
    const [method, target, version] = lines[0].split(' ');
    if (!method || !target || !/^HTTP\/1\.[01]$/.test(version ?? '')) throw new Error(`bad request line "${lines[0]}"`);
    const headers = {};
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(':');
      if (colon <= 0) throw new Error(`bad header line "${line}"`);
      headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    let offset = headEnd + 4;
    let body;
    if ((headers['transfer-encoding'] ?? '').toLowerCase() === 'chunked') {
      const parts = [];
      for (;;) {
        const lineEnd = this.buffer.indexOf(CRLF, offset);
        if (lineEnd < 0) return null;
        const size = parseInt(this.buffer.subarray(offset, lineEnd).toString('latin1'), 16);
        if (Number.isNaN(size)) throw new Error('bad chunk size');
        if (this.buffer.length < lineEnd + 2 + size + 2) return null;
        if (size === 0) {
          offset = lineEnd + 4;
          break;
        }
        parts.push(this.buffer.subarray(lineEnd + 2, lineEnd + 2 + size));
        offset = lineEnd + 2 + size + 2;
      }
      body = Buffer.concat(parts);
    } else if (headers['content-length'] !== undefined) {
      const length = Number(headers['content-length']);
      if (!Number.isInteger(length) || length < 0) throw new Error('bad content-length');
      if (this.buffer.length < offset + length) return null;
      body = Buffer.from(this.buffer.subarray(offset, offset + length));
      offset += length;
    } else {
      body = Buffer.alloc(0);
    }
    const raw = Buffer.from(this.buffer.subarray(0, offset));
    this.buffer = this.buffer.subarray(offset);
    const url = new URL(target, 'http://localhost');
    return { method, target, path: url.pathname, query: url.searchParams, version, headers, body, raw, hasLength: headers['content-length'] !== undefined || headers['transfer-encoding'] !== undefined };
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
        const response = new ResponseWriter(this.socket);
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
  constructor(socket) {
    this.socket = socket;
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
  415: 'Unsupported Media Type',
  500: 'Internal Server Error',
  503: 'Service Unavailable',
};
