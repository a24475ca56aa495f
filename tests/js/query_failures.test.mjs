// What a JavaScript caller is told when a query goes badly: one table of server behaviours (a
// failure after the rows, a status after them longer than any real one or holding control
// characters, connections closed before the head and among the rows, a deadline while rows
// stream, trailer fields past their bound, replies that are not HTTP or are malformed HTTP, error
// pages that are not JSON) and what query and nextRow answer for each; a cancel and a shutdown
// among the rows, which say which it was and after how many rows; metadata() of a trailer it
// cannot read; options that are refused before anything is sent; TLS failures that name themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from './helpers/cluster.mjs';
import { runModuleScript } from './helpers/child.mjs';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();
const connection = new binding.Connection();
const cluster = useTestCluster(['--nodes', '1'], { reset: false, connect: [connection] });
const { credentials } = cluster;

function nextRow(result) {
  return new Promise((resolve) => result.nextRow((...args) => resolve(args)));
}

// Runs a query to its end; answers what the caller saw: the query's error, or the rows and how
// the rows ended (the end, or an error), and the metadata after them.
async function observe(options, on = connection) {
  const { started, error } = await new Promise((resolve) => {
    let started;
    started = on.query(options, (e) => resolve({ started, error: e }));
  });
  if (error) return { stage: 'query', error };
  const result = started.cppQueryResult;
  let rows = 0;
  for (;;) {
    const [row, rowError] = await nextRow(result);
    if (typeof row === 'string') {
      rows += 1;
      continue;
    }
    if (rowError === null) return { stage: 'end', rows, metadata: result.metadata() };
    assert.equal(row, null);
    return { stage: 'rows', rows, error: rowError, metadata: result.metadata() };
  }
}

const directed = (directive) => `/*tw:${JSON.stringify(directive)}*/ SELECT`;
const html = `<html><head><title>500 Internal Server Error</title></head><body>${'x'.repeat(400)}</body></html>`;
// A response head, and the first chunk of a body that opens the rows and gives `rows` of them, each
// with the comma after it, then `rest` (the start of a row); firstChunk gives one row.
const chunkedHead = 'HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n';
function rowsChunk(rows, rest = '') {
  const text = `{"requestID":"r","signature":{"*":"*"},"results":[${rows.map((row) => `${JSON.stringify(row)},`).join('')}${rest}`;
  return `${Buffer.byteLength(text).toString(16)}\r\n${text}\r\n`;
}
const firstChunk = rowsChunk([{ i: 0 }]);

