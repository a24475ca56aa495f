// Queries on connections that the server closes once they are idle for a few milliseconds, so
// that its close often meets a query taking the pooled connection. A query whose connection closed
// before any of it was written goes on another connection; one already written fails with
// end_of_stream and names its node. None is ever told as a cancel, which nobody asked for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { useTestCluster } from './helpers/cluster.mjs';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();
const connection = new binding.Connection();
const cluster = useTestCluster(['--nodes', '1'], { connect: [connection] });

const statement = `/*tw:${JSON.stringify({ rows: 3 })}*/ SELECT`;

function nextRow(result) {
  return new Promise((resolve) => result.nextRow((...args) => resolve(args)));
}

// Runs the query to its end: null, or the error of the query or of its rows.
async function run() {
  const { started, error } = await new Promise((resolve) => {
    let started;
    started = connection.query({ statement }, (e) => resolve({ started, error: e }));
  });
  if (error) return error;
  const result = started.cppQueryResult;
  let rows = 0;
  for (;;) {
    const [row, rowError] = await nextRow(result);
    if (typeof row === 'string') {
      rows += 1;
      continue;
    }
    if (rowError) return rowError;
    assert.equal(rows, 3);
    return null;
  }
}

// The two races measured on the client before such queries moved: one after another with the
// close at 5 ms, 6 or 7 in 3,000 were told as canceled; 8 at once with the close at 2 ms, about
// 20 in 4,000.
const cases = [
  { name: 'one after another, the server closing idle connections at 5 ms', idleCloseMs: 5, queries: 3000, lanes: 1, gapMs: 5 },
  { name: '8 in flight, the server closing idle connections at 2 ms', idleCloseMs: 2, queries: 4000, lanes: 8, gapMs: 2 },
];

for (const c of cases) {
  test(`${c.name}: no query is told as canceled, and every failure names its node`, async (t) => {
    await cluster.control('setHttpBehaviour', { service: 'analytics', idleCloseMs: c.idleCloseMs });
    const failures = [];
    let next = 0;
    async function lane() {
      while (next < c.queries) {
        next += 1;
        const error = await run();
        if (error) failures.push(error);
        await sleep(c.gapMs);
      }
    }
    await Promise.all(Array.from({ length: c.lanes }, lane));
    t.diagnostic(`${failures.length} of ${c.queries} failed`);
    const canceled = failures.filter((e) => e.client_err_code !== undefined);
    assert.deepEqual(
      canceled.map((e) => `${e.client_err_code} (${e.code}) ${e.message_and_ctx}`),
      [],
      `${canceled.length} of ${c.queries} queries were told as canceled`,
    );
    for (const error of failures) {
      assert.equal(error.core_err_code, 'end_of_stream (1007)', error.message_and_ctx);
      assert.match(JSON.parse(error.ctx).last_dispatched_to ?? '', /^127\.0\.0\.1:\d+$/, error.message_and_ctx);
    }
  });
}

// Queries whose header the server holds back past their deadline: the timeout names the node the
// request went to, on connections opened for them (six at once on a new Connection, each the
// first request of its connection) as on a pooled one.
test('a timeout before the head names its node, on a new connection as on a pooled one', async () => {
  const fresh = new binding.Connection();
  assert.equal(fresh.connect(cluster.description.connectionString, cluster.credentials, null, null), null);
  try {
    const analytics = `127.0.0.1:${cluster.description.nodes[0].services.analytics.plain}`;
    const held = `/*tw:${JSON.stringify({ rows: 5, delayHeadersMs: 400 })}*/ SELECT 1`;
    // the query's error, or null once its rows have been read and its connection is back
    const ask = async (text, timeout) => {
      const { started, error } = await new Promise((resolve) => {
        let started;
        started = fresh.query({ statement: text, timeout }, (e) => resolve({ started, error: e }));
      });
      if (error) return error;
      for (;;) {
        const [row, rowError] = await nextRow(started.cppQueryResult);
        if (typeof row !== 'string') return rowError ?? null;
      }
    };
    const opened = await Promise.all(Array.from({ length: 6 }, () => ask(held, 60)));
    assert.equal(await ask(statement, 20000), null);
    const pooled = await ask(held, 60);
    for (const error of [...opened, pooled]) {
      assert.ok(error, 'the query did not time out');
      assert.equal(error.core_err_code, 'timeout', error.message_and_ctx);
      assert.equal(JSON.parse(error.ctx).last_dispatched_to, analytics, error.message_and_ctx);
    }
  } finally {
    await new Promise((resolve) => fresh.shutdown(resolve));
  }
});
