// What shutdown leaves behind: nothing. Streams read in part, queries waiting for their header,
// readers waiting for a row and queries still being handed to connecting sessions all end with
// the shutdown, so the process ends right after it (and a terminated worker right away), a
// program that connects and shuts down again and again keeps its descriptors and threads, and one
// that still holds its shut-down Connections keeps no thread of theirs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine } from './helpers/child.mjs';
import { modulePath } from './helpers/module.mjs';

const cluster = useTestCluster(['--nodes', '1'], { reset: false });
const { credentials } = cluster;

// The time from the line MARK on the script's output to the process's end. A connection whose
// teardown had to wait for work left armed would take its 10 s bound; well under that is enough.
const MARK = 'tw-mark';
const EXIT_BOUND_MS = 8000;

function runMarked(body, { nodeArgs = [], timeoutMs = 120000 } = {}) {
  const script = `const binding = require(${JSON.stringify(modulePath)});
    const connectionString = ${JSON.stringify(cluster.description.connectionString)};
    const credentials = ${JSON.stringify(credentials)};
    const mark = () => console.log(${JSON.stringify(MARK)});
    ${body}`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [...nodeArgs, '-e', script], { env: process.env });
    let stdout = '';
    let stderr = '';
    let markedAt = null;
    child.stdout.on('data', (d) => {
      stdout += d;
      if (markedAt === null && stdout.includes(MARK)) markedAt = process.hrtime.bigint();
    });
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      const exitMs = markedAt === null ? null : Number(process.hrtime.bigint() - markedAt) / 1e6;
      const lines = stdout.split('\n').filter((line) => line.trim() !== '' && line.trim() !== MARK);
      resolve({ status, signal, stderr, exitMs, stdout: lines.join('\n') });
    });
  });
}

function checkExit(t, label, { status, signal, stderr, exitMs }) {
  t.diagnostic(`${label}: the process ended ${exitMs === null ? '?' : exitMs.toFixed(0)} ms after the mark`);
  assert.equal(signal, null, `${label}: ${stderr}`);
  assert.equal(status, 0, `${label}: ${stderr}`);
  assert.notEqual(exitMs, null, `${label}: no mark`);
  assert.ok(exitMs < EXIT_BOUND_MS, `${label}: ended ${exitMs} ms after the mark`);
}

// Runs a query of many rows and reads five of them; the script's own steps follow in `then`.
const readFive = `
  const readFive = (c) => new Promise((resolve, reject) => {
    const started = c.query({ statement: '/*tw:{"rows":100000}*/ SELECT' }, (error) => {
      if (error) return reject(error);
      const result = started.cppQueryResult;
      let read = 0;
      const next = () => result.nextRow((row, e) => {
        if (e) return reject(e);
        if (++read === 5) return resolve(result);
        next();
      });
      next();
    });
  });
`;

test('the process ends right after shutdown when a stream was read in part', async (t) => {
  const endings = {
    'cancel, then shutdown': 'result.cancel();',
    'stop reading, then shutdown': '',
  };
  for (const [label, ending] of Object.entries(endings)) {
    const outcome = await runMarked(`
      ${readFive}
      const c = new binding.Connection();
      c.connect(connectionString, credentials, null, null);
      readFive(c).then((result) => {
        ${ending}
        c.shutdown((e) => {
          mark();
          // the stream has ended with the shutdown
          result.nextRow((row, error) => console.log(JSON.stringify({ shutdown: e, row: row ?? null, ended: error instanceof Error })));
        });
      });
    `);
    checkExit(t, label, outcome);
    assert.deepEqual(lastJsonLine(outcome.stdout), { shutdown: null, row: null, ended: true }, label);
  }
});

test('shutdown answers a query waiting for its header and a reader waiting for a row, and the process ends', async (t) => {
  const outcome = await runMarked(`
    const c = new binding.Connection();
    c.connect(connectionString, credentials, null, null);
    const answers = {};
    const stream = c.query({ statement: '/*tw:{"rows":10,"delayRowsMs":30000}*/ SELECT' }, (error) => {
      if (error) throw error;
      stream.cppQueryResult.nextRow((first) => {
        // the second row is held back: this reader waits
        stream.cppQueryResult.nextRow((row, e) => { answers.row = { row: row ?? null, error: e instanceof Error }; });
        c.query({ statement: '/*tw:{"delayHeadersMs":30000}*/ SELECT' }, (e) => { answers.header = e instanceof Error; });
        setTimeout(() => c.shutdown(() => { mark(); answers.shutdown = true; }), 200);
      });
    });
    process.on('exit', () => console.log(JSON.stringify(answers)));
  `);
  checkExit(t, 'waiting for a header and for a row', outcome);
  assert.deepEqual(lastJsonLine(outcome.stdout), { row: { row: null, error: true }, header: true, shutdown: true });
});

