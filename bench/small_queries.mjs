// Many small queries: queries per second and CPU a query of the whole client process (every
// thread, from process.cpuUsage) for the module beside Node's http with a keep-alive agent, at 1
// and 32 queries in flight. Both ask the same native server (bench_small_result_server, a process
// of its own), which answers every request with five rows and the metadata from memory, so the
// client is what limits. Each client runs in its own process, reads every row (the module through
// nextRow, then metadata(); node:http parses the body), and measures after a warm-up. The clients
// take turns, repeat after repeat, so that a neighbour's load falls on all of them alike; the
// table gives the medians.
//
//   node bench/small_queries.mjs [--queries 4000] [--repeats 5] [--depths 1,32]
//                                [--clients module,http] [--server build/bench/bench_small_result_server]
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { argument, child, median, runBench } from './support/client_processes.mjs';
import { connectModule } from './support/module_client.mjs';
import { postQuery } from './support/http_query.mjs';

const here = fileURLToPath(import.meta.url);
const root = path.resolve(path.dirname(here), '..');
const rowsPerQuery = 5;

// Runs `total` queries with `depth` of them in flight at any time; `one()` returns a promise of
// the rows of one query.
async function keepInFlight(depth, total, one) {
  let started = 0;
  let rows = 0;
  const lane = async () => {
    while (started < total) {
      started++;
      const taken = await one();
      rows += taken;
    }
  };
  await Promise.all(Array.from({ length: depth }, lane));
  return rows;
}

// Warm-up, then the measured stretch: wall time and the process's CPU over it.
async function measured(config, one) {
  await keepInFlight(config.depth, Math.min(500, config.queries), one);
  const cpuBefore = process.cpuUsage();
  const started = process.hrtime.bigint();
  const rows = await keepInFlight(config.depth, config.queries, one);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const cpu = process.cpuUsage(cpuBefore);
  return { queries: config.queries, rows, seconds, cpuMicros: cpu.user + cpu.system };
}

// --- the clients, each run in a child: `--client <name> --config <json>` ---

async function moduleClient(config) {
  const credentials = { username: 'bench', password: 'bench', allowed_sasl_mechanisms: ['PLAIN'] };
  const { query, nextRow, shutdown } = connectModule(`tarnwick://127.0.0.1:${config.keyValuePort}`, credentials);
  const one = async () => {
    const result = await query('SELECT small');
    let rows = 0;
    while ((await nextRow(result)) !== undefined) rows++;
    if (result.metadata() === null) throw new Error('no metadata after the end');
    return rows;
  };
  const outcome = await measured(config, one);
  await shutdown();
  return outcome;
}

async function httpClient(config) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: config.depth });
  const auth = `Basic ${Buffer.from('bench:bench').toString('base64')}`;
  const payload = JSON.stringify({ statement: 'SELECT small', timeout: '75000ms' });
  const one = async () => {
    const document = await postQuery({ agent, port: config.httpPort, auth, payload });
    if (document.status !== 'success') throw new Error(`status ${document.status}`);
    return document.results.length;
  };
  const outcome = await measured(config, one);
  agent.destroy();
  return outcome;
}

async function runClient(name, config) {
  const clients = { module: moduleClient, http: httpClient };
  process.stdout.write(`${JSON.stringify(await clients[name](config))}\n`);
}

// --- the coordinator ---

function startServer(executable) {
  return new Promise((resolve, reject) => {
    const proc = spawn(executable, ['--threads', '4'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: proc.stdout });
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if (message.keyValuePort) resolve({ proc, ports: message });
      else console.error(`server: ${line}`);
    });
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`server exited: ${code}`)));
  });
}

async function coordinate() {
  const queries = Number(argument('--queries', '4000'));
  const repeats = Number(argument('--repeats', '5'));
  const depths = argument('--depths', '1,32').split(',').map(Number);
  const clientNames = argument('--clients', 'module,http').split(',');
  const executable = argument('--server', path.join(root, 'build', 'bench', 'bench_small_result_server'));
  const server = await startServer(executable);
  const lines = [];
  try {
    for (const depth of depths) {
      const config = { ...server.ports, depth, queries };
      const runs = Object.fromEntries(clientNames.map((name) => [name, []]));
      for (let repeat = 0; repeat < repeats; repeat++) {
        for (let k = 0; k < clientNames.length; k++) {
          const name = clientNames[(k + repeat) % clientNames.length];
          const outcome = await child(here, name, config);
          if (outcome.rows !== queries * rowsPerQuery) throw new Error(`${name}: ${outcome.rows} rows`);
          runs[name].push(outcome);
        }
      }
      const line = { 'in flight': depth };
      const cpu = {};
      for (const [name, outcomes] of Object.entries(runs)) {
        line[`${name} queries/s`] = Math.round(median(outcomes.map((o) => o.queries / o.seconds)));
        cpu[name] = median(outcomes.map((o) => o.cpuMicros / o.queries));
      }
      for (const [name, value] of Object.entries(cpu)) line[`${name} CPU µs/query`] = Number(value.toFixed(1));
      if (cpu.module && cpu.http) line['CPU http/module'] = Number((cpu.http / cpu.module).toFixed(2));
      if (runs.module && runs.http) {
        line['queries/s module/http'] = Number((line['module queries/s'] / line['http queries/s']).toFixed(2));
      }
      lines.push(line);
      console.error(JSON.stringify(line));
    }
  } finally {
    server.proc.stdin.end();
  }
  console.log(`${queries} queries a run (after a warm-up), medians of ${repeats} interleaved repeats`);
  console.table(lines);
}

await runBench(runClient, coordinate);
