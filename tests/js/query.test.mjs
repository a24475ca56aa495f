// Queries through Connection and QueryResult against the test cluster: what the cluster receives,
// rows in order, metadata, errors, timeout, cancel, and the objects' lifetimes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine, runModuleScript } from './helpers/child.mjs';
import { loadModule, modulePath } from './helpers/module.mjs';

const binding = loadModule();
const connection = new binding.Connection();
const cluster = useTestCluster(['--nodes', '1'], { reset: false, connect: [connection] });
const { credentials } = cluster;

// Starts a query; resolves to { result, error } once its callback ran.
function query(options, on = connection) {
  return new Promise((resolve, reject) => {
    let started;
    const answer = on.query(options, (...args) => {
      if (args.length !== 1) reject(new Error(`query callback with ${args.length} arguments`));
      resolve({ started, result: started.cppQueryResult, error: args[0] });
    });
    started = answer;
  });
}

// The cluster's record of the connection that carried the Quellar request whose body holds the
// marker.
async function connectionOf(marker) {
  const { connections } = await cluster.control('stats');
  return connections.find((c) => (c.requests ?? []).some((r) => r.path === '/api/v1/request' && r.body.includes(marker)));
}

// Whether the cluster sees connection `id` closed within `ms`.
async function closedWithin(id, ms) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    const [record] = await cluster.control('listConnections', { id });
    if (!record.open) return true;
    await sleep(50);
  }
  return false;
}

function nextRow(result) {
  return new Promise((resolve) => result.nextRow((...args) => resolve(args)));
}

async function readAll(result) {
  const rows = [];
  for (;;) {
    const [row, error] = await nextRow(result);
    if (row === undefined && error === null) return rows;
    if (error !== null) throw error;
    rows.push(JSON.parse(row));
  }
}

// The Quellar requests the cluster received whose body holds the marker.
async function receivedRequests(marker) {
  const { connections } = await cluster.control('stats');
  return connections
    .flatMap((c) => c.requests ?? [])
    .filter((r) => r.path === '/api/v1/request' && r.body.includes(marker));
}

test('query options reach the cluster as the request says', async () => {
  const cases = [
    {
      options: {},
      body: { timeout: '80000ms' },
      absent: ['query_context', 'args', 'readonly', 'scan_consistency'],
      priority: false,
    },
    {
      options: {
        database_name: 'db',
        scope_name: 'sc',
        priority: 'no',
        positional_parameters: [1, '"x"', '{"a":[true]}'],
        named_parameters: { a: '2', $b: '"y"' },
        read_only: 0,
        scan_consistency: '1',
        raw: { extra: '{"k":1}', pretty: 'true' },
        timeout: 2500.9,
      },
      body: {
        query_context: 'default:`db`.`sc`',
        args: [1, 'x', { a: [true] }],
        $a: 2,
        $b: 'y',
        readonly: false,
        scan_consistency: 'request_plus',
        extra: { k: 1 },
        pretty: true,
        timeout: '7500ms',
      },
      absent: [],
      priority: true,
    },
    {
      options: {
        database_name: null,
        scope_name: 'sc',
        priority: null,
        read_only: null,
        scan_consistency: null,
        positional_parameters: null,
        named_parameters: null,
      },
      body: { readonly: false, scan_consistency: 'not_bounded', timeout: '80000ms', query_context: 'default:``.`sc`' },
      absent: ['args'],
      priority: false,
    },
    {
      options: { scan_consistency: binding.quellar_query_scan_consistency.request_plus, read_only: 'yes' },
      body: { scan_consistency: 'request_plus', readonly: true },
      absent: [],
      priority: false,
    },
  ];
  // A timeout of null is one of 0 ms: the query times out before it is sent.
  const { error: late } = await query({ statement: "SELECT 'options-null-timeout'", timeout: null });
  assert.deepEqual({ core_err_code: late.core_err_code, code: late.code }, { core_err_code: 'timeout', code: 3 });
  assert.deepEqual(await receivedRequests('options-null-timeout'), []);
  for (const [index, { options, body, absent, priority }] of cases.entries()) {
    const marker = `options-case-${index}`;
    const statement = `SELECT '${marker}'`;
    const { error } = await query({ statement, ...options });
    assert.equal(error, null, marker);
    const requests = await receivedRequests(marker);
    assert.equal(requests.length, 1, marker);
    const [request] = requests;
    const sent = JSON.parse(request.body);
    assert.equal(sent.statement, statement);
    assert.equal(typeof sent.client_context_id, 'string');
    for (const [key, value] of Object.entries(body)) assert.deepEqual(sent[key], value, `${marker} ${key}`);
    for (const key of absent) assert.equal(key in sent, false, `${marker} ${key}`);
    assert.equal(request.headers['analytics-priority'], priority ? '-1' : undefined, marker);
    const basic = Buffer.from(request.headers.authorization.replace(/^Basic /, ''), 'base64').toString();
    assert.equal(basic, `${credentials.username}:${credentials.password}`);
  }
});