test('a worker terminated mid-stream ends at once, and so does the process', async (t) => {
  const outcome = await runMarked(`
    const { Worker } = require('node:worker_threads');
    const workerBody = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const binding = require(workerData.modulePath);
      \${${JSON.stringify(readFive)}}
      const c = new binding.Connection();
      c.connect(workerData.connectionString, workerData.credentials, null, null);
      // kept busy, so that the terminate is what ends it, mid-stream
      readFive(c).then(() => { setInterval(() => {}, 1000); parentPort.postMessage('read'); });
    \`;
    const worker = new Worker(workerBody, { eval: true, workerData: { modulePath: ${JSON.stringify(modulePath)}, connectionString, credentials } });
    let terminatedAt;
    worker.on('message', () => { mark(); terminatedAt = Date.now(); worker.terminate(); });
    worker.on('error', (e) => { console.error(e); process.exitCode = 2; });
    worker.on('exit', (code) => console.log(JSON.stringify({ code, workerEndedMs: Date.now() - terminatedAt })));
  `);
  checkExit(t, 'terminated mid-stream', outcome);
  const { code, workerEndedMs } = lastJsonLine(outcome.stdout);
  t.diagnostic(`the worker ended ${workerEndedMs} ms after its terminate`);
  assert.equal(code, 1);
  assert.ok(workerEndedMs < EXIT_BOUND_MS, `the worker ended ${workerEndedMs} ms after its terminate`);
});

test('shutdown right after connect answers every query, also those handed to sessions still connecting', async (t) => {
  // Each child first times a query from connect to its answer on a connection of its own; the
  // shutdown then comes at a fraction of that time, so that across the children it lands while
  // the queued queries wait for the bootstrap, while they are handed to sessions that still
  // connect, and while their first rows come in, whatever this machine's speed.
  const fractions = [0, 0.2, 0.4, 0.5, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1, 1.1, 1.3];
  const queries = 6;
  const outcomes = await Promise.all(
    fractions.map((fraction) =>
      runMarked(`
        const statement = '/*tw:{"rows":100000}*/ SELECT';
        const timed = () => new Promise((resolve) => {
          const c = new binding.Connection();
          const started = process.hrtime.bigint();
          c.connect(connectionString, credentials, null, null);
          // one row, read to its end: this connection leaves nothing behind in any case
          const q = c.query({ statement: 'SELECT 1' }, () => {
            const ms = Number(process.hrtime.bigint() - started) / 1e6;
            const drain = () => q.cppQueryResult.nextRow((row) => (row === undefined ? c.shutdown(() => resolve(ms)) : drain()));
            drain();
          });
        });
        (async () => {
          const answerMs = await timed();
          const c = new binding.Connection();
          c.connect(connectionString, credentials, null, null);
          const answered = [];
          let shutdownAt = null;
          for (let i = 0; i < ${queries}; i++) {
            c.query({ statement }, (error) => answered.push({ at: Date.now(), error: error instanceof Error }));
          }
          setTimeout(() => c.shutdown(() => { shutdownAt = Date.now(); mark(); }), answerMs * ${fraction});
          process.on('exit', () => {
            const lateMs = Math.max(0, ...answered.map((a) => a.at - shutdownAt));
            const results = answered.filter((a) => !a.error).length;
            console.log(JSON.stringify({ answers: answered.length, results, lateMs, answerMs }));
          });
        })();
      `),
    ),
  );
  outcomes.forEach((outcome, index) => {
    const label = `shutdown at ${fractions[index]} of the answer time`;
    checkExit(t, label, outcome);
    const { answers, results, lateMs, answerMs } = lastJsonLine(outcome.stdout);
    t.diagnostic(
      `${label} (${answerMs.toFixed(1)} ms): ${results} of ${answers} with a result, the last answered ${lateMs} ms after the shutdown callback`,
    );
    assert.equal(answers, queries, label);
    assert.ok(lateMs < EXIT_BOUND_MS, `${label}: a query was answered ${lateMs} ms after the shutdown callback`);
  });
});

