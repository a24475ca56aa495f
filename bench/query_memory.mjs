// Resident memory of a long-running program that reads many large results, beside the same
// program collecting its garbage every 2 s and beside Node's own http client streaming the same
// replies. Each client keeps 24 queries in flight against one test cluster, each of 2,000 to
// 20,000 rows with up to 500 bytes of padding, every one read whole (nextRow, or the http
// client's rows cut out of the body as it streams), for 120 s; every 5 s it notes its resident
// set. Each client runs in a process of its own, one after the other, on the same sequence of
// queries. Target: the module's last sample within 1.5 times its collected twin's, and no more
// than 1.15 times its middle one.
//
// A second part drops results unread: 400 queries of 200,000 rows, each dropped after its first
// row without a cancel, beside the same with a cancel; it prints the most descriptors open and
// the peak resident set of each.
//
//   node bench/query_memory.mjs [--seconds 120] [--in-flight 24] [--sample-ms 5000]
//                               [--clients module,module-gc,http] [--dropped 400] (0 leaves it out)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { argument, child, runBench } from './support/client_processes.mjs';
import { connectModule } from './support/module_client.mjs';
import { RowSplitter } from './support/row_splitter.mjs';

const here = fileURLToPath(import.meta.url);
const root = path.resolve(path.dirname(here), '..');

const rssMib = () => Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) / 1024;
const descriptors = () => fs.readdirSync('/proc/self/fd').length;

// The same queries for every client: worker k's n-th statement depends on k and n alone.
function statements(worker) {
  let seed = (worker + 1) * 0x9e3779b9;
  const random = () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return () => {
    const rows = 2000 + Math.floor(random() * 18001);
    const rowPadding = Math.floor(random() * 501);
    return { rows, statement: `/*tw:${JSON.stringify({ rows, rowPadding })}*/ SELECT 1` };
  };
}

// One query read whole through the module.
function moduleReader(config) {
  const { query, nextRow, shutdown } = connectModule(config.connectionString, config.credentials);
  return {
    async read(statement) {
      const result = await query(statement);
      let rows = 0;
      while ((await nextRow(result)) !== undefined) rows++;
      return rows;
    },
    close: shutdown,
  };
}

// One query read whole through Node's http client, its rows cut out as the body streams.
function httpReader(config) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: config.inFlight });
  const auth = Buffer.from(`${config.credentials.username}:${config.credentials.password}`).toString('base64');
  return {
    read(statement) {
      const payload = JSON.stringify({ statement, timeout: '80000ms' });
      return new Promise((resolve, reject) => {
        const request = http.request(
          {
            agent,
            host: '127.0.0.1',
            port: config.port,
            method: 'POST',
            path: '/api/v1/request',
            headers: { authorization: `Basic ${auth}`, 'content-type': 'application/json' },
          },
          (response) => {
            let rows = 0;
            const splitter = new RowSplitter(() => rows++);
            response.on('data', (chunk) => splitter.push(chunk));
            response.on('end', () => resolve(rows));
            response.on('error', reject);
          },
        );
        request.on('error', reject);
        request.end(payload);
      });
    },
    async close() {
      agent.destroy();
    },
  };
}

// The steady load: `inFlight` workers, each reading one query after another, until `seconds`
// have passed; the resident set every `sampleMs`.
async function steadyClient(name, config) {
  const reader = name === 'http' ? httpReader(config) : moduleReader(config);
  if (name === 'module-gc') setInterval(() => globalThis.gc(), 2000).unref();
  const started = Date.now();
  const series = [rssMib()];
  const sampler = setInterval(() => series.push(rssMib()), config.sampleMs);
  let queries = 0;
  let rows = 0;
  const worker = async (k) => {
    const next = statements(k);
    while (Date.now() - started < config.seconds * 1000) {
      const planned = next();
      const read = await reader.read(planned.statement);
      if (read !== planned.rows) throw new Error(`${name}: ${read} of ${planned.rows} rows`);
      queries++;
      rows += read;
    }
  };
  await Promise.all(Array.from({ length: config.inFlight }, (_, k) => worker(k)));
  clearInterval(sampler);
  const seconds = (Date.now() - started) / 1000;
  await reader.close();
  return { series, queries, rowsPerSecond: rows / seconds };
}