test('server behaviours and what the caller sees', async (t) => {
  const behaviours = [
    {
      name: 'rows, then errors after them and a fatal status',
      options: { statement: directed({ rows: 3, trailerErrors: [{ code: 25000, msg: 'Internal error' }] }) },
      stage: 'rows',
      rows: 3,
      error: { core_err_code: 'query_error', code: 4 },
      properties: { code: 25000, server_message: 'Internal error' },
      ctx: { rows_delivered: 3, http_status: '200' },
      node: true,
      metadata: true,
    },
    {
      name: 'rows, then a status other than success',
      options: { statement: directed({ rows: 2, resultStatus: 'stopped' }) },
      stage: 'rows',
      rows: 2,
      error: { core_err_code: 'generic_quellar_error', code: 1 },
      ctx: { rows_delivered: 2, status: 'stopped' },
      metadata: true,
    },
    {
      name: 'rows, then a status longer than any real one: quoted by its start and size',
      options: { statement: directed({ rows: 1, resultStatus: 's'.repeat(5000) }) },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'generic_quellar_error', code: 1 },
      message: /^The query ended with status "s{64}… \(5000 bytes\)" after 1 rows/,
      ctx: { rows_delivered: 1, status: `${'s'.repeat(64)}… (5000 bytes)` },
      metadata: true,
    },
    {
      name: 'rows, then a status that would move and colour a terminal: quoted with its control characters escaped',
      options: { statement: directed({ rows: 1, resultStatus: 'x\n\u001b[31mFAKE\u0000\r\ty' }) },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'generic_quellar_error', code: 1 },
      message: /^The query ended with status "x\\n\\x1b\[31mFAKE\\x00\\r\\ty" after 1 rows/,
      ctx: { rows_delivered: 1, status: String.raw`x\n\x1b[31mFAKE\x00\r\ty` },
      metadata: true,
    },
    {
      name: "rows, then the service's own 401 after them",
      options: { statement: directed({ status: 401, rows: 2, trailerErrors: [{ code: 20000, msg: 'Unauthorized user' }] }) },
      stage: 'rows',
      rows: 2,
      error: { core_err_code: 'invalid_credential', code: 2 },
      message: /^The query failed after 2 rows had been delivered\. client_context_id=/,
      ctx: { rows_delivered: 2, http_status: '401' },
      node: true,
      metadata: true,
    },
    {
      name: 'rows and warnings, success',
      options: { statement: directed({ rows: 2, warnings: [{ code: 5, msg: 'w' }] }) },
      stage: 'end',
      rows: 2,
      metadata: true,
    },
    {
      name: 'connection closed before the response head',
      rule: { close: true },
      options: { statement: 'SELECT 1' },
      stage: 'query',
      error: { core_err_code: 'end_of_stream (1007)', code: 1007 },
      ctx: { retry_attempts: 0 },
      node: true,
    },
    {
      name: 'connection closed among the rows',
      options: { statement: directed({ rows: 50, closeAfterRows: 4 }) },
      stage: 'rows',
      rows: 4,
      error: { core_err_code: 'end_of_stream (1007)', code: 1007 },
      ctx: { rows_delivered: 4 },
      node: true,
      metadata: false,
    },
    {
      name: 'deadline passes while rows stream',
      options: { statement: directed({ rows: 5, delayRowsMs: 20000 }), timeout: 1500 },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'timeout', code: 3 },
      // a timeout has no words of its own, among the rows as before them
      message: /^$/,
      ctx: { rows_delivered: 1 },
      metadata: false,
    },
    {
      name: 'trailer fields past their bound after a body cut short',
      rule: { trailerBytes: 4 * 65536, body: '{"requestID":"r","signature":{"*":"*"},"results":[{"i":0},' },
      options: { statement: 'SELECT 1' },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'protocol_error (1004)', code: 1004 },
      ctx: { rows_delivered: 1 },
      node: true,
      metadata: false,
    },
    // a port that answers with bytes the HTTP parser refuses: the node's fault, never a cancel
    ...[
      ['a reply that is not HTTP at all', 'TWNP/2 ready for frames\r\n'],
      ['a status line that is malformed', 'HTTP/1.1 2O0 OK\r\ncontent-length: 2\r\n\r\n{}'],
      ['a header line without its colon', 'HTTP/1.1 200 OK\r\nx-note of the node\r\ncontent-length: 2\r\n\r\n{}'],
    ].map(([name, raw]) => ({
      name,
      rule: { raw },
      options: { statement: 'SELECT 1' },
      stage: 'query',
      error: { core_err_code: 'protocol_error (1004)', code: 1004 },
      message: /^The reply to the query is not HTTP that the client can read; the log names the fault\. client_context_id=/,
      ctx: { retry_attempts: 0 },
      node: true,
    })),
    {
      name: 'a chunk size that is not a number among the rows',
      rule: { raw: [chunkedHead + firstChunk, 'zz\r\n'] },
      options: { statement: 'SELECT 1' },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'protocol_error (1004)', code: 1004 },
      message: /^The query response stopped being HTTP that the client can read while its rows were being read; /,
      ctx: { rows_delivered: 1 },
      node: true,
      metadata: false,
    },
    // a body that passes a bound or stops being JSON among the rows says which, never what it held
    {
      name: 'a row past the size bound',
      options: { statement: directed({ rows: 2, rowPadding: 64 * 1024 * 1024 }) },
      stage: 'rows',
      rows: 0,
      error: { core_err_code: 'not_enough_memory (1124)', code: 1124 },
      message: /^The query response held a row, or text around its rows, longer than the client's bound for it, after 0 rows had been delivered\. client_context_id=/,
      ctx: { rows_delivered: 0 },
      node: true,
      metadata: false,
    },
    {
      name: 'a row nested too deep',
      options: { statement: directed({ rows: [{ i: 0 }, { deep: JSON.parse(`${'['.repeat(600)}${']'.repeat(600)}`) }] }) },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'levels_exceeded (1111)', code: 1111 },
      message: /^The query response held a row nested deeper than the client reads, after 1 rows had been delivered\. client_context_id=/,
      ctx: { rows_delivered: 1 },
      node: true,
      metadata: false,
    },
    {
      name: 'a bracket that closes what it did not open after a row',
      rule: { raw: [chunkedHead + firstChunk, '7\r\n{"i":1]\r\n0\r\n\r\n'] },
      options: { statement: 'SELECT 1' },
      stage: 'rows',
      rows: 1,
      error: { core_err_code: 'bracket_mismatch (1112)', code: 1112 },
      message: /^The query response stopped being the JSON document expected \(bracket_mismatch \(1112\)\), after 1 rows had been delivered\. client_context_id=/,
      ctx: { rows_delivered: 1 },
      node: true,
      metadata: false,
    },
    {
      name: 'HTTP 500 with an HTML page',
      rule: { status: 500, body: html, headers: { 'content-type': 'text/html' } },
      options: { statement: 'SELECT 1' },
      stage: 'query',
      error: { code: 1102 },
      ctx: { http_status: '500', body: html.slice(0, 256) },
      node: true,
    },
    {
      name: 'HTTP 503 with plain text',
      rule: { status: 503, body: 'Service Unavailable', headers: { 'content-type': 'text/plain' } },
      options: { statement: 'SELECT 1' },
      stage: 'query',
      error: { code: 1102 },
      ctx: { http_status: '503', body: 'Service Unavailable' },
      node: true,
    },
  ];
  const table = [];
  for (const b of behaviours) {
    if (b.rule) await cluster.control('addHttpRule', { service: 'analytics', times: 1, ...b.rule });
    const started = Date.now();
    const seen = await observe(b.options);
    const elapsed = Date.now() - started;
    assert.equal(seen.stage, b.stage, `${b.name}: ${seen.error?.message_and_ctx}`);
    if (b.rows !== undefined) assert.equal(seen.rows, b.rows, b.name);
    if (b.metadata !== undefined) assert.equal(seen.metadata !== null, b.metadata, b.name);
    if (b.error) {
      const { error } = seen;
      assert.ok(error instanceof Error, b.name);
      for (const [key, value] of Object.entries(b.error)) assert.equal(error[key], value, `${b.name}: ${key}`);
      // a failure the caller did not ask for is never reported as their cancel
      assert.equal(error.client_err_code, undefined, b.name);
      assert.deepEqual(error.query_error_properties, b.properties, b.name);
      const ctx = JSON.parse(error.ctx);
      for (const [key, value] of Object.entries(b.ctx ?? {})) assert.deepEqual(ctx[key], value, `${b.name}: ctx.${key}`);
      if (b.node) assert.match(ctx.last_dispatched_to, /^127\.0\.0\.1:\d+$/, `${b.name}: ${error.ctx}`);
      if (b.message) assert.match(error.message, b.message, b.name);
      assert.ok(error.message_and_ctx.startsWith(error.message));
      table.push(`${b.name} → ${b.stage === 'query' ? 'query callback' : `${seen.rows} rows, then nextRow`}: ` +
        `${error.core_err_code ?? error.client_err_code} (${error.code}) ${error.message_and_ctx} in ${elapsed} ms`);
    } else {
      table.push(`${b.name} → ${seen.rows} rows, then the end`);
    }
  }
  for (const line of table) t.diagnostic(line);
});

