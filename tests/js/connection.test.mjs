// Connection against the test cluster: connect's option checks, shutdown, abandoned connections,
// environments that end with connections open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inspect } from 'node:util';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine, runModuleScript } from './helpers/child.mjs';
import { loadModule, modulePath } from './helpers/module.mjs';

const binding = loadModule();
const cluster = useTestCluster(['--nodes', '1'], { reset: false });
const { credentials } = cluster;

function shutdown(connection) {
  return new Promise((resolve) => connection.shutdown(resolve));
}

test('connect throws for connection strings and option objects it cannot take', () => {
  const good = cluster.description.connectionString;
  const cases = [
    {
      args: ['tarnwick://127.0.0.1?foo=bar&x=1', credentials, null, null],
      error: {
        message:
          'Invalid option(s) found. Details: unknown parameter "foo" in connection string (value "bar"),' +
          'unknown parameter "x" in connection string (value "1")',
      },
    },
    {
      args: ['tarnwick://[bad', credentials, null, null],
      error: { message: 'Error parsing connection string. Details: failed to parse connection string (column: 13, trailer: "bad")' },
    },
    {
      args: ['', credentials, null, null],
      error: { message: 'Error parsing connection string. Details: failed to parse connection string: empty input' },
    },
    // the trailer quoted as a host is: whole up to its bound, else by its start and its size (1 MiB
    // of UTF-8 here), and escaped
    {
      args: [`tarnwick://${'é'.repeat(2 ** 19)}`, credentials, null, null],
      error: {
        message:
          'Error parsing connection string. Details: failed to parse connection string (column: 12, trailer: ' +
          `"${'é'.repeat(32)}… (1048576 bytes)")`,
      },
    },
    {
      args: ['tarnwick://node1\n\u001b[31mFAKE', credentials, null, null],
      error: {
        message: String.raw`Error parsing connection string. Details: failed to parse connection string (column: 17, trailer: "\n\x1b[31mFAKE")`,
      },
    },
    { args: [good, undefined, null, null], error: { name: 'TypeError' } },
    { args: [good, null, null, null], error: { name: 'TypeError' } },
    { args: [good, credentials, undefined, null], error: { name: 'TypeError' } },
    { args: [good, credentials, null, undefined], error: { name: 'TypeError' } },
    { args: [good, { username: Symbol('u') }, null, null], error: { name: 'TypeError' } },
    { args: [good, { ...credentials, allowed_sasl_mechanisms: 'PLAIN' }, null, null], error: { message: 'An array was expected' } },
    { args: [good, credentials, { trustOnlyCertificates: 7 }, null], error: { message: 'An array was expected' } },
    {
      args: [good, credentials, null, { dnsSrvTimeout: 'soon' }],
      error: { message: 'Invalid option. Unable to parse duration (value: "soon"): invalid duration: soon' },
    },
    {
      args: [good, credentials, null, { dnsSrvTimeout: '1\u001b[Jm\n' }],
      error: {
        message: String.raw`Invalid option. Unable to parse duration (value: "1\x1b[Jm\n"): unknown unit \x1b[Jm\n in duration 1\x1b[Jm\n`,
      },
    },
  ];
  for (const { args, error } of cases) {
    const connection = new binding.Connection();
    assert.throws(() => connection.connect(...args), error, JSON.stringify(args[0]).slice(0, 200));
    // Nothing was created by a connect that threw.
    assert.throws(() => connection.shutdown(() => {}), { message: 'Connection is not connected' });
  }
});

test('connect quotes no secret of the connection string it refuses', () => {
  const secret = 'S3cretPa55';
  const cases = [
    {
      given: `tarnwick://alice:${secret}@127.0.0.1`,
      message: 'Error parsing connection string. Details: failed to parse connection string (column: 18, trailer: "***@127.0.0.1")',
    },
    {
      given: `tarnwick://127.0.0.1?password=${secret}&region=north7`,
      message:
        'Invalid option(s) found. Details: unknown parameter "password" in connection string (value "***"),' +
        'unknown parameter "region" in connection string (value "north7")',
    },
  ];
  for (const { given, message } of cases) {
    const connection = new binding.Connection();
    let thrown;
    assert.throws(
      () => connection.connect(given, credentials, null, null),
      (error) => {
        thrown = error;
        return error instanceof Error;
      },
    );
    assert.equal(thrown.message, message);
    // nor its stack or any other property
    assert.ok(!inspect(thrown).includes(secret), inspect(thrown));
  }
});

