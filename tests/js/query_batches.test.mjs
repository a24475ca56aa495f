// nextRow over rows that reach JavaScript a batch at a time: whatever the cut of the body into
// chunks and of the rows into batches, one row per call in order, callbacks after the call has
// returned, calls waiting together answered in call order, and a cancel or a shutdown between
// batches keeps the rows already here from being delivered.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startTestCluster } from './helpers/cluster.mjs';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();
let cluster;
let credentials;
let connection;

before(async () => {
  cluster = await startTestCluster(['--nodes', '1']);
  credentials = { username: cluster.description.username, password: cluster.description.password };
  connection = new binding.Connection();
  assert.equal(connection.connect(cluster.description.connectionString, credentials, null, null), null);
});

after(async () => {
  if (connection) await new Promise((resolve) => connection.shutdown(resolve));
  await cluster?.stop();
});

function query(directive, on = connection) {
  return new Promise((resolve, reject) => {
    const started = on.query({ statement: `/*tw:${JSON.stringify(directive)}*/ SELECT` }, (error) =>
      error ? reject(error) : resolve(started.cppQueryResult),
    );
  });
}

// One nextRow call; fails when its callback runs inside the call or more than once.
function nextRow(result) {
  return new Promise((resolve, reject) => {
    let returned = false;
    let calls = 0;
    result.nextRow((...args) => {
      if (!returned) reject(new Error('nextRow called back before it returned'));
      if (++calls > 1) reject(new Error('nextRow called back twice'));
      resolve(args);
    });
    returned = true;
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every row until the end. The reader waits `firstMs` before the first row and `pauseMs` after
// every `pauseEvery` rows, so that the core buffers many rows meanwhile.
async function readAll(result, { firstMs = 0, pauseEvery = 0, pauseMs = 0 } = {}) {
  const rows = [];
  if (firstMs) await sleep(firstMs);
  for (;;) {
    const [row, error] = await nextRow(result);
    if (error !== null) throw error;
    if (row === undefined) return rows;
    rows.push(JSON.parse(row).i);
    if (pauseEvery && rows.length % pauseEvery === 0) await sleep(pauseMs);
  }
}

// Every row's "i" until the first answer that is not a row, which is the outcome.
async function readToOutcome(result) {
  const rows = [];
  for (;;) {
    const outcome = await nextRow(result);
    if (typeof outcome[0] !== 'string') return { rows, outcome };
    rows.push(JSON.parse(outcome[0]).i);
  }
}

test('rows come one per call and in order however the body and the batches are cut', async () => {
  const cases = [
    // one HTTP chunk per row: batches of one row, or of what arrived together
    { name: 'a chunk a row', directive: { rows: 300, regular: true } },
    // rows split across chunks in the irregular layout
    { name: 'rows cut across chunks', directive: { rows: 3000, rowPadding: 700 } },
    { name: 'a single row', directive: { rows: 1 } },
    { name: 'no rows', directive: { rows: 0 } },
    // the reader waits at once: the whole body is buffered, and taken as one batch
    { name: 'ten thousand rows in one batch', directive: { rows: 10000 }, pause: { firstMs: 500 } },
    // a reader that falls behind again and again: the reading pauses and resumes
    { name: 'a slow reader', directive: { rows: 5000, rowPadding: 2000 }, pause: { pauseEvery: 700, pauseMs: 30 } },
  ];
  for (const c of cases) {
    const result = await query(c.directive);
    const rows = await readAll(result, c.pause);
    assert.deepEqual(rows, Array.from({ length: c.directive.rows }, (_, i) => i), c.name);
    // the end again, from here
    assert.deepEqual(await nextRow(result), [undefined, null], c.name);
    assert.equal(result.metadata().metrics.result_count, c.directive.rows, c.name);
  }
});

test('calls made together are answered in call order, each once', async () => {
  const result = await query({ rows: 2500, rowPadding: 300 });
  const first = await nextRow(result);
  assert.equal(JSON.parse(first[0]).i, 0);
  // some are answered from the batch here, the others wait for the next ones
  const answers = await Promise.all(Array.from({ length: 2600 }, () => nextRow(result)));
  const rows = answers.filter(([row]) => typeof row === 'string').map(([row]) => JSON.parse(row).i);
  assert.deepEqual(rows, Array.from({ length: 2499 }, (_, i) => i + 1));
  for (const answer of answers.slice(2499)) assert.deepEqual(answer, [undefined, null]);
});

test('a failure right after a batch comes after its rows', async () => {
  for (const [directive, code] of [
    [{ rows: 400, closeAfterRows: 250 }, null],
    [{ rows: 400, malformedAfterRows: 250 }, null],
    [{ rows: 400, trailerErrors: [{ code: 25000, msg: 'Internal error' }] }, 4],
  ]) {
    const result = await query(directive);
    const { rows, outcome } = await readToOutcome(result);
    const expected = directive.closeAfterRows ?? directive.malformedAfterRows ?? directive.rows;
    assert.deepEqual(rows, Array.from({ length: expected }, (_, i) => i), JSON.stringify(directive));
    assert.equal(outcome[0], null, JSON.stringify(directive));
    assert.ok(outcome[1] instanceof Error, JSON.stringify(directive));
    if (code !== null) assert.equal(outcome[1].code, code);
  }
});

test('after a cancel or a shutdown between batches, no row held here is delivered', async () => {
  for (const how of ['cancel', 'shutdown']) {
    const other = new binding.Connection();
    assert.equal(other.connect(cluster.description.connectionString, credentials, null, null), null);
    const result = await query({ rows: 100000 }, other);
    // a batch has come in: the rows after the first wait here
    assert.equal(JSON.parse((await nextRow(result))[0]).i, 0);
    if (how === 'cancel') assert.equal(result.cancel(), true);
    await new Promise((resolve) => other.shutdown(resolve));
    const [row, error] = await nextRow(result);
    assert.equal(row, null, how);
    assert.ok(error instanceof Error, how);
    if (how === 'cancel') assert.equal(error.client_err_code, 'canceled');
    // and so does every later call
    const [again, againError] = await nextRow(result);
    assert.equal(again, null, how);
    assert.ok(againError instanceof Error, how);
  }
});

// A small body read whole with its head: its rows and its end are answered from what the core has
// already read, before the event loop's next turn, and JavaScript sees what it always saw.
test('a small result read with its head is answered in order before the next turn', async () => {
  const document = (rows, tail) =>
    `{"requestID":"small-result","signature":{"*":"*"},"results":[${rows.map((i) => `{"i":${i}}`).join(',')}],${tail}}`;
  const metrics = (count) =>
    `"metrics":{"elapsedTime":"1.5ms","executionTime":"1ms","resultCount":${count},"resultSize":${8 * count},"processedObjects":${count}}`;
  const success = (count) => `"status":"success",${metrics(count)}`;
  const cases = [
    { name: 'five rows', rows: [0, 1, 2, 3, 4], tail: success(5) },
    { name: 'no rows', rows: [], tail: success(0) },
    {
      name: 'errors after the rows',
      rows: [0, 1, 2],
      tail: `"errors":[{"code":25000,"msg":"Internal error"}],"status":"errors",${metrics(3)}`,
      code: 4,
    },
    { name: 'a cancel before the first nextRow', rows: [0, 1, 2, 3, 4], tail: success(5), cancel: true },
  ];
  for (const c of cases) {
    await cluster.control('addHttpRule', {
      service: 'analytics',
      path: '/api/v1/request',
      times: 1,
      body: document(c.rows, c.tail),
    });
    const result = await query({});
    let turned = false;
    setImmediate(() => (turned = true));
    assert.equal(result.metadata(), null, c.name);
    if (c.cancel) {
      assert.equal(result.cancel(), true);
      const [row, error] = await nextRow(result);
      assert.equal(row, null, c.name);
      assert.equal(error.client_err_code, 'canceled', c.name);
      continue;
    }
    const { rows, outcome } = await readToOutcome(result);
    assert.equal(turned, false, `${c.name}: every answer came before the next turn`);
    assert.deepEqual(rows, c.rows, c.name);
    if (c.code === undefined) {
      assert.deepEqual(outcome, [undefined, null], c.name);
      const metadata = result.metadata();
      assert.equal(metadata.request_id, 'small-result', c.name);
      assert.equal(metadata.metrics.result_count, c.rows.length, c.name);
      assert.equal(metadata.metrics.elapsed_time, 1, c.name);
      // the end again, from here
      assert.deepEqual(await nextRow(result), [undefined, null], c.name);
    } else {
      assert.equal(outcome[0], null, c.name);
      assert.equal(outcome[1].code, c.code, c.name);
    }
  }
});

// Many small queries at once, on two connections: every query's callback runs once, with its own
// rows, whatever the layout of the bodies and however their completions are grouped.
test('many small queries in flight are each answered once with their own rows', async () => {
  const other = new binding.Connection();
  assert.equal(other.connect(cluster.description.connectionString, credentials, null, null), null);
  try {
    const total = 600;
    const depth = 32;
    let started = 0;
    const one = async (k) => {
      const on = k % 2 ? other : connection;
      const rows = k % 7;
      const directive = { rows, rowPadding: k % 3 ? 0 : 40, regular: k % 5 === 0 };
      const result = await new Promise((resolve, reject) => {
        let calls = 0;
        const answer = on.query({ statement: `/*tw:${JSON.stringify(directive)}*/ SELECT ${k}` }, (error) => {
          if (++calls > 1) reject(new Error(`query ${k} called back twice`));
          else if (error) reject(error);
          else resolve(answer.cppQueryResult);
        });
      });
      assert.deepEqual(await readAll(result), Array.from({ length: rows }, (_, i) => i), `query ${k}`);
      assert.equal(result.metadata().metrics.result_count, rows, `query ${k}`);
    };
    const lane = async () => {
      while (started < total) await one(started++);
    };
    await Promise.all(Array.from({ length: depth }, lane));
  } finally {
    await new Promise((resolve) => other.shutdown(resolve));
  }
});