test('rows come in order, then the end, and the metadata', async () => {
  const warnings = [{ code: 7, msg: 'careful' }];
  const { started, result, error } = await query({
    statement: `/*tw:${JSON.stringify({ rows: [{ a: 1 }, { b: [2, 3] }, 'text'], warnings })}*/ SELECT`,
  });
  assert.deepEqual(Object.keys(started), ['cppQueryErr', 'cppQueryResult']);
  assert.equal(started.cppQueryErr, null);
  assert.ok(result instanceof binding.QueryResult);
  assert.equal(error, null);
  assert.equal(result.metadata(), null);
  assert.deepEqual(await readAll(result), [{ a: 1 }, { b: [2, 3] }, 'text']);
  // After the end every further read answers the end again.
  assert.deepEqual(await nextRow(result), [undefined, null]);
  const metadata = result.metadata();
  assert.deepEqual(Object.keys(metadata), ['request_id', 'warnings', 'metrics']);
  assert.match(metadata.request_id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(metadata.warnings, [{ code: 7, message: 'careful' }]);
  assert.deepEqual(Object.keys(metadata.metrics), [
    'elapsed_time',
    'execution_time',
    'result_count',
    'result_size',
    'processed_objects',
  ]);
  assert.equal(metadata.metrics.result_count, 3);
  assert.equal(metadata.metrics.processed_objects, 3);
  assert.ok(Number.isInteger(metadata.metrics.elapsed_time));
});

test('failures reach the query callback as Error objects', async () => {
  const cases = [
    {
      statement: `/*tw:{"error":{"status":400,"code":24045,"msg":"Cannot find dataset"}}*/ SELECT`,
      expected: { core_err_code: 'query_error', code: 4 },
      properties: { code: 24045, server_message: 'Cannot find dataset' },
    },
    {
      statement: `/*tw:{"delayHeadersMs":20000}*/ SELECT`,
      timeout: 300,
      expected: { core_err_code: 'timeout', code: 3 },
    },
  ];
  for (const { statement, timeout, expected, properties } of cases) {
    const { started, error } = await query({ statement, timeout });
    assert.equal(started.cppQueryErr, null);
    assert.ok(error instanceof Error, statement);
    // "message" replaces the Error's own, which stays non-enumerable.
    assert.ok(Object.hasOwn(error, 'message'));
    const keys = ['core_err_code', 'code', 'ctx', 'message_and_ctx'];
    if (properties) keys.push('query_error_properties');
    assert.deepEqual(Object.keys(error), keys, statement);
    assert.deepEqual({ core_err_code: error.core_err_code, code: error.code }, expected);
    assert.equal(typeof error.message, 'string');
    assert.equal(typeof JSON.parse(error.ctx), 'object');
    assert.ok(error.message_and_ctx.startsWith(error.message));
    assert.deepEqual(error.query_error_properties, properties);
  }
});

test('a query that cannot start answers the error at once and through its callback', async () => {
  const { started, result, error } = await query({ statement: 'SELECT 1', positional_parameters: [null] });
  assert.equal(result, null);
  assert.ok(started.cppQueryErr instanceof Error);
  assert.deepEqual(
    { client_err_code: started.cppQueryErr.client_err_code, code: started.cppQueryErr.code },
    { client_err_code: 'invalid_argument', code: 2 },
  );
  assert.equal(error.code, 2);
  assert.equal(error.message, started.cppQueryErr.message);
});

test('cancel while the query waits for its response, and on its rows', async () => {
  let answered = false;
  const waiting = new Promise((resolve) => {
    const started = connection.query({ statement: `/*tw:{"delayHeadersMs":20000}*/ SELECT` }, (error) => {
      answered = true;
      resolve(error);
    });
    assert.equal(started.cppQueryResult.cancel(), true);
    assert.equal(answered, false);
  });
  const error = await waiting;
  assert.deepEqual({ client_err_code: error.client_err_code, code: error.code }, { client_err_code: 'canceled', code: 1 });

  const { result } = await query({ statement: `/*tw:{"rows":100000}*/ SELECT` });
  assert.deepEqual(JSON.parse((await nextRow(result))[0]), { i: 0 });
  assert.equal(result.cancel(), true);
  // Rows already taken in may still come; then the stream answers the cancel.
  let outcome;
  do outcome = await nextRow(result);
  while (typeof outcome[0] === 'string');
  assert.equal(outcome[0], null);
  assert.equal(outcome[1].code, 1);
  assert.equal(outcome[1].client_err_code, 'canceled');
});

// The program may be busy while the reply comes: the query has then completed on the I/O thread
// and its answer waits for this thread. A cancel that answered true before the callback still holds.
test('a cancel before the callback holds however long the program was busy, whatever the reply', async () => {
  const busy = (ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end);
  };
  // A result of 50 rows comes whole with its head; one of 100,000 rows has begun to stream when
  // the head comes, and its stream must stop with the cancel, its connection closed rather than
  // kept for rows nobody reads.
  const replies = [
    { name: 'a result', statement: '/*tw:{"rows":50}*/ SELECT' },
    { name: "a server's error", statement: '/*tw:{"error":{"status":400,"code":24045,"msg":"Cannot find dataset"}}*/ SELECT' },
    { name: 'a result whose stream had begun', statement: '/*tw:{"rows":100000,"rowPadding":100}*/ SELECT', begun: true },
  ];
  for (const reply of replies) {
    for (const work of [0, 20, 100]) {
      const what = `${reply.name} after ${work} ms of work`;
      const marker = `cancel-before-callback-${reply.begun ? 'begun' : 'whole'}-${work}`;
      let started;
      const answered = new Promise((resolve) => {
        started = connection.query({ statement: `${reply.statement} '${marker}'` }, resolve);
      });
      busy(work);
      assert.equal(started.cppQueryResult.cancel(), true, what);
      const error = await answered;
      assert.ok(error instanceof Error, what);
      assert.deepEqual(
        { client_err_code: error.client_err_code, code: error.code, message: error.message },
        { client_err_code: 'canceled', code: 1, message: 'The query operation was canceled by the caller.' },
        what,
      );
      assert.throws(() => started.cppQueryResult.nextRow(() => {}), {
        message: 'QueryResult has no result: its query has not succeeded',
      });
      if (reply.begun) {
        const carried = await connectionOf(marker);
        // a cancel at once may stop the request before it is written
        if (work > 0) assert.ok(carried, `${what}: no connection carried the request`);
        if (carried) assert.ok(await closedWithin(carried.id, 5000), `${what}: connection ${carried.id} still open`);
      }
    }
  }
  // what the canceled streams held has been given back: the connection answers as before
  const { result, error } = await query({ statement: '/*tw:{"rows":50}*/ SELECT' });
  assert.equal(error, null);
  assert.equal((await readAll(result)).length, 50);
});