test('metadata() of a trailer it cannot read throws an Error that quotes none of it', async () => {
  const cases = [
    {
      name: 'an escape that opens a surrogate pair and never closes it',
      body: '{"requestID":"r","results":[1],"warnings":[{"code":1,"msg":"hush-\\ud800-hush"}]}',
      // the position within the document without its rows
      message: 'Could not parse the query metadata: not JSON at line 1, column 71 (byte 70)',
    },
    {
      name: 'a duration that does not parse',
      body: JSON.stringify({
        requestID: 'r',
        results: [1],
        metrics: { elapsedTime: 'hush-hush', executionTime: '1ms', resultCount: 1, resultSize: 1, processedObjects: 1 },
      }),
      message: "query metrics: 'elapsedTime' is not a duration",
    },
  ];
  for (const c of cases) {
    await cluster.control('addHttpRule', { service: 'analytics', times: 1, body: c.body });
    const result = await new Promise((resolve, reject) => {
      let started;
      started = connection.query({ statement: 'SELECT 1' }, (e) => (e ? reject(e) : resolve(started.cppQueryResult)));
    });
    assert.deepEqual(await nextRow(result), ['1', null], c.name);
    assert.deepEqual(await nextRow(result), [undefined, null], `${c.name}: the rows end as usual`);
    for (let ask = 0; ask < 2; ask += 1) {
      assert.throws(() => result.metadata(), (e) => e instanceof Error && e.message === c.message, c.name);
    }
  }
});

