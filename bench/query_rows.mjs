// Rows per second and peak resident memory of a nextRow loop over one Quellar response, for rows of
// 100 B and 1 KiB, plain and TLS, beside a plain JavaScript client (Node's http with a streaming
// split of the same response) and a raw socket read of it. The test cluster serves one pre-built
// body from memory for every run. Each client runs in its own process, so its peak is its own.
//
//   node bench/query_rows.mjs [--body-mib 20] [--clients module,http,raw]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(import.meta.url);
const root = path.resolve(path.dirname(here), '..');

function argument(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

// {"i":k,"pad":"x..."} of exactly `size` bytes (k below ten million).
function row(k, size) {
  const bare = `{"i":${k},"pad":""}`;
  return `{"i":${k},"pad":"${'x'.repeat(Math.max(0, size - bare.length))}"}`;
}

function body(rowSize, count) {
  const rows = Array.from({ length: count }, (_, k) => row(k, rowSize));
  return (
    `{"requestID":"00000000-0000-4000-8000-000000000000","signature":{"*":"*"},"results":[${rows.join(',')}],` +
    `"plans":{},"status":"success","metrics":{"elapsedTime":"1ms","executionTime":"1ms","resultCount":${count},` +
    `"resultSize":${count * rowSize},"processedObjects":${count}}}`
  );
}

// --- the clients, each run in a child: `--client <name> --config <json>` ---

async function moduleClient(config) {
  const binding = createRequire(import.meta.url)(
    process.env.TWPP_MODULE ?? path.join(root, 'build', 'tarnwick_impl.node'),
  );
  const connection = new binding.Connection();
  const security = config.tls ? { trustOnlyPemFile: config.caFile } : null;
  const refused = connection.connect(config.connectionString, config.credentials, security, null);
  if (refused) throw refused;
  const started = Date.now();
  const result = await new Promise((resolve, reject) => {
    const answer = connection.query({ statement: 'SELECT bench' }, (e) => (e ? reject(e) : resolve(answer.cppQueryResult)));
  });
  let rows = 0;
  for (;;) {
    const next = await new Promise((resolve, reject) => result.nextRow((r, e) => (e ? reject(e) : resolve(r))));
    if (next === undefined) break;
    rows++;
  }
  const seconds = (Date.now() - started) / 1000;
  await new Promise((resolve) => connection.shutdown(resolve));
  return { rows, seconds };
}

function requestOptions(config) {
  const auth = Buffer.from(`${config.credentials.username}:${config.credentials.password}`).toString('base64');
  const payload = JSON.stringify({ statement: 'SELECT bench', timeout: '80000ms' });
  return {
    payload,
    head:
      `POST /api/v1/request HTTP/1.1\r\nhost: 127.0.0.1:${config.port}\r\nauthorization: Basic ${auth}\r\n` +
      `content-type: application/json\r\ncontent-length: ${Buffer.byteLength(payload)}\r\nconnection: close\r\n\r\n`,
    options: {
      host: '127.0.0.1',
      port: config.port,
      method: 'POST',
      path: '/api/v1/request',
      headers: { authorization: `Basic ${auth}`, 'content-type': 'application/json' },
      ca: config.tls ? fs.readFileSync(config.caFile) : undefined,
    },
  };
}

// Cuts the elements of the top-level "results" array out of the body as it streams in.
class RowSplitter {
  constructor(onRow) {
    this.onRow = onRow;
    this.prefix = '';
    this.inResults = false;
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    this.pieces = [];
    this.start = -1;
  }

  push(chunk) {
    let text = chunk.toString('latin1');
    if (!this.inResults) {
      this.prefix += text;
      const at = this.prefix.indexOf('"results":[');
      if (at < 0) return;
      text = this.prefix.slice(at + '"results":['.length);
      this.inResults = true;
      this.prefix = '';
    }
    this.start = this.depth > 0 ? 0 : -1;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === 0x5c) this.escaped = true;
        else if (c === 0x22) this.inString = false;
        continue;
      }
      if (c === 0x22) {
        this.inString = true;
        if (this.depth === 0) this.start = i;
      } else if (c === 0x7b || c === 0x5b) {
        if (this.depth === 0) this.start = i;
        this.depth++;
      } else if (c === 0x7d || c === 0x5d) {
        if (this.depth === 0) {
          this.inResults = false;
          return;
        }
        this.depth--;
        if (this.depth === 0) {
          this.pieces.push(text.slice(this.start, i + 1));
          this.onRow(this.pieces.join(''));
          this.pieces = [];
          this.start = -1;
        }
      }
    }
    if (this.depth > 0 && this.start >= 0) this.pieces.push(text.slice(this.start));
  }
}

