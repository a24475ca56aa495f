// Queries on pooled connections that the server closes once they have been idle for a few
// milliseconds, so that its close often meets the next query: how many queries fail, for the
// module beside Node's http with a keep-alive agent, in the same run against the same test cluster
// (tests/cluster, a process of its own). Each client runs in a child of its own and makes its
// queries one after another (or --lanes at once), each a few rows, with a random gap between them;
// the clients take turns, repeat after repeat. With --busy N, N busy loops (processes of their own)
// run beside them, "all" meaning one per core but one. The module's failures are also counted by
// kind: told as canceled (never expected), and without a node in their context.
//
//   node bench/closing_connections.mjs [--queries 3000] [--gap 4-6] [--idle-close 5] [--rows 3]
//                                      [--lanes 1] [--repeats 2] [--busy 0|N|all]
import { spawn } from 'node:child_process';
import http from 'node:http';
import os from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { argument, child, runBench } from './support/client_processes.mjs';
import { connectModule } from './support/module_client.mjs';
import { postQuery } from './support/http_query.mjs';
import { startTestCluster } from '../tests/js/helpers/cluster.mjs';

const script = fileURLToPath(import.meta.url);

function gapOf(config) {
  const [low, high] = config.gap;
  return low + Math.random() * (high - low);
}

// `lanes` of `one()` at once until `total` have run, each lane pausing a random gap after each.
async function runAll(config, one) {
  let started = 0;
  const lane = async () => {
    while (started < config.queries) {
      started++;
      await one();
      await sleep(gapOf(config));
    }
  };
  await Promise.all(Array.from({ length: config.lanes }, lane));
}

async function moduleClient(config) {
  const { query, nextRow, shutdown } = connectModule(config.connectionString, config.credentials);
  const outcome = { failures: 0, canceled: 0, withoutNode: 0, kinds: {} };
  const statement = `/*tw:${JSON.stringify({ rows: config.rows })}*/ SELECT`;
  await runAll(config, async () => {
    try {
      const result = await query(statement);
      let rows = 0;
      while ((await nextRow(result)) !== undefined) rows++;
      if (rows !== config.rows) throw new Error(`${rows} rows`);
    } catch (error) {
      outcome.failures++;
      const kind = error.core_err_code ?? error.client_err_code ?? String(error.message);
      outcome.kinds[kind] = (outcome.kinds[kind] ?? 0) + 1;
      if (error.client_err_code !== undefined) outcome.canceled++;
      let to = '';
      try {
        to = JSON.parse(error.ctx ?? '{}').last_dispatched_to ?? '';
      } catch {
        // a context that is not JSON names no node
      }
      if (!to) outcome.withoutNode++;
    }
  });
  await shutdown();
  return outcome;
}

async function httpClient(config) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: config.lanes });
  const auth = `Basic ${Buffer.from(`${config.credentials.username}:${config.credentials.password}`).toString('base64')}`;
  const payload = JSON.stringify({ statement: `/*tw:${JSON.stringify({ rows: config.rows })}*/ SELECT` });
  const outcome = { failures: 0, kinds: {} };
  const one = async () => {
    const document = await postQuery({ agent, port: config.httpPort, auth, payload });
    if (document.results?.length !== config.rows) throw new Error(`${document.results?.length} rows`);
  };
  await runAll(config, async () => {
    try {
      await one();
    } catch (error) {
      outcome.failures++;
      const kind = error.code ?? String(error.message);
      outcome.kinds[kind] = (outcome.kinds[kind] ?? 0) + 1;
    }
  });
  agent.destroy();
  return outcome;
}

async function runClient(name, config) {
  const outcome = name === 'module' ? await moduleClient(config) : await httpClient(config);
  process.stdout.write(`${JSON.stringify(outcome)}\n`);
}

function busyLoops(count) {
  return Array.from({ length: count }, () =>
    spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }),
  );
}

async function coordinate() {
  const queries = Number(argument('--queries', '3000'));
  const gap = argument('--gap', '4-6').split('-').map(Number);
  const idleCloseMs = Number(argument('--idle-close', '5'));
  const rows = Number(argument('--rows', '3'));
  const lanes = Number(argument('--lanes', '1'));
  const repeats = Number(argument('--repeats', '2'));
  const busyArgument = argument('--busy', '0');
  const busy = busyArgument === 'all' ? Math.max(0, os.availableParallelism() - 1) : Number(busyArgument);

  const cluster = await startTestCluster(['--nodes', '1']);
  const loops = busyLoops(busy);
  try {
    await cluster.control('setHttpBehaviour', { service: 'analytics', idleCloseMs });
    const { description } = cluster;
    const config = {
      queries,
      gap: gap.length === 2 ? gap : [gap[0], gap[0]],
      rows,
      lanes,
      connectionString: description.connectionString,
      credentials: { username: description.username, password: description.password },
      httpPort: description.nodes[0].services.analytics.plain,
    };
    console.log(
      `${queries} queries of ${rows} rows, ${lanes} at a time, ${config.gap.join('-')} ms apart; the server closes ` +
        `connections idle for ${idleCloseMs} ms; ${busy} busy loop(s) on ${os.availableParallelism()} cores`,
    );
    console.log('| repeat | client | failed | of which canceled | without a node | kinds |');
    console.log('|---|---|---|---|---|---|');
    for (let repeat = 1; repeat <= repeats; repeat++) {
      for (const name of ['module', 'http']) {
        const outcome = await child(script, name, config);
        const label = name === 'module' ? 'module' : 'node:http (keep-alive agent)';
        const canceled = outcome.canceled ?? '';
        const withoutNode = outcome.withoutNode ?? '';
        console.log(
          `| ${repeat} | ${label} | ${outcome.failures} | ${canceled} | ${withoutNode} | ${JSON.stringify(outcome.kinds)} |`,
        );
      }
    }
  } finally {
    for (const loop of loops) loop.kill('SIGKILL');
    await cluster.stop();
  }
}

await runBench(runClient, coordinate);