// The client context id of the one query whose statement holds `marker`, as the cluster received it.
async function contextIdOf(marker) {
  const { connections } = await cluster.control('stats');
  const ids = connections
    .flatMap((c) => c.requests ?? [])
    .filter((r) => r.body.includes(marker))
    .map((r) => r.headers['client-context-id']);
  assert.equal(ids.length, 1, marker);
  return ids[0];
}

test('cancel() and a shutdown among the rows keep canceled and say which, after how many rows', async (t) => {
  const stops = {
    cancel: {
      stop: async (result) => assert.equal(result.cancel(), true),
      words: (rows) => `The query operation was canceled by the caller after ${rows} rows had been delivered.`,
    },
    shutdown: {
      stop: (result, on) => new Promise((resolve) => on.shutdown(resolve)),
      words: (rows) => `The query operation was canceled after ${rows} rows had been delivered: its connection was shut down.`,
    },
  };
  const cases = [
    // the head has come with the start of the first row, and nothing after it: a nextRow waits for
    // the rest of that row
    {
      name: 'after the head, before any row',
      rule: { raw: chunkedHead + rowsChunk([], '{"i":') },
      take: 0,
      delivered: 0,
    },
    // the server holds the rows after the first back
    { name: 'after a row', statement: directed({ rows: 5, delayRowsMs: 20000 }), take: 1, delivered: 1 },
    // both rows came in one chunk, one was taken: the other, dropped by the stop, is not counted
    {
      name: 'after one of two rows taken in, asked after the stop',
      rule: { raw: chunkedHead + rowsChunk([{ i: 0 }, { i: 1 }]) },
      take: 1,
      delivered: 1,
      askAfter: true,
    },
  ];
  const seen = [];
  for (const [how, { stop, words }] of Object.entries(stops)) {
    for (const c of cases) {
      const name = `${how} ${c.name}`;
      const marker = `/* ${name} */`;
      let on = connection;
      if (how === 'shutdown') {
        on = new binding.Connection();
        assert.equal(on.connect(cluster.description.connectionString, credentials, null, null), null);
      }
      if (c.rule) await cluster.control('addHttpRule', { service: 'analytics', times: 1, ...c.rule });
      const started = await new Promise((resolve, reject) => {
        let s;
        s = on.query({ statement: `${c.statement ?? 'SELECT 1'} ${marker}` }, (e) => (e ? reject(e) : resolve(s)));
      });
      const result = started.cppQueryResult;
      for (let taken = 0; taken < c.take; taken += 1) assert.equal(typeof (await nextRow(result))[0], 'string', name);
      let answer;
      if (c.askAfter) {
        await stop(result, on);
        answer = await nextRow(result);
      } else {
        const waiting = nextRow(result);
        await stop(result, on);
        answer = await waiting;
      }
      const [row, error] = answer;
      const ctx = error ? JSON.parse(error.ctx) : {};
      seen.push({ name, row, error, ctx, expected: `${words(c.delivered)} client_context_id=${await contextIdOf(marker)}`, c });
      t.diagnostic(`${name} → ${error?.client_err_code} (${error?.code}) "${error?.message}", ` +
        `ctx.rows_delivered=${ctx.rows_delivered}`);
    }
  }
  for (const { name, row, error, ctx, expected, c } of seen) {
    assert.equal(row, null, name);
    assert.deepEqual({ client_err_code: error.client_err_code, code: error.code }, { client_err_code: 'canceled', code: 1 }, name);
    assert.equal(error.message, expected, name);
    assert.equal(ctx.rows_delivered, c.delivered, name);
    assert.match(ctx.last_dispatched_to, /^127\.0\.0\.1:\d+$/, `${name}: ${error.ctx}`);
    assert.ok(error.message_and_ctx.startsWith(error.message), name);
  }
});

