// A scripted key-value client for the cluster's own tests. Written apart from
// the server code (frames and SCRAM done again here) so the tests check the
// server against an independent reading of the protocol.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';

export function frame({ magic = 0x80, opcode, key = '', value = '', extras = '', framingExtras = '', opaque = 0, cas = 0n }) {
  const fe = Buffer.from(framingExtras);
  const ex = Buffer.from(extras);
  const k = Buffer.from(key);
  const v = Buffer.from(value);
  const h = Buffer.alloc(24);
  h[0] = fe.length ? 0x08 : magic;
  h[1] = opcode;
  if (fe.length) {
    h[2] = fe.length;
    h[3] = k.length;
  } else {
    h.writeUInt16BE(k.length, 2);
  }
  h[4] = ex.length;
  h.writeUInt32BE(fe.length + ex.length + k.length + v.length, 8);
  h.writeUInt32BE(opaque, 12);
  h.writeBigUInt64BE(BigInt(cas), 16);
  return Buffer.concat([h, fe, ex, k, v]);
}

function parse(buf) {
  const magic = buf[0];
  const alt = magic === 0x18;
  const fl = alt ? buf[2] : 0;
  const kl = alt ? buf[3] : buf.readUInt16BE(2);
  const el = buf[4];
  const body = buf.subarray(24);
  return {
    magic,
    opcode: buf[1],
    datatype: buf[5],
    status: buf.readUInt16BE(6),
    opaque: buf.readUInt32BE(12),
    cas: buf.readBigUInt64BE(16),
    framingExtras: body.subarray(0, fl),
    extras: body.subarray(fl, fl + el),
    key: body.subarray(fl + el, fl + el + kl).toString(),
    value: body.subarray(fl + el + kl),
  };
}

export class KvClient {
  // servername null checks the certificate against the host address itself.
  static async connect({ port, host = '127.0.0.1', tls: secure = false, caFile, cert, key, servername = 'localhost' }) {
    const socket = await new Promise((resolve, reject) => {
      const name = servername === null ? {} : { servername };
      const s = secure
        ? tls.connect({ port, host, ca: fs.readFileSync(caFile), ...name, minVersion: 'TLSv1.3', cert, key }, () => resolve(s))
        : net.connect({ port, host }, () => resolve(s));
      s.once('error', reject);
    });
    return new KvClient(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.frames = [];
    this.waiters = [];
    this.opaque = 0;
    this.closed = false;
    this.chunks = 0;
    socket.on('data', (d) => {
      this.chunks += 1;
      this.buffer = Buffer.concat([this.buffer, d]);
      for (;;) {
        if (this.buffer.length < 24) break;
        const len = 24 + this.buffer.readUInt32BE(8);
        if (this.buffer.length < len) break;
        this.frames.push(parse(this.buffer.subarray(0, len)));
        this.buffer = this.buffer.subarray(len);
        // A byte that cannot start a frame is kept aside for the tests to see.
        if (this.buffer.length > 0 && ![0x81, 0x18, 0x82].includes(this.buffer[0])) {
          this.stray = (this.stray ?? 0) + this.buffer.length;
          this.buffer = Buffer.alloc(0);
        }
      }
      this.wake();
    });
    socket.on('close', () => {
      this.closed = true;
      this.wake();
    });
    socket.on('error', () => {});
  }

  wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  // Next frame received, or null once the connection is closed. With a
  // timeout, resolves null when nothing arrives in time (used only to show
  // that nothing is sent).
  async next(timeoutMs) {
    for (;;) {
      if (this.frames.length) return this.frames.shift();
      if (this.closed) return null;
      const woke = await new Promise((resolve) => {
        this.waiters.push(() => resolve(true));
        if (timeoutMs) setTimeout(() => resolve(false), timeoutMs);
      });
      if (!woke) return null;
    }
  }

  send(bytes) {
    this.socket.write(bytes);
  }

  async request(opcode, { key, value, extras, cas, framingExtras } = {}) {
    const opaque = ++this.opaque;
    this.send(frame({ opcode, key, value, extras, opaque, cas, framingExtras }));
    const reply = await this.next();
    if (reply && reply.opaque !== opaque) throw new Error(`opaque mismatch ${reply.opaque} != ${opaque}`);
    return reply;
  }

  hello(agent, features) {
    const v = Buffer.alloc(features.length * 2);
    features.forEach((f, i) => v.writeUInt16BE(f, i * 2));
    return this.request(0x1f, { key: agent, value: v });
  }

  async authenticate(mechanism, user, password) {
    if (mechanism === 'PLAIN') return this.request(0x21, { key: 'PLAIN', value: `\0${user}\0${password}` });
    const scram = new ScramClient(mechanism, user, password);
    const first = await this.request(0x21, { key: mechanism, value: scram.first() });
    if (first.status !== 0x21) return first;
    const final = await this.request(0x22, { key: mechanism, value: scram.final(first.value.toString()) });
    final.signatureValid = final.status === 0 && scram.verify(final.value.toString());
    return final;
  }

  close() {
    this.socket.destroy();
  }
}

const ALGORITHMS = { 'SCRAM-SHA1': ['sha1', 20], 'SCRAM-SHA256': ['sha256', 32], 'SCRAM-SHA512': ['sha512', 64] };

export class ScramClient {
  constructor(mechanism, user, password, nonce = crypto.randomBytes(12).toString('hex')) {
    [this.hash, this.length] = ALGORITHMS[mechanism];
    this.user = user;
    this.password = password;
    this.nonce = nonce;
  }

  first() {
    this.firstBare = `n=${this.user},r=${this.nonce}`;
    return `n,,${this.firstBare}`;
  }

  final(serverFirst) {
    const attrs = Object.fromEntries(serverFirst.split(',').map((p) => [p[0], p.slice(2)]));
    const salted = crypto.pbkdf2Sync(this.password, Buffer.from(attrs.s, 'base64'), Number(attrs.i), this.length, this.hash);
    const withoutProof = `c=biws,r=${attrs.r}`;
    const authMessage = `${this.firstBare},${serverFirst},${withoutProof}`;
    const clientKey = crypto.createHmac(this.hash, salted).update('Client Key').digest();
    const storedKey = crypto.createHash(this.hash).update(clientKey).digest();
    const signature = crypto.createHmac(this.hash, storedKey).update(authMessage).digest();
    const proof = Buffer.from(clientKey.map((b, i) => b ^ signature[i]));
    const serverKey = crypto.createHmac(this.hash, salted).update('Server Key').digest();
    this.expected = `v=${crypto.createHmac(this.hash, serverKey).update(authMessage).digest('base64')}`;
    return `${withoutProof},p=${proof.toString('base64')}`;
  }

  verify(serverFinal) {
    return serverFinal === this.expected;
  }
}

export async function control(description, operation, args = {}) {
  const res = await fetch(`${description.control}/control/${operation}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (res.status !== 200) throw new Error(`${operation}: ${body.error}`);
  return body;
}