test('connect completes the DNS object it was given', async () => {
  const connection = new binding.Connection();
  const dns = { dnsSrvTimeout: '1500ms' };
  assert.equal(connection.connect(cluster.description.connectionString, credentials, null, dns), null);
  assert.equal(typeof dns.nameserver, 'string');
  assert.deepEqual({ port: dns.port, dnsSrvTimeout: dns.dnsSrvTimeout }, { port: 53, dnsSrvTimeout: 1500 });
  const given = { nameserver: '127.0.0.9', port: 5353, dnsSrvTimeout: 20 };
  const copy = { ...given };
  assert.equal(connection.connect(cluster.description.connectionString, credentials, {}, given), null);
  assert.deepEqual(given, copy);
  await shutdown(connection);
});

test('connect answers an Error for an origin without nodes, and null without waiting for the bootstrap', async () => {
  const connection = new binding.Connection();
  for (const given of ['tarnwick://', 'http://', 'tarnwick://,']) {
    const result = connection.connect(given, credentials, null, null);
    assert.ok(result instanceof Error, given);
    assert.equal(result.message, 'invalid_argument (3): the connection string names no host', given);
    assert.equal(result.code, 3, given);
  }
  // A node nobody listens on: the failure shows up in later operations, not here.
  const refused = `tarnwick://127.0.0.1:${cluster.description.fixtures.refusedPort}`;
  assert.equal(connection.connect(refused, credentials, null, null), null);
  await shutdown(connection);
});

test('shutdown calls back with null on a later turn, also a second time', async () => {
  const connection = new binding.Connection();
  assert.equal(connection.connect(cluster.description.connectionString, credentials, null, null), null);
  const order = [];
  const first = new Promise((resolve) =>
    assert.equal(
      connection.shutdown((...args) => {
        order.push('first');
        resolve(args);
      }),
      null,
    ),
  );
  order.push('returned');
  assert.deepEqual(await first, [null]);
  // The closed cluster answers inside the call; the callback still waits for a later turn.
  const second = new Promise((resolve) =>
    connection.shutdown((...args) => {
      order.push('second');
      resolve(args);
    }),
  );
  order.push('returned again');
  assert.deepEqual(await second, [null]);
  assert.deepEqual(order, ['returned', 'first', 'returned again', 'second']);
});

test('methods of objects that are not connected throw, and callbacks must be functions', () => {
  const connection = new binding.Connection();
  assert.throws(() => connection.shutdown(() => {}), { message: 'Connection is not connected' });
  const result = new binding.QueryResult();
  for (const call of [() => result.nextRow(() => {}), () => result.metadata()]) {
    assert.throws(call, { message: 'QueryResult does not belong to a query' });
  }
  // holding neither a running query nor a result, it has nothing to cancel
  assert.equal(result.cancel(), false);
  assert.throws(() => binding.Connection(), TypeError);
  const connected = new binding.Connection();
  assert.equal(connected.connect(cluster.description.connectionString, credentials, null, null), null);
  for (const callback of [undefined, 5, 'f', {}]) {
    assert.throws(() => connected.shutdown(callback), Error);
  }
  return shutdown(connected);
});

// A child that connects, sees its key-value connections at the cluster, and ends as the script says.
function connectingScript(count, ending) {
  return `
    const control = ${JSON.stringify(cluster.description.control)};
    const liveKv = async () => {
      const res = await fetch(control + '/control/stats', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
      const stats = await res.json();
      return stats.liveConnections.reduce((n, c) => n + (c.kv ?? 0), 0);
    };
    const waitFor = async (predicate) => {
      for (let i = 0; i < 600; i++) {
        if (predicate(await liveKv())) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;
    };
    // Outside the async function, whose suspended frame would keep the last one reachable.
    const connectAll = () =>
      Array.from({ length: ${count} }, () => {
        const c = new binding.Connection();
        const answer = c.connect(${JSON.stringify(cluster.description.connectionString)}, ${JSON.stringify(credentials)}, null, null);
        if (answer !== null) throw answer;
        return c;
      });
    (async () => {
      let connections = connectAll();
      const up = await waitFor((n) => n >= ${count});
      ${ending}
    })();
  `;
}