// A connection of its own, so that the pool holds only the connections of the queries made here.
async function withOwnConnection(body) {
  const own = new binding.Connection();
  assert.equal(own.connect(cluster.description.connectionString, credentials, null, null), null);
  try {
    return await body(own);
  } finally {
    await new Promise((resolve) => own.shutdown(resolve));
  }
}

// The cluster's records of the connections that carried the Quellar requests holding `prefix`,
// each with the markers that follow it in the statements it carried.
async function carriersOf(prefix) {
  const { connections } = await cluster.control('stats');
  const pattern = new RegExp(`${prefix}-(\\d+)`);
  return connections
    .map((c) => ({
      ...c,
      carried: (c.requests ?? [])
        .filter((r) => r.path === '/api/v1/request')
        .map((r) => pattern.exec(r.body)?.[1])
        .filter((m) => m !== undefined),
    }))
    .filter((c) => c.carried.length > 0);
}

const openDescriptors = () => fs.readdirSync('/proc/self/fd').length;

// A body's last chunk may come after its document: a result read to its end waits for it, so that
// its connection goes back to the pool, but no longer than a pooled connection is kept idle (1 s).
test('a result read to its end gives its connection to the next query, also when the body ends after the rows', async () => {
  // One after another, each read whole, the next asked for at once: the body's last chunk may not
  // have come when the next query starts, so at most two connections take turns.
  await withOwnConnection(async (own) => {
    for (let i = 0; i < 200; i++) {
      const { error, result } = await query({ statement: `/*tw:{"rows":5}*/ SELECT 'one-after-another-${i}'` }, own);
      assert.equal(error, null);
      assert.equal((await readAll(result)).length, 5);
    }
    const carriers = await carriersOf('one-after-another');
    assert.equal(carriers.flatMap((c) => c.carried).length, 200);
    assert.ok(carriers.length <= 2, `200 results took ${carriers.length} connections`);
  });
  // The last chunk 600 ms after the document: inside the wait's bound of 1 s from the document's
  // end with 400 ms to spare for a slow server, past a bound of a few hundred ms, which would close
  // the connection first. The next query 1100 ms after the rows were read (which is after the
  // document's end): 500 ms after the last chunk has come and the connection has gone back to the
  // pool, and 500 ms before that pooled connection's own idle timeout of 1 s would close it, so
  // it carries that query.
  for (const rows of [5, 2000]) {
    await withOwnConnection(async (own) => {
      const prefix = `late-end-${rows}`;
      for (let i = 0; i < 4; i++) {
        const { error, result } = await query({ statement: `/*tw:{"rows":${rows},"delayEndMs":600}*/ SELECT '${prefix}-${i}'` }, own);
        assert.equal(error, null);
        assert.equal((await readAll(result)).length, rows);
        assert.equal(result.metadata().metrics.result_count, rows);
        await sleep(1100);
      }
      const carriers = await carriersOf(prefix);
      assert.deepEqual(
        carriers.map((c) => c.carried),
        [['0', '1', '2', '3']],
        `${rows} rows: the results whose body ended 600 ms late did not ride one connection`,
      );
    });
  }
});

