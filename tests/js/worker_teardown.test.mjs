// A worker terminated while its queries still wait leaves nothing of theirs behind: its
// environment's teardown lets go of every callback the module still holds for them, while the
// environment can still delete it, and the process goes on as before. Each case runs in a process
// of its own, which terminates a few workers one after another and then queries on its main
// thread; under ASan leak detection is on in that process, and a reference left behind fails it
// at its exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine, runModuleScript } from './helpers/child.mjs';
import { modulePath } from './helpers/module.mjs';

const cluster = useTestCluster(['--nodes', '1']);

const WORKERS = 2;
const QUERIES = 8;

// start(connection, statement, ready, unexpected) begins one query in the worker and calls ready
// once it waits as the case needs; unexpected(what) reports a callback that should not have run.
// The cluster has taken every query's request before the worker is terminated.
const cases = [
  {
    name: 'nextRow calls waiting for rows held back',
    // the first row comes at once, the next only after a minute
    directive: { rows: 10, delayRowsMs: 60000 },
    start: `(connection, statement, ready, unexpected) => {
      const started = connection.query({ statement }, (error) => {
        if (error) return unexpected(String(error));
        const result = started.cppQueryResult;
        result.nextRow((row) => {
          if (typeof row !== 'string') return unexpected('no first row');
          for (let call = 0; call < 3; call++) result.nextRow(() => unexpected('a held-back row came'));
          ready();
        });
      });
    }`,
  },
  {
    name: 'queries waiting for their header',
    directive: { rows: 10, delayHeadersMs: 60000 },
    start: `(connection, statement, ready, unexpected) => {
      connection.query({ statement }, () => unexpected('a held-back header came'));
      ready();
    }`,
  },
  {
    name: 'query answers queued while its thread is busy',
    // answered at once, while the worker's thread never comes back to its event loop
    directive: { rows: 10 },
    start: `(connection, statement, ready, unexpected) => {
      connection.query({ statement }, () => unexpected('an answer ran'));
      ready();
    }`,
    busy: true,
    // what the cluster has answered reaches the worker meanwhile and waits for its thread
    settleMs: 300,
    // The teardown runs the answers queued by then, with no JavaScript, but Node runs at most
    // about a thousand in one turn of the queue, and the teardown gives it only one: before its
    // queries the worker queues that many answers three times over (queries on a connection
    // whose connect found no host, each refused at once), so that most of those and the
    // cluster's answers behind them are still queued when the teardown hook has run. The
    // channel drops them with its queue after the hook, and the environment's record, finalized
    // last, deletes their callbacks' references.
    refusedAtOnce: 3000,
  },
];

function workerScript({ directive, start, busy = false, settleMs = 0, refusedAtOnce = 0 }) {
  const workerBody = `
    const { parentPort, workerData } = require('node:worker_threads');
    const binding = require(workerData.modulePath);
    const unexpected = (what) => parentPort.postMessage({ unexpected: what });
    const connection = new binding.Connection();
    const refused = connection.connect(workerData.connectionString, workerData.credentials, null, null);
    if (refused !== null) throw refused;
    const start = ${start};
    let waiting = 0;
    const ready = () => {
      if (++waiting === workerData.queries) parentPort.postMessage({ ready: true });
    };
    if (workerData.refusedAtOnce > 0) {
      const closed = new binding.Connection();
      if (closed.connect('tarnwick://', workerData.credentials, null, null) === null) throw new Error('no host connected');
      for (let query = 0; query < workerData.refusedAtOnce; query++) {
        closed.query({ statement: 'SELECT 1' }, () => unexpected('a refusal ran'));
      }
    }
    for (let query = 0; query < workerData.queries; query++) start(connection, workerData.statement, ready, unexpected);
    // the terminate is what ends the worker
    if (workerData.busy) for (;;);
    setInterval(() => {}, 1000);
  `;
  return `
    const { Worker } = require('node:worker_threads');
    const control = ${JSON.stringify(cluster.description.control)};
    const connectionString = ${JSON.stringify(cluster.description.connectionString)};
    const credentials = ${JSON.stringify(cluster.credentials)};
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    // How many requests whose statement names the tag the cluster has taken.
    const taken = async (tag) => {
      const answer = await fetch(control + '/control/httpRequests', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ service: 'analytics', path: '/api/v1/request' }),
      });
      const records = await answer.json();
      return records.filter((record) => JSON.parse(record.body).statement.endsWith(' ' + tag)).length;
    };
    const runWorker = (index) => new Promise((resolve) => {
      const tag = 'teardown_w' + index;
      const seen = { unexpected: [], error: null };
      const worker = new Worker(${JSON.stringify(workerBody)}, {
        eval: true,
        workerData: {
          modulePath: ${JSON.stringify(modulePath)},
          connectionString,
          credentials,
          queries: ${QUERIES},
          busy: ${busy},
          refusedAtOnce: ${refusedAtOnce},
          statement: ${JSON.stringify(`/*tw:${JSON.stringify(directive)}*/ SELECT`)} + ' ' + tag,
        },
      });
      worker.on('message', async (message) => {
        if (message.unexpected) return seen.unexpected.push(message.unexpected);
        while ((await taken(tag)) < ${QUERIES}) await sleep(20);
        await sleep(${settleMs});
        worker.terminate();
      });
      worker.on('error', (error) => (seen.error = String(error)));
      worker.on('exit', (code) => resolve({ ...seen, code }));
    });
    (async () => {
      const workers = [];
      for (let index = 0; index < ${WORKERS}; index++) workers.push(await runWorker(index));
      // the main thread's own connection still queries, reads and shuts down
      const connection = new binding.Connection();
      const refused = connection.connect(connectionString, credentials, null, null);
      if (refused !== null) throw refused;
      const rows = await new Promise((resolve, reject) => {
        const read = [];
        const started = connection.query({ statement: 'SELECT 7' }, (error) => {
          if (error) return reject(error);
          const next = () => started.cppQueryResult.nextRow((row, e) => {
            if (e) return reject(e);
            if (row === undefined) return resolve(read);
            read.push(row);
            next();
          });
          next();
        });
      });
      await new Promise((resolve) => connection.shutdown(resolve));
      console.log(JSON.stringify({ workers, rows }));
    })().catch((error) => {
      console.error(error);
      process.exitCode = 3;
    });
  `;
}

for (const testCase of cases) {
  test(`a worker terminated with ${testCase.name} leaves no reference behind`, async () => {
    const outcome = await runModuleScript(workerScript(testCase));
    assert.equal(outcome.signal, null, outcome.stderr);
    assert.doesNotMatch(outcome.stderr, /LeakSanitizer/);
    assert.equal(outcome.status, 0, outcome.stderr);
    const { workers, rows } = lastJsonLine(outcome.stdout);
    assert.deepEqual(
      workers,
      Array.from({ length: WORKERS }, () => ({ unexpected: [], error: null, code: 1 })),
    );
    assert.deepEqual(rows.map((row) => JSON.parse(row)), [{ $1: 7 }]);
  });
}
