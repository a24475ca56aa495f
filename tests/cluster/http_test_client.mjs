// Raw HTTP exchanges for the cluster's own tests: the bytes exactly as the
// server wrote them, and a small decoder for them.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';

// Sends one request and collects everything until the server closes, or until
// the response is complete when keepAlive is set. With caFile the connection is
// TLS, verified against the host address itself.
export function exchange(
  port,
  { host = '127.0.0.1', caFile, method = 'POST', path = '/api/v1/request', headers = {}, body = '', keepAlive = false },
) {
  return new Promise((resolve, reject) => {
    const socket = caFile ? tls.connect({ port, host, ca: fs.readFileSync(caFile) }) : net.connect({ port, host });
    const chunks = [];
    let done = false;
    const finish = (closedByServer) => {
      if (done) return;
      done = true;
      const raw = Buffer.concat(chunks);
      resolve({ ...decode(raw), raw, closedByServer, socket });
    };
    socket.on('data', (d) => {
      chunks.push(d);
      if (keepAlive && decode(Buffer.concat(chunks)).complete) finish(false);
    });
    socket.on('end', () => finish(true));
    socket.on('close', () => finish(true));
    socket.on('error', reject);
    const all = { host: `${net.isIPv6(host) ? `[${host}]` : host}:${port}`, ...headers };
    if (body !== null && all['content-length'] === undefined) all['content-length'] = String(Buffer.byteLength(body));
    if (body === null) delete all['content-length'];
    if (!keepAlive && all.connection === undefined) all.connection = 'close';
    let text = `${method} ${path} HTTP/1.1\r\n`;
    for (const [k, v] of Object.entries(all)) text += `${k}: ${v}\r\n`;
    socket.write(`${text}\r\n${body ?? ''}`);
  });
}

export function decode(raw) {
  const headEnd = raw.indexOf('\r\n\r\n');
  if (headEnd < 0) return { complete: false };
  const lines = raw.subarray(0, headEnd).toString().split('\r\n');
  const status = Number(lines[0].split(' ')[1]);
  const headers = {};
  for (const l of lines.slice(1)) headers[l.slice(0, l.indexOf(':')).toLowerCase()] = l.slice(l.indexOf(':') + 1).trim();
  let rest = raw.subarray(headEnd + 4);
  if (headers['content-length'] !== undefined) {
    const n = Number(headers['content-length']);
    return { status, headers, body: rest.subarray(0, n).toString(), complete: rest.length >= n };
  }
  const parts = [];
  for (;;) {
    const e = rest.indexOf('\r\n');
    if (e < 0) return { status, headers, body: Buffer.concat(parts).toString(), complete: false };
    const size = parseInt(rest.subarray(0, e).toString(), 16);
    if (rest.length < e + 2 + size + 2) return { status, headers, body: Buffer.concat(parts).toString(), complete: false };
    if (size === 0) {
      const bytes = Buffer.concat(parts);
      return { status, headers, body: bytes.toString(), bytes, complete: true, chunks: parts.length, chunkSizes: parts.map((p) => p.length) };
    }
    parts.push(rest.subarray(e + 2, e + 2 + size));
    rest = rest.subarray(e + 2 + size + 2);
  }
}

export function curl(args) {
  return new Promise((resolve, reject) => {
    execFile('curl', ['--http1.1', '-s', '--no-buffer', ...args], { maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`curl failed: ${err.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

export function basic(user, password) {
  return `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
}