test('a body whose last chunk is held back costs its connection for a moment, not until the deadline', async () => {
  // Read to their end one after another; each body's last chunk would come 10 s later, inside the
  // query's deadline: each connection is closed about 1 s after its rows, so neither the
  // connections nor this process's descriptors grow with the number of results.
  await withOwnConnection(async (own) => {
    const warm = await query({ statement: 'SELECT 1' }, own);
    await readAll(warm.result);
    const before = openDescriptors();
    for (const count of [200, 1000]) {
      const prefix = `held-end-${count}`;
      for (let i = 0; i < count; i++) {
        const { error, result } = await query({ statement: `/*tw:{"rows":5,"delayEndMs":10000}*/ SELECT '${prefix}-${i}'` }, own);
        assert.equal(error, null);
        assert.equal((await readAll(result)).length, 5);
      }
      // the bound of 1 s, with a margin that a slow machine keeps
      let open = [];
      for (const end = Date.now() + 6000; Date.now() < end; await sleep(100)) {
        open = (await carriersOf(prefix)).filter((c) => c.open);
        if (open.length === 0) break;
      }
      assert.deepEqual(open.map((c) => ({ id: c.id, openedAtMs: c.openedAtMs, carried: c.carried })), [], `${count} results`);
      const after = openDescriptors();
      assert.ok(after <= before + 4, `${count} results: ${before} descriptors open before, ${after} after`);
    }
  });
  // A body whose last chunk would come after the query's deadline as well: its rows and end stand,
  // and the connection is closed by the first of the two bounds. A timeout of 1.5 s leaves it to
  // the idle bound, 1 s after the document. One of 300 ms closes it at the deadline: the cluster
  // sees it closed within 800 ms of the query's start, 500 ms after the deadline, while the idle
  // bound, counted from the document's end, which comes after the start, would close it only
  // after 1 s.
  const pastDeadline = [
    { marker: 'body-end-past-deadline', timeout: 1500, closedWithinMs: 4000, bound: 'the idle bound' },
    { marker: 'body-end-past-short-deadline', timeout: 300, closedWithinMs: 800, bound: 'the deadline' },
  ];
  for (const { marker, timeout, closedWithinMs, bound } of pastDeadline) {
    const started = Date.now();
    const { error, result } = await query({ statement: `/*tw:{"rows":50,"delayEndMs":8000}*/ SELECT '${marker}'`, timeout });
    assert.equal(error, null, marker);
    assert.equal((await readAll(result)).length, 50, marker);
    assert.deepEqual(await nextRow(result), [undefined, null], marker);
    const carried = await connectionOf(marker);
    const left = started + closedWithinMs - Date.now();
    assert.ok(await closedWithin(carried.id, left), `${marker}: the connection was not closed at ${bound}`);
    assert.deepEqual(await nextRow(result), [undefined, null], `${marker}: after the close`);
    assert.equal(result.metadata().metrics.result_count, 50, `${marker}: after the close`);
  }
});