test('connect, query with rows left unread, shutdown: again and again, without keeping descriptors or threads', async (t) => {
  const cycles = process.env.TWPP_SANITIZER ? 40 : 200;
  const outcome = await runMarked(
    `
    ${readFive}
    const fs = require('node:fs');
    const fdTargets = () => fs.readdirSync('/proc/self/fd').map((fd) => { try { return fs.readlinkSync('/proc/self/fd/' + fd); } catch { return fd; } });
    // What a connection holds: its sockets and its I/O context's epoll, event and timer
    // descriptors. Node may open files of its own meanwhile (/dev/null was seen), which are not
    // counted.
    const held = (target) => target.startsWith('socket:') || target.startsWith('anon_inode:');
    const counts = () => ({ fds: fdTargets().filter(held).length, threads: fs.readdirSync('/proc/self/task').length });
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const cycle = async () => {
      const c = new binding.Connection();
      c.connect(connectionString, credentials, null, null);
      await readFive(c);
      await new Promise((r) => c.shutdown(r));
    };
    // The connections and results are collected; their instances free their I/O contexts.
    const settle = async (base, limitMs) => {
      const started = Date.now();
      for (;;) {
        globalThis.gc();
        await sleep(20);
        const now = counts();
        if ((base && now.fds <= base.fds && now.threads <= base.threads) || Date.now() - started > limitMs) {
          return { ...now, ms: Date.now() - started };
        }
      }
    };
    (async () => {
      await cycle();
      await settle(null, 500);
      const base = counts();
      const baseTargets = fdTargets();
      for (let i = 0; i < ${cycles}; i++) await cycle();
      const peak = counts();
      mark();
      const settled = await settle(base, 20000);
      const left = fdTargets();
      const extra = left.filter((target) => held(target) && !baseTargets.includes(target));
      console.log(JSON.stringify({ base, peak, settled, extra }));
    })();
  `,
    { nodeArgs: ['--expose-gc'] },
  );
  assert.equal(outcome.status, 0, outcome.stderr);
  const { base, peak, settled, extra } = lastJsonLine(outcome.stdout);
  t.diagnostic(`descriptors ${base.fds} → ${peak.fds} → ${settled.fds}, threads ${base.threads} → ${peak.threads} → ${settled.threads}, settled after ${settled.ms} ms`);
  assert.ok(settled.fds <= base.fds, `descriptors: ${base.fds} at the start, ${settled.fds} after ${settled.ms} ms: ${extra}`);
  assert.ok(settled.threads <= base.threads, `threads: ${base.threads} at the start, ${settled.threads} after ${settled.ms} ms`);
});

test('connect, query read to the end, shutdown: the threads end with each shutdown while the Connections are held', async (t) => {
  // No gc() here (the child has none): every Connection and QueryResult is kept, so no instance
  // is ever freed, and what ends must end by itself after the shutdown callback.
  const rounds = 100;
  const outcome = await runMarked(`
    const fs = require('node:fs');
    const threads = () => fs.readdirSync('/proc/self/task').length;
    // the I/O context's epoll, event and timer descriptors and the sockets
    const descriptors = () => fs.readdirSync('/proc/self/fd').filter((fd) => {
      try {
        const target = fs.readlinkSync('/proc/self/fd/' + fd);
        return target.startsWith('socket:') || target.startsWith('anon_inode:');
      } catch {
        return false;
      }
    }).length;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const held = [];
    const round = () => new Promise((resolve, reject) => {
      const c = new binding.Connection();
      const refused = c.connect(connectionString, credentials, null, null);
      if (refused) return reject(refused);
      const started = c.query({ statement: 'SELECT 1' }, (error) => {
        if (error) return reject(error);
        const result = started.cppQueryResult;
        held.push(c, result);
        const drain = () => result.nextRow((row, e) => {
          if (e) return reject(e);
          if (row !== undefined) return drain();
          c.shutdown(() => resolve(c));
        });
        drain();
      });
    });
    // Waits until the thread count is down to the target or the bound has passed.
    const settle = async (target, boundMs) => {
      const started = Date.now();
      for (;;) {
        const now = threads();
        if (now <= target || Date.now() - started >= boundMs) return { threads: now, ms: Date.now() - started };
        await sleep(10);
      }
    };
    (async () => {
      // the first connection makes the threads Node keeps (its thread pool among them)
      await round();
      await sleep(300);
      const base = { threads: threads(), descriptors: descriptors() };
      let peak = 0;
      let latest;
      for (let i = 0; i < ${rounds}; i++) {
        latest = await round();
        peak = Math.max(peak, threads());
      }
      mark();
      const settled = await settle(base.threads, 1000);
      const after = { ...settled, descriptors: descriptors() };
      // the held Connection still answers: refused, as on any closed cluster
      const refusal = await new Promise((resolve) => {
        const started = latest.query({ statement: 'SELECT 1' }, (error) => resolve({ returned: started.cppQueryErr instanceof Error, called: error instanceof Error }));
      });
      console.log(JSON.stringify({ base, peak, after, refusal }));
    })().catch((e) => { console.error(e); process.exitCode = 3; });
  `);
  checkExit(t, 'held connections', outcome);
  const { base, peak, after, refusal } = lastJsonLine(outcome.stdout);
  t.diagnostic(
    `threads ${base.threads} at the start, at most ${peak} during the ${rounds} rounds, ${after.threads} ${after.ms} ms after the last shutdown callback; descriptors ${base.descriptors} → ${after.descriptors} (each held instance keeps its I/O context's)`,
  );
  assert.ok(
    after.threads <= base.threads,
    `threads: ${base.threads} at the start, ${after.threads} 1 s after the last of ${rounds} shutdowns`,
  );
  assert.deepEqual(refusal, { returned: true, called: true });
});
