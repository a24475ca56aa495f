// The app telemetry collector of the management ports: a WebSocket server
// (RFC 6455) at the map's "appTelemetryPath". It checks the upgrade and the
// Basic authorization, asks the client for reports when told to, answers
// pings, records what it got, and has fault modes for the client's error paths.
import crypto from 'node:crypto';
import { checkAuth } from './quellar.mjs';

export const TELEMETRY_PATH = '/_appTelemetry';
const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
// Client frames are pings, pongs and reports; anything longer is refused.
const MAX_FRAME = 4 * 1024 * 1024;
const HANDSHAKES = Object.freeze(['accept', 'reject', 'badAccept', 'noUpgrade', 'silent', 'close']);
const FAULTS = Object.freeze(['text', 'close', 'fragmented', 'malformed', 'emptyBinary', 'unknownCode', 'pingFlood']);
// Pings of the flood: their pongs outgrow any socket buffers and the client's queue bound.
const FLOOD_PINGS = 200000;

export function acceptValue(key) {
  return crypto.createHash('sha1').update(key + GUID).digest('base64');
}

// One unmasked server frame.
export function serverFrame(opcode, payload = Buffer.alloc(0), { fin = true, rsv = 0 } = {}) {
  const data = Buffer.from(payload);
  let head;
  if (data.length <= 125) {
    head = Buffer.from([(fin ? 0x80 : 0) | rsv | opcode, data.length]);
  } else if (data.length <= 0xffff) {
    head = Buffer.alloc(4);
    head[0] = (fin ? 0x80 : 0) | rsv | opcode;
    head[1] = 126;
    head.writeUInt16BE(data.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = (fin ? 0x80 : 0) | rsv | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(data.length), 2);
  }
  return Buffer.concat([head, data]);
}

function fault(kind) {
  switch (kind) {
    case 'text':
      return serverFrame(1, 'report please');
    case 'close':
      return serverFrame(8, Buffer.from([0x03, 0xe8]));
    case 'fragmented':
      // a request in two fragments with a ping between them
      return Buffer.concat([
        serverFrame(2, Buffer.from([0x00]), { fin: false }),
        serverFrame(9, 'mid'),
        serverFrame(0, Buffer.from([0x01, 0x02])),
      ]);
    case 'malformed':
      return serverFrame(2, Buffer.from([0x00]), { rsv: 0x40 });
    case 'emptyBinary':
      return serverFrame(2);
    case 'unknownCode':
      return serverFrame(2, Buffer.from([0x05]));
    case 'pingFlood': {
      const ping = serverFrame(9, Buffer.alloc(125, 0x70));
      return Buffer.concat(Array(FLOOD_PINGS).fill(ping));
    }
    default:
      throw new Error(`unknown fault ${kind}`);
  }
}

function hasToken(value, token) {
  return (value ?? '').split(',').some((t) => t.trim().toLowerCase() === token);
}

export class TelemetryCollector {
  constructor(cluster) {
    this.cluster = cluster;
    this.sessions = new Map();
    this.nextId = 1;
    this.waiters = new Set();
    this.reset();
  }

  reset() {
    this.behaviours = new Map();
    // a connection of an earlier scenario still closing is no longer counted
    this.sessions.clear();
  }

  behaviourFor(nodeIndex) {
    return { handshake: 'accept', pong: true, ...(this.behaviours.get('*') ?? {}), ...(this.behaviours.get(nodeIndex) ?? {}) };
  }

  setBehaviour({ node, handshake, pong } = {}) {
    if (handshake !== undefined && !HANDSHAKES.includes(handshake)) throw new Error(`unknown handshake ${handshake}`);
    const key = node ?? '*';
    const b = { ...(this.behaviours.get(key) ?? {}) };
    if (handshake !== undefined) b.handshake = handshake;
    if (pong !== undefined) b.pong = Boolean(pong);
    this.behaviours.set(key, b);
    return { behaviour: b };
  }

  // The upgrade request arrived on a management connection: the connection is
  // ours from now on.
  accept(node, request, connection) {
    const socket = connection.socket;
    const behaviour = this.behaviourFor(node.index);
    const record = {
      id: this.nextId++,
      node: node.index,
      connection: connection.record.id,
      tls: Boolean(socket.encrypted),
      path: request.target,
      headers: request.headers,
      authorized: false,
      handshake: behaviour.handshake,
      open: true,
      upgraded: false,
      errors: [],
      reports: [],
      pings: [],
      pongs: [],
      frames: [],
    };
    const session = { record, socket, input: Buffer.alloc(0), behaviour };
    this.sessions.set(record.id, session);
    connection.closed = true;
    socket.on('close', () => {
      record.open = false;
      this.notify();
    });
    const refuse = (status, text, error) => {
      record.errors.push(error);
      socket.end(`HTTP/1.1 ${status} ${text}\r\ncontent-length: ${error.length}\r\nconnection: close\r\n\r\n${error}`);
      this.notify();
    };
    const h = request.headers;
    if (request.method !== 'GET') return refuse(405, 'Method Not Allowed', `method ${request.method}`);
    if ((h.upgrade ?? '').toLowerCase() !== 'websocket') return refuse(400, 'Bad Request', 'upgrade header');
    if (!hasToken(h.connection, 'upgrade')) return refuse(400, 'Bad Request', 'connection header');
    if (h['sec-websocket-version'] !== '13') return refuse(400, 'Bad Request', 'version header');
    const key = h['sec-websocket-key'] ?? '';
    if (Buffer.from(key, 'base64').length !== 16 || Buffer.from(key, 'base64').toString('base64') !== key) {
      return refuse(400, 'Bad Request', 'key header');
    }
    record.authorized = checkAuth(this.cluster, request, connection);
    if (!record.authorized) return refuse(401, 'Unauthorized', 'authorization');
    switch (behaviour.handshake) {
      case 'reject':
        return refuse(403, 'Forbidden', 'rejected by behaviour');
      case 'close':
        socket.destroy();
        return undefined;
      case 'silent':
        this.notify();
        return undefined;
      default:
        break;
    }
    const accept = behaviour.handshake === 'badAccept' ? acceptValue(`${key}x`) : acceptValue(key);
    const upgrade = behaviour.handshake === 'noUpgrade' ? '' : 'upgrade: websocket\r\n';
    socket.write(`HTTP/1.1 101 Switching Protocols\r\n${upgrade}connection: Upgrade\r\nsec-websocket-accept: ${accept}\r\n\r\n`);
    record.upgraded = true;
    connection.upgraded = (chunk) => this.onData(session, chunk);
    if (connection.input.length > 0) this.onData(session, connection.input.take(connection.input.length));
    this.notify();
    return undefined;
  }