// Queries of 200,000 rows, one after the other, each dropped after its first row: canceled first
// or not.
async function droppedClient(name, config) {
  const { query, nextRow, shutdown } = connectModule(config.connectionString, config.credentials);
  let maxDescriptors = 0;
  let peakMib = 0;
  for (let i = 0; i < config.dropped; i++) {
    const result = await query('/*tw:{"rows":200000}*/ SELECT 1');
    if (typeof (await nextRow(result)) !== 'string') throw new Error('no first row');
    if (name === 'canceled') result.cancel();
    if (i % 10 === 9) {
      maxDescriptors = Math.max(maxDescriptors, descriptors());
      peakMib = Math.max(peakMib, rssMib());
    }
  }
  await shutdown();
  return { maxDescriptors, peakMib };
}

async function runClient(name, config) {
  const outcome = name === 'dropped' || name === 'canceled' ? await droppedClient(name, config) : await steadyClient(name, config);
  process.stdout.write(`${JSON.stringify(outcome)}\n`);
}

async function coordinate() {
  const { startTestCluster } = await import(path.join(root, 'tests', 'js', 'helpers', 'cluster.mjs'));
  const cluster = await startTestCluster(['--nodes', '1']);
  const d = cluster.description;
  const config = {
    seconds: Number(argument('--seconds', '120')),
    inFlight: Number(argument('--in-flight', '24')),
    sampleMs: Number(argument('--sample-ms', '5000')),
    dropped: Number(argument('--dropped', '400')),
    credentials: { username: d.username, password: d.password },
    connectionString: d.connectionString,
    port: d.nodes[0].ports.tzan,
  };
  const clientNames = argument('--clients', 'module,module-gc,http').split(',');
  const outcomes = {};
  const dropped = {};
  try {
    for (const name of clientNames) {
      outcomes[name] = await child(here, name, config, name === 'module-gc' ? ['--expose-gc'] : []);
      console.error(`${name}: ${outcomes[name].queries} queries, ${Math.round(outcomes[name].rowsPerSecond)} rows/s`);
    }
    if (config.dropped > 0) {
      for (const name of ['dropped', 'canceled']) dropped[name] = await child(here, name, config);
    }
  } finally {
    await cluster.stop();
  }

  console.log(`resident memory (MiB) every ${config.sampleMs / 1000} s, ${config.inFlight} queries in flight`);
  const length = Math.max(...Object.values(outcomes).map((o) => o.series.length));
  const table = [];
  for (let i = 0; i < length; i++) {
    const line = { s: (i * config.sampleMs) / 1000 };
    for (const [name, o] of Object.entries(outcomes)) line[name] = o.series[i] === undefined ? '' : Math.round(o.series[i]);
    table.push(line);
  }
  console.table(table);
  const summary = Object.entries(outcomes).map(([name, o]) => {
    const end = o.series.at(-1);
    const middle = o.series[Math.floor((o.series.length - 1) / 2)];
    return {
      client: name,
      'queries': o.queries,
      'rows/s': Math.round(o.rowsPerSecond),
      'middle MiB': Math.round(middle),
      'end MiB': Math.round(end),
      'end/middle': Number((end / middle).toFixed(2)),
    };
  });
  console.table(summary);
  const module = outcomes.module?.series;
  const twin = outcomes['module-gc']?.series;
  if (module && twin) {
    const end = module.at(-1);
    const middle = module[Math.floor((module.length - 1) / 2)];
    const ratio = end / twin.at(-1);
    console.log(`module's end / its collected twin's: ${ratio.toFixed(2)} (target at most 1.5): ${ratio <= 1.5 ? 'met' : 'missed'}`);
    console.log(`module's end / its middle: ${(end / middle).toFixed(2)} (target at most 1.15): ${end / middle <= 1.15 ? 'met' : 'missed'}`);
  }
  if (config.dropped > 0) {
    console.log(`${config.dropped} results of 200,000 rows, each dropped after its first row`);
    console.table(
      Object.entries(dropped).map(([name, o]) => ({
        client: name === 'dropped' ? 'dropped without a cancel' : 'canceled, then dropped',
        'most descriptors open': o.maxDescriptors,
        'peak MiB': Math.round(o.peakMib),
      })),
    );
  }
}

await runBench(runClient, coordinate);