test('options that cannot be sent are refused before the query starts', async () => {
  for (const timeout of [Infinity, -Infinity, NaN, 'abc', '500', {}, true, []]) {
    assert.throws(
      () => connection.query({ statement: 'SELECT 1', timeout }, () => assert.fail('called back')),
      (e) => e instanceof TypeError && /"timeout"/.test(e.message),
      String(timeout),
    );
  }
  for (const length of [65536, 1e7, 2 ** 32 - 1]) {
    const positional_parameters = [];
    positional_parameters.length = length;
    assert.throws(
      () => connection.query({ statement: 'SELECT 1', positional_parameters }, () => assert.fail('called back')),
      (e) => e instanceof RangeError && e.message.includes(`holds ${length} entries; at most 65535`),
      String(length),
    );
  }
  // Under the bound, a sparse array fails on its first hole, and nothing after it is read.
  const sparse = ['1'];
  sparse.length = 65535;
  Object.defineProperty(sparse, 9, { get: () => assert.fail('read past the first hole') });
  const refused = await new Promise((resolve) => {
    let s;
    s = connection.query({ statement: 'SELECT 1', positional_parameters: sparse }, (e) => resolve({ s, e }));
  });
  assert.equal(refused.s.cppQueryErr.client_err_code, 'invalid_argument');
  assert.match(refused.s.cppQueryErr.message, /^The positional parameter 1 is not valid JSON/);
  assert.equal(refused.e.code, 2);
  // Numbers go on as before: a huge timeout means no timeout at all.
  const seen = await observe({ statement: 'SELECT 7', timeout: 1e300 });
  assert.deepEqual({ stage: seen.stage, rows: seen.rows }, { stage: 'end', rows: 1 });
});

test('a TLS connection that does not trust the cluster says so; no trust warning on plain ones', async () => {
  const script = `
    const run = (connectionString, security) => new Promise((resolve) => {
      const c = new binding.Connection();
      const refused = c.connect(connectionString, ${JSON.stringify(credentials)}, security, null);
      if (refused) return resolve({ refused: refused.message });
      c.query({ statement: 'SELECT 1', timeout: 20000 }, (error) => {
        c.shutdown(() => resolve(error ? { message: error.message, code: error.code } : { ok: true }));
      });
    });
    (async () => {
      const plain = await run(${JSON.stringify(cluster.description.connectionString)}, null);
      const untrusted = await run(${JSON.stringify(cluster.description.connectionStringTls)}, null);
      const trusted = await run(${JSON.stringify(cluster.description.connectionStringTls)},
        { trustOnlyPemFile: ${JSON.stringify(cluster.description.caFile)} });
      console.log(JSON.stringify({ plain, untrusted, trusted }));
    })();
  `;
  const result = await runModuleScript(script, { env: { TWPPLOGLEVEL: 'warn' } });
  assert.equal(result.status, 0, result.stderr);
  const { plain, untrusted, trusted } = JSON.parse(result.stdout.trim().split('\n').pop());
  assert.deepEqual(plain, { ok: true });
  assert.deepEqual(trusted, { ok: true });
  assert.match(untrusted.message, /bootstrap error.*last TLS failure: certificate verify failed: /, untrusted.message);
  assert.doesNotMatch(result.stderr, /unable to load Nimbra CAs/);
});