test('query and nextRow throw for callbacks that are not functions and on objects without a query', async () => {
  for (const callback of [undefined, 1, {}]) {
    assert.throws(() => connection.query({ statement: 'SELECT 1' }, callback), Error);
  }
  assert.throws(() => connection.query(undefined, () => {}), TypeError);
  assert.throws(() => new binding.Connection().query({ statement: 'SELECT 1' }, () => {}), {
    message: 'Connection is not connected',
  });
  const { result } = await query({ statement: 'SELECT 1' });
  assert.throws(() => result.nextRow(null), Error);
  assert.deepEqual(await readAll(result), [{ $1: 1 }]);
});

test('shutdown with queries in flight answers every callback once', async () => {
  const other = new binding.Connection();
  assert.equal(other.connect(cluster.description.connectionString, credentials, null, null), null);
  const { result } = await query({ statement: `/*tw:{"rows":100000}*/ SELECT` }, other);
  assert.equal(typeof (await nextRow(result))[0], 'string');
  const waiting = query({ statement: `/*tw:{"delayHeadersMs":20000}*/ SELECT` }, other);
  await new Promise((resolve) => other.shutdown(resolve));
  const { error } = await waiting;
  assert.ok(error instanceof Error);
  let outcome;
  do outcome = await nextRow(result);
  while (typeof outcome[0] === 'string');
  assert.ok(outcome[1] === null || outcome[1] instanceof Error);
});

// A connection shut down after its connect, and one whose connect found no host (shut down or
// not): each answers queries as a closed cluster does.
const closedConnections = [
  { name: 'shut down', connectionString: () => cluster.description.connectionString, connected: true, shutdown: true },
  { name: 'whose connect found no host, shut down', connectionString: () => 'tarnwick://', connected: false, shutdown: true },
  { name: 'whose connect found no host', connectionString: () => 'tarnwick://', connected: false, shutdown: false },
];