test('connections abandoned without shutdown are collected and close their clusters', async () => {
  const ending = `
    connections = [];
    let collected = false;
    for (let round = 0; round < 600 && !collected; round++) {
      globalThis.gc();
      await new Promise((r) => setTimeout(r, 100));
      collected = (await liveKv()) === 0;
    }
    console.log(JSON.stringify({ up, collected }));
  `;
  const result = await runModuleScript(connectingScript(3, ending), { nodeArgs: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(lastJsonLine(result.stdout), { up: true, collected: true });
});

test('the process exits on its own after shutdown, and also with connections left open', async () => {
  const endings = [
    `await Promise.all(connections.map((c) => new Promise((r) => c.shutdown(r)))); console.log(JSON.stringify({ up }));`,
    `console.log(JSON.stringify({ up }));`,
  ];
  for (const ending of endings) {
    const result = await runModuleScript(connectingScript(2, ending));
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(lastJsonLine(result.stdout), { up: true });
  }
});

test('workers load the module at once and end with connections open', async () => {
  const script = `
    const { Worker } = require('node:worker_threads');
    const modulePath = ${JSON.stringify(modulePath)};
    const workerBody = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const binding = require(workerData.modulePath);
      const c = new binding.Connection();
      const answer = c.connect(workerData.connectionString, workerData.credentials, null, null);
      parentPort.postMessage({ answer, keys: Object.keys(binding).length });
      if (workerData.end === 'shutdown') c.shutdown(() => {});
      if (workerData.end === 'exit') process.exit(0);
      // kept busy, so that the terminate is what ends it rather than its own end racing it
      if (workerData.end === 'terminate') setInterval(() => {}, 1000);
    \`;
    const ends = ['shutdown', 'open', 'exit', 'terminate', 'open', 'shutdown'];
    Promise.all(ends.map((end) => new Promise((resolve, reject) => {
      const worker = new Worker(workerBody, { eval: true, workerData: { modulePath, end,
        connectionString: ${JSON.stringify(cluster.description.connectionString)}, credentials: ${JSON.stringify(credentials)} } });
      let message;
      worker.on('message', (m) => { message = m; if (end === 'terminate') worker.terminate(); });
      worker.on('error', reject);
      worker.on('exit', (code) => resolve({ end, message, code }));
    }))).then((outcomes) => console.log(JSON.stringify(outcomes)));
  `;
  const result = await runModuleScript(script);
  assert.equal(result.status, 0, result.stderr);
  const outcomes = lastJsonLine(result.stdout);
  assert.equal(outcomes.length, 6);
  for (const { end, message, code } of outcomes) {
    assert.deepEqual(message, { answer: null, keys: 10 }, end);
    assert.equal(code, end === 'terminate' ? 1 : 0, end);
  }
});

test('workers that end with their sessions up leave none of their connections open', async () => {
  const script = `
    const { Worker } = require('node:worker_threads');
    const control = ${JSON.stringify(cluster.description.control)};
    const liveKv = async () => {
      const res = await fetch(control + '/control/stats', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
      return (await res.json()).liveConnections.reduce((n, c) => n + (c.kv ?? 0), 0);
    };
    // The bucket's callback comes once its session is up, beside the cluster's own.
    const workerBody = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const binding = require(workerData.modulePath);
      const c = new binding.Connection();
      c.connect(workerData.connectionString, workerData.credentials, null, null);
      c.openBucket('default', (error) => {
        parentPort.postMessage(error === null);
        if (workerData.end === 'exit') process.exit(0);
      });
    \`;
    const ends = ['open', 'exit', 'terminate', 'open', 'exit', 'terminate'];
    (async () => {
      const base = await liveKv();
      const outcomes = await Promise.all(ends.map((end) => new Promise((resolve, reject) => {
        const worker = new Worker(workerBody, { eval: true, workerData: { modulePath: ${JSON.stringify(modulePath)}, end,
          connectionString: ${JSON.stringify(cluster.description.connectionString)}, credentials: ${JSON.stringify(credentials)} } });
        let opened;
        worker.on('message', (m) => { opened = m; if (end === 'terminate') worker.terminate(); });
        worker.on('error', reject);
        worker.on('exit', () => resolve(opened));
      })));
      let closed = false;
      for (let round = 0; round < 300 && !closed; round++) {
        closed = (await liveKv()) <= base;
        if (!closed) await new Promise((r) => setTimeout(r, 100));
      }
      console.log(JSON.stringify({ outcomes, closed }));
    })();
  `;
  const result = await runModuleScript(script);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(lastJsonLine(result.stdout), { outcomes: [true, true, true, true, true, true], closed: true });
});

test('workers terminated while a method throws end on their own, not the process', async () => {
  // Each worker throws from the module in a loop, so that the terminate lands while an error is
  // being thrown: the worker can no longer take it.
  const calls = [
    'new binding.Connection().shutdown(() => {})',
    "new binding.Connection().openBucket('default', () => {})",
    "new binding.Connection().query({ statement: 'SELECT 1' }, () => {})",
    "new binding.Connection().connect('tarnwick://', {}, null, null)",
    'new binding.QueryResult().nextRow(() => {})',
    'new binding.QueryResult().metadata()',
  ];
  const script = `
    const { Worker } = require('node:worker_threads');
    const modulePath = ${JSON.stringify(modulePath)};
    const calls = ${JSON.stringify(calls)};
    Promise.all(calls.map((call) => new Promise((resolve, reject) => {
      const body = 'const { parentPort, workerData } = require("node:worker_threads");' +
        'const binding = require(workerData.modulePath);' +
        'parentPort.postMessage("throwing");' +
        'for (;;) { try { ' + call + '; } catch {} }';
      const worker = new Worker(body, { eval: true, workerData: { modulePath } });
      worker.on('message', () => setTimeout(() => worker.terminate(), 50));
      worker.on('error', reject);
      worker.on('exit', (code) => resolve(code));
    }))).then((codes) => console.log(JSON.stringify(codes)));
  `;
  const result = await runModuleScript(script);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(lastJsonLine(result.stdout), calls.map(() => 1));
});

test('a second connect closes the cluster of the first', async () => {
  const openKv = async () => {
    const { connections } = await cluster.control('stats');
    return connections.filter((c) => c.service === 'kv' && c.open).map((c) => c.id);
  };
  const waitFor = async (predicate) => {
    for (let i = 0; i < 600; i++) {
      const ids = await openKv();
      if (predicate(ids)) return ids;
      await new Promise((r) => setTimeout(r, 100));
    }
    return null;
  };
  const before = new Set(await openKv());
  const fresh = (ids) => ids.filter((id) => !before.has(id));
  const connection = new binding.Connection();
  assert.equal(connection.connect(cluster.description.connectionString, credentials, null, null), null);
  const first = fresh(await waitFor((ids) => fresh(ids).length === 1));
  assert.equal(connection.connect(cluster.description.connectionString, credentials, null, null), null);
  const second = await waitFor((ids) => fresh(ids).length === 1 && fresh(ids)[0] !== first[0]);
  await shutdown(connection);
  assert.notEqual(second, null, 'the first session stays open after the second connect');
  assert.notEqual(await waitFor((ids) => fresh(ids).length === 0), null);
});

test('openBucket answers null for a bucket of the cluster and an Error for others', async () => {
  const open = (on, name) => new Promise((resolve) => assert.equal(on.openBucket(name, (...args) => resolve(args)), null));
  const connection = new binding.Connection();
  assert.equal(connection.connect(cluster.description.connectionString, credentials, null, null), null);
  assert.deepEqual(await open(connection, 'default'), [null]);
  // Already open: answered at once, still on a later turn.
  assert.deepEqual(await open(connection, 'default'), [null]);
  const [missing] = await open(connection, 'no-such-bucket');
  assert.ok(missing instanceof Error);
  assert.equal(typeof missing.code, 'number');
  assert.notEqual(missing.code, 0);
  assert.throws(() => connection.openBucket('default', 5), Error);
  await shutdown(connection);
  const [closed] = await open(connection, 'default');
  assert.ok(closed instanceof Error);
  assert.deepEqual(Object.keys(closed), ['code']);
  assert.equal(closed.code, 1006);
  assert.equal(closed.message, 'cluster_closed (1006)');
  assert.throws(() => new binding.Connection().openBucket('default', () => {}), { message: 'Connection is not connected' });
});