async function httpClient(config) {
  const { payload, options } = requestOptions(config);
  const started = Date.now();
  let rows = 0;
  await new Promise((resolve, reject) => {
    const request = (config.tls ? https : http).request(options, (response) => {
      const splitter = new RowSplitter(() => rows++);
      response.on('data', (chunk) => splitter.push(chunk));
      response.on('end', resolve);
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(payload);
  });
  return { rows, seconds: (Date.now() - started) / 1000 };
}

async function rawClient(config) {
  const { payload, head } = requestOptions(config);
  const started = Date.now();
  let bytes = 0;
  await new Promise((resolve, reject) => {
    const socket = config.tls
      ? tls.connect({ host: '127.0.0.1', port: config.port, ca: fs.readFileSync(config.caFile) })
      : net.connect({ host: '127.0.0.1', port: config.port });
    socket.on(config.tls ? 'secureConnect' : 'connect', () => socket.end(head + payload));
    socket.on('data', (chunk) => (bytes += chunk.length));
    socket.on('end', resolve);
    socket.on('close', resolve);
    socket.on('error', reject);
  });
  return { rows: config.rows, bytes, seconds: (Date.now() - started) / 1000 };
}

async function runClient(name, config) {
  const clients = { module: moduleClient, http: httpClient, raw: rawClient };
  const outcome = await clients[name](config);
  outcome.peakRssMiB = process.resourceUsage().maxRSS / 1024;
  process.stdout.write(`${JSON.stringify(outcome)}\n`);
}

// --- the coordinator ---

function child(name, config) {
  return new Promise((resolve, reject) => {
    const proc = spawn(process.execPath, [here, '--client', name, '--config', JSON.stringify(config)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    proc.stdout.on('data', (d) => (out += d));
    proc.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out.trim().split('\n').pop())) : reject(new Error(`${name}: exit ${code}`))));
  });
}

async function coordinate() {
  const { startTestCluster } = await import(path.join(root, 'tests', 'js', 'helpers', 'cluster.mjs'));
  const cluster = await startTestCluster(['--nodes', '1']);
  const d = cluster.description;
  const bodyBytes = Number(argument('--body-mib', '20')) * 1024 * 1024;
  const credentials = { username: d.username, password: d.password };
  const clientNames = argument('--clients', 'module,http,raw').split(',');
  const lines = [];
  try {
    for (const rowSize of [100, 1024]) {
      const rows = Math.floor(bodyBytes / (rowSize + 1));
      const text = body(rowSize, rows);
      for (const secure of [false, true]) {
        const config = {
          tls: secure,
          rows,
          credentials,
          caFile: d.caFile,
          connectionString: secure ? d.connectionStringTls : d.connectionString,
          port: secure ? d.nodes[0].ports.tzanSSL : d.nodes[0].ports.tzan,
        };
        const results = {};
        for (const name of clientNames) {
          await cluster.control('addHttpRule', { service: 'analytics', path: '/api/v1/request', times: 1, body: text });
          results[name] = await child(name, config);
          if (results[name].rows !== rows) throw new Error(`${name}: ${results[name].rows} of ${rows} rows`);
        }
        const line = { row: `${rowSize} B`, tls: secure, rows };
        for (const [name, r] of Object.entries(results)) line[`${name}_rows_per_s`] = Math.round(r.rows / r.seconds);
        for (const [name, r] of Object.entries(results)) line[`${name}_peak_rss_mib`] = Math.round(r.peakRssMiB);
        lines.push(line);
      }
    }
  } finally {
    await cluster.stop();
  }
  console.table(lines);
}

const clientName = argument('--client');
if (clientName) {
  await runClient(clientName, JSON.parse(argument('--config')));
} else {
  await coordinate();
}