  onData(session, chunk) {
    session.input = Buffer.concat([session.input, chunk]);
    const { record } = session;
    for (;;) {
      const b = session.input;
      if (b.length < 2) return;
      const opcode = b[0] & 0x0f;
      const masked = (b[1] & 0x80) !== 0;
      let length = b[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (b.length < 4) return;
        length = b.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (b.length < 10) return;
        const big = b.readBigUInt64BE(2);
        length = big > BigInt(MAX_FRAME) ? MAX_FRAME + 1 : Number(big);
        at = 10;
      }
      if (!masked || length > MAX_FRAME || (b[0] & 0x70) !== 0) {
        record.errors.push(!masked ? 'unmasked client frame' : 'bad client frame');
        session.socket.destroy();
        this.notify();
        return;
      }
      if (b.length < at + 4 + length) return;
      const mask = b.subarray(at, at + 4);
      const payload = Buffer.from(b.subarray(at + 4, at + 4 + length));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
      session.input = b.subarray(at + 4 + length);
      record.frames.push({ opcode, fin: (b[0] & 0x80) !== 0, size: length });
      if (opcode === 2 && payload.length > 0 && payload[0] === 0x00) {
        record.reports.push(payload.subarray(1).toString('utf8'));
      } else if (opcode === 9) {
        record.pings.push(payload.toString('utf8'));
        if (this.behaviourFor(record.node).pong) session.socket.write(serverFrame(10, payload));
      } else if (opcode === 10) {
        record.pongs.push(payload.toString('utf8'));
      } else {
        record.errors.push(`unexpected client frame, opcode ${opcode}`);
      }
      this.notify();
    }
  }

  // Sends a report request (or a fault) to the open sessions of a node (all
  // nodes without one).
  request({ node, session, fault: kind } = {}) {
    if (kind !== undefined && !FAULTS.includes(kind)) throw new Error(`unknown fault ${kind}`);
    const bytes = kind === undefined ? serverFrame(2, Buffer.from([0x00])) : fault(kind);
    let sent = 0;
    for (const s of this.sessions.values()) {
      if (!s.record.open || !s.record.upgraded) continue;
      if (node !== undefined && s.record.node !== node) continue;
      if (session !== undefined && s.record.id !== session) continue;
      // a flood is sent by a collector that reads nothing any more
      if (kind === 'pingFlood') s.socket.pause();
      s.socket.write(bytes);
      sent++;
    }
    return { sent };
  }

  list({ node } = {}) {
    return [...this.sessions.values()].map((s) => s.record).filter((r) => node === undefined || r.node === node);
  }

  // Resolves once the sessions of the node (or all) reach every given count:
  // sessions upgraded, open, reports, pings received, and sessions closed.
  wait({ node, upgraded, open, reports, pings, closed, sessions, timeoutMs = 20000 } = {}) {
    const met = () => {
      const list = this.list({ node });
      const sum = (f) => list.reduce((n, r) => n + f(r), 0);
      return (
        (sessions === undefined || list.length >= sessions) &&
        (upgraded === undefined || sum((r) => (r.upgraded ? 1 : 0)) >= upgraded) &&
        (open === undefined || sum((r) => (r.open && r.upgraded ? 1 : 0)) >= open) &&
        (reports === undefined || sum((r) => r.reports.length) >= reports) &&
        (pings === undefined || sum((r) => r.pings.length) >= pings) &&
        (closed === undefined || sum((r) => (r.open ? 0 : 1)) >= closed)
      );
    };
    return new Promise((resolve, reject) => {
      const waiter = () => {
        if (!met()) return false;
        clearTimeout(timer);
        this.waiters.delete(waiter);
        resolve(this.list({ node }));
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`telemetry wait timed out: ${JSON.stringify(this.list({ node }))}`));
      }, timeoutMs);
      this.waiters.add(waiter);
      waiter();
    });
  }

  notify() {
    for (const w of [...this.waiters]) w();
  }
}