for (const c of closedConnections) test(`queries on a connection ${c.name} are refused at once and keep no memory`, async (t) => {
  // In a process of its own, whose resident set is its own: each query is refused inside the call,
  // and nothing of it waits on the connection's I/O context, which has stopped for good.
  const script = `
    const fs = require('node:fs');
    const rssKib = () => Number(/VmRSS:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
    const settled = async () => {
      for (let i = 0; i < 5; i++) {
        globalThis.gc();
        await new Promise((r) => setImmediate(r));
      }
      return rssKib();
    };
    const c = new binding.Connection();
    const connected = c.connect(${JSON.stringify(c.connectionString())}, ${JSON.stringify(credentials)}, null, null) === null;
    if (connected !== ${c.connected}) throw new Error('connect answered ' + connected);
    const outcomes = new Set();
    // one at a time, as a program that goes on asking after the shutdown would
    const refused = async (count) => {
      for (let i = 0; i < count; i++) {
        await new Promise((resolve) => {
          let calls = 0;
          const started = c.query({ statement: 'SELECT 1' }, (error) => {
            calls += 1;
            setImmediate(() => {
              outcomes.add(JSON.stringify([started.cppQueryErr?.client_err_code, started.cppQueryResult, error?.client_err_code, error?.code, calls]));
              resolve();
            });
          });
        });
      }
    };
    (async () => {
      if (${c.shutdown}) await new Promise((r) => c.shutdown(r));
      await refused(1000);
      const before = await settled();
      await refused(30000);
      const growthMib = ((await settled()) - before) / 1024;
      console.log(JSON.stringify({ outcomes: [...outcomes], growthMib }));
    })();
  `;
  const result = await runModuleScript(script, { nodeArgs: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  const { outcomes, growthMib } = lastJsonLine(result.stdout);
  t.diagnostic(`30000 refused queries: the resident set grew by ${growthMib.toFixed(1)} MiB`);
  assert.deepEqual(outcomes, [JSON.stringify(['cluster_closed', null, 'cluster_closed', 3, 1])]);
  // A sanitizer keeps freed memory back on purpose: there only the answers are checked. Each query
  // that left its deadline and close hook on the stopped context kept some 3 KB (about 90 MiB).
  if (!process.env.TWPP_SANITIZER) assert.ok(growthMib < 20, `the resident set grew by ${growthMib} MiB`);
});

test('a million rows read one at a time keep the resident memory bounded', async (t) => {
  // an instrumented build reads rows some ten times slower: fewer of them stay within the deadline
  const total = process.env.TWPP_SANITIZER ? 100000 : 1000000;
  // In a process of its own that collects its garbage before each sample: the figure is what the
  // module holds, not the row strings the engine has yet to collect, which a loaded machine lets
  // pile up for longer. The reader stops for 8 s after the first row, so that the cluster, which
  // writes about as fast as rows are read, could send most of the body meanwhile if nothing
  // paused the read.
  const script = `
    const fs = require('node:fs');
    const rss = () => Number(/VmRSS:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
    const collected = () => {
      globalThis.gc();
      return rss();
    };
    const c = new binding.Connection();
    const refused = c.connect(${JSON.stringify(cluster.description.connectionString)}, ${JSON.stringify(credentials)}, null, null);
    if (refused !== null) throw new Error(String(refused));
    const nextRow = (result) => new Promise((resolve) => result.nextRow((...args) => resolve(args)));
    const statement = '/*tw:{"rows":${total},"rowPadding":200,"regular":true}*/ SELECT';
    (async () => {
      const result = await new Promise((resolve, reject) => {
        // a loaded machine's cluster writes slowly: the deadline is no part of what is measured
        const started = c.query({ statement, timeout: 240000 }, (error) => (error ? reject(error) : resolve(started.cppQueryResult)));
      });
      const baseline = collected();
      let peak = baseline;
      let count = 0;
      for (;;) {
        const [row, error] = await nextRow(result);
        if (error !== null) throw error;
        if (row === undefined) break;
        if (count === 0) {
          for (const end = Date.now() + 8000; Date.now() < end; ) {
            await new Promise((r) => setTimeout(r, 500));
            peak = Math.max(peak, collected());
          }
        }
        if (count % 10000 === 0) peak = Math.max(peak, collected());
        count++;
      }
      c.shutdown(() => console.log(JSON.stringify({ count, growth: peak - baseline })));
    })();
  `;
  const outcome = await runModuleScript(script, { nodeArgs: ['--expose-gc'], timeoutMs: 300000 });
  assert.equal(outcome.status, 0, outcome.stderr);
  const { count, growth } = lastJsonLine(outcome.stdout);
  assert.equal(count, total);
  t.diagnostic(`resident memory grew by ${growth} bytes`);
  // A sanitizer's allocator holds freed memory back, so the figure means nothing there.
  if (process.env.TWPP_SANITIZER) return;
  // The body is about 215 MB; a reader that held it would grow by that much.
  assert.ok(growth < 96 * 1024 * 1024, `resident memory grew by ${growth} bytes`);
});

// Live Quellar connections of the cluster, read from a child through the control interface.
function liveAnalyticsSnippet() {
  return `
    const control = ${JSON.stringify(cluster.description.control)};
    const liveAnalytics = async () => {
      const res = await fetch(control + '/control/stats', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
      return (await res.json()).liveConnections.reduce((n, c) => n + (c.analytics ?? 0), 0);
    };
    const poll = async (predicate) => {
      for (let i = 0; i < 600; i++) {
        if (predicate(await liveAnalytics())) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;
    };
    // The count once it has held for 1.5 s, past the 1 s after which a pool closes an idle
    // connection: the parent's pooled connections, idle while it waits for this child, are gone
    // by then.
    const settledAnalytics = async () => {
      let last = await liveAnalytics();
      for (let i = 0, same = 0; i < 600 && same < 15; i++) {
        await new Promise((r) => setTimeout(r, 100));
        const n = await liveAnalytics();
        same = n === last ? same + 1 : 0;
        last = n;
      }
      return last;
    };
  `;
}

test('QueryResults and Connections abandoned mid-stream are collected and free their streams', async () => {
  const script = `
    ${liveAnalyticsSnippet()}
    const connectionString = ${JSON.stringify(cluster.description.connectionString)};
    const credentials = ${JSON.stringify(credentials)};
    // Outside the async function, whose suspended frame would keep the objects reachable.
    const startStreams = (connection, count) => Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
      const started = connection.query({ statement: '/*tw:{"rows":1000000,"rowPadding":100}*/ SELECT' }, (error) => {
        if (error) return reject(error);
        started.cppQueryResult.nextRow((row, e) => (e ? reject(e) : resolve(started.cppQueryResult)));
      });
    })));
    const kept = new binding.Connection();
    let dropped = new binding.Connection();
    for (const c of [kept, dropped]) if (c.connect(connectionString, credentials, null, null) !== null) throw new Error('connect');
    let held = [];
    const startAll = async () => {
      held = [...(await startStreams(kept, 2)), ...(await startStreams(dropped, 2))];
    };
    (async () => {
      // earlier tests of this file may still hold pooled connections to the same cluster
      const base = await settledAnalytics();
      await startAll();
      const streaming = await poll((n) => n >= base + 4);
      held = [];
      dropped = null;
      const freed = async () => {
        for (let round = 0; round < 600; round++) {
          globalThis.gc();
          await new Promise((r) => setTimeout(r, 100));
          if ((await liveAnalytics()) <= base) return true;
        }
        return false;
      };
      const collected = await freed();
      console.log(JSON.stringify({ streaming, collected }));
      kept.shutdown(() => {});
    })();
  `;
  const result = await runModuleScript(script, { nodeArgs: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(lastJsonLine(result.stdout), { streaming: true, collected: true });
});

test('workers that end while a query streams do not crash or hold the process', async () => {
  const script = `
    const { Worker } = require('node:worker_threads');
    const workerBody = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const binding = require(workerData.modulePath);
      const c = new binding.Connection();
      c.connect(workerData.connectionString, workerData.credentials, null, null);
      const started = c.query({ statement: '/*tw:{"rows":1000000}*/ SELECT' }, (error) => {
        if (error) throw error;
        started.cppQueryResult.nextRow((row) => {
          parentPort.postMessage(JSON.parse(row));
          if (workerData.end === 'exit') process.exit(0);
          if (workerData.end === 'read on') started.cppQueryResult.nextRow(() => {});
        });
      });
    \`;
    const ends = ['exit', 'terminate', 'read on', 'exit', 'terminate', 'read on'];
    Promise.all(ends.map((end) => new Promise((resolve, reject) => {
      const worker = new Worker(workerBody, { eval: true, workerData: { modulePath: ${JSON.stringify(modulePath)}, end,
        connectionString: ${JSON.stringify(cluster.description.connectionString)}, credentials: ${JSON.stringify(credentials)} } });
      let message;
      worker.on('message', (m) => { message = m; if (end !== 'exit') worker.terminate(); });
      worker.on('error', reject);
      worker.on('exit', (code) => resolve({ end, message, code }));
    }))).then((outcomes) => console.log(JSON.stringify(outcomes)));
  `;
  const result = await runModuleScript(script);
  assert.equal(result.status, 0, result.stderr);
  const outcomes = lastJsonLine(result.stdout);
  assert.equal(outcomes.length, 6);
  for (const { end, message, code } of outcomes) {
    assert.deepEqual(message, { i: 0 }, end);
    // A worker with nothing left to wait for may end on its own before the terminate reaches it.
    assert.ok(end === 'exit' ? code === 0 : code === 0 || code === 1, `${end}: ${code}`);
  }
});

test("the debug log names a failed query by its client context id, and a body's end that was waited for", async () => {
  // A body's end that follows its document at once (the cluster writes the last chunk right after
  // it) is no news; one held back, here 300 ms, well past the 100 ms from which the log tells of
  // it, is told with the time it took. Each case's queries are found by the client context id the
  // log gives each statement.
  const ends = [
    { marker: 'debug-end-at-once', directive: { rows: 5 }, queries: 10, told: false },
    { marker: 'debug-end-held-back', directive: { rows: 5, delayEndMs: 300 }, queries: 1, told: true },
  ];
  const script = `
    const c = new binding.Connection();
    c.connect(${JSON.stringify(cluster.description.connectionString)}, ${JSON.stringify(credentials)}, null, null);
    const query = (statement) => new Promise((resolve) => {
      const started = c.query({ statement }, (error) => {
        if (error) return resolve({ code: error.code });
        let rows = 0;
        const next = () => started.cppQueryResult.nextRow((row, e) => {
          if (e) return resolve({ code: e.code });
          if (row === undefined) return resolve({ rows });
          rows += 1;
          next();
        });
        next();
      });
    });
    (async () => {
      const failed = await query('/*tw:{"error":{"status":400,"code":24045,"msg":"nope"}}*/ SELECT');
      const read = [];
      for (const { marker, directive, queries } of ${JSON.stringify(ends)}) {
        for (let i = 0; i < queries; i++) read.push(await query('/*tw:' + JSON.stringify(directive) + '*/ SELECT ' + JSON.stringify(marker)));
      }
      // the held-back end comes 300 ms after the rows, inside the idle bound of 1 s
      await new Promise((resolve) => setTimeout(resolve, 700));
      console.log(JSON.stringify({ code: failed.code, read }));
      c.shutdown(() => {});
    })();
  `;
  const result = await runModuleScript(script, { env: { TWPPLOGLEVEL: 'debug' } });
  assert.equal(result.status, 0, result.stderr);
  const { code, read } = lastJsonLine(result.stdout);
  assert.equal(code, 4);
  assert.deepEqual(read, Array(ends.reduce((sum, e) => sum + e.queries, 0)).fill({ rows: 5 }));
  assert.match(result.stderr, /ZARLO: quellar query error\. ec=4, message=.*, client_context_id=[0-9a-f-]{36}\./);
  const lines = result.stderr.split('\n');
  for (const { marker, queries, told } of ends) {
    const ids = lines
      .filter((line) => line.includes('QUERY REQUEST: ') && line.includes(marker))
      .map((line) => /client_context_id=([0-9a-f-]{36})/.exec(line)[1]);
    assert.equal(ids.length, queries, marker);
    const tails = lines.filter((line) => line.includes("Row stream's body") && ids.some((id) => line.includes(id)));
    if (told) {
      assert.equal(tails.length, 1, `${marker}: ${tails.join('\n')}`);
      assert.match(tails[0], /Row stream's body ended \d+ ms after its document; its connection goes back to the pool/);
    } else {
      assert.deepEqual(tails, [], marker);
    }
  }
});

test('an exception thrown by a callback is an uncaught exception of the process', async () => {
  const calls = {
    query: `c.query({ statement: 'SELECT 1' }, boom)`,
    nextRow: `const s = c.query({ statement: 'SELECT 1' }, () => s.cppQueryResult.nextRow(boom))`,
    openBucket: `c.openBucket('default', boom)`,
    shutdown: `c.shutdown(boom)`,
  };
  const outcomes = await Promise.all(
    Object.entries(calls).flatMap(([name, call]) =>
      [true, false].map(async (handled) => {
        const script = `
          const c = new binding.Connection();
          c.connect(${JSON.stringify(cluster.description.connectionString)}, ${JSON.stringify(credentials)}, null, null);
          const boom = () => { throw new Error('thrown by the ${name} callback'); };
          if (${handled}) {
            process.on('uncaughtException', (e) => {
              console.log(JSON.stringify({ caught: e.message }));
              if (${JSON.stringify(name)} !== 'shutdown') c.shutdown(() => {});
            });
          }
          ${call};
        `;
        return { name, handled, ...(await runModuleScript(script)) };
      }),
    ),
  );
  for (const { name, handled, status, stdout, stderr } of outcomes) {
    const label = `${name}, ${handled ? 'with' : 'without'} a handler: ${stderr}`;
    assert.doesNotMatch(stderr, /DEP0168/, label);
    if (handled) {
      assert.equal(status, 0, label);
      assert.deepEqual(lastJsonLine(stdout), { caught: `thrown by the ${name} callback` }, label);
    } else {
      assert.notEqual(status, 0, label);
      assert.match(stderr, new RegExp(`thrown by the ${name} callback`), label);
    }
  }
});
