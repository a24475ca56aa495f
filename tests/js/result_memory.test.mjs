// What a QueryResult holds: once its rows have ended, failed or been canceled it lets go of its
// stream at once, while the JavaScript object is still referenced, and keeps only what later calls
// answer; one dropped while its rows still stream is collected under the memory that stream holds,
// not left to wait for the garbage collector to come by on its own. Each case runs in a process of
// its own, whose resident set and descriptors are its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine, runModuleScript } from './helpers/child.mjs';

const cluster = useTestCluster(['--nodes', '1'], { reset: false });

const directed = (directive) => `/*tw:${JSON.stringify(directive)}*/ SELECT`;

// The script's prelude: a connection to the cluster and promise forms of query and nextRow.
function prelude() {
  return `
    const fs = require('node:fs');
    const connection = new binding.Connection();
    const refused = connection.connect(${JSON.stringify(cluster.description.connectionString)},
      ${JSON.stringify(cluster.credentials)}, null, null);
    if (refused !== null) throw refused;
    const query = (statement) => new Promise((resolve, reject) => {
      const started = connection.query({ statement }, (error) => (error ? reject(error) : resolve(started.cppQueryResult)));
    });
    const nextRow = (result) => new Promise((resolve) => result.nextRow((...args) => resolve(args)));
    const readOn = async (result) => {
      let rows = 0;
      for (;;) {
        const [row, error] = await nextRow(result);
        if (typeof row !== 'string') {
          // each query has an id of its own
          return { rows, error: error && { code: error.code, message: error.message.replace(/client_context_id=\\S+/, 'client_context_id=ID') } };
        }
        rows += 1;
      }
    };
    const rssKib = () => Number(/VmRSS:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
    const shutdown = () => new Promise((resolve) => connection.shutdown(resolve));
  `;
}

// Each result has 2,000 rows, more than the first batch holds, so its stream has begun when it
// finishes. `finish` ends it and answers what the caller saw.
const finishes = [
  {
    name: 'read to its end',
    directive: { rows: 2000 },
    finish: 'async (result) => ({ ...(await readOn(result)), count: result.metadata().metrics.result_count })',
    seen: { rows: 2000, error: null, count: 2000 },
    again: null,
  },
  {
    name: 'canceled among its rows',
    directive: { rows: 2000 },
    finish: `async (result) => {
      await nextRow(result);
      const canceled = result.cancel();
      return { canceled, ...(await readOn(result)), metadata: result.metadata() };
    }`,
    seen: {
      canceled: true,
      rows: 0,
      error: { code: 1, message: /^The query operation was canceled by the caller after 1 rows had been delivered\./ },
      metadata: null,
    },
    again: 1,
  },
  {
    name: 'failed among its rows (the connection closed)',
    directive: { rows: 2000, closeAfterRows: 500 },
    finish: 'readOn',
    seen: { rows: 500, error: { code: 1007 } },
    again: 1007,
  },
  {
    name: 'failed at its end (errors after the rows)',
    directive: { rows: 2000, trailerErrors: [{ code: 25000, msg: 'Internal error' }] },
    finish: 'async (result) => ({ ...(await readOn(result)), count: result.metadata().metrics.result_count })',
    seen: { rows: 2000, error: { code: 4 }, count: 2000 },
    again: 4,
  },
];

function checkSeen(seen, expected, name) {
  assert.equal(seen.rows, expected.rows, name);
  if (expected.error === null) assert.equal(seen.error, null, name);
  else {
    assert.equal(seen.error?.code, expected.error.code, `${name}: ${JSON.stringify(seen.error)}`);
    if (expected.error.message) assert.match(seen.error.message, expected.error.message, name);
  }
  for (const key of ['canceled', 'count', 'metadata']) if (key in expected) assert.deepEqual(seen[key], expected[key], name);
}

test('a finished result holds nothing of its stream, however it finished', async (t) => {
  for (const c of finishes) {
    // A warm-up, then 1,500 more, all kept referenced: what the resident set gains is what each
    // kept result holds, its stream's lexer, buffers and operation among it if it kept them.
    const script = `
      ${prelude()}
      const finish = ${c.finish};
      const settled = async () => {
        for (let i = 0; i < 5; i++) {
          globalThis.gc();
          await new Promise((r) => setImmediate(r));
        }
        return rssKib();
      };
      const kept = [];
      const seen = new Set();
      const run = async (count) => {
        for (let i = 0; i < count; i += 10) {
          const results = await Promise.all(Array.from({ length: 10 }, () => query(${JSON.stringify(directed(c.directive))})));
          for (const result of results) {
            seen.add(JSON.stringify(await finish(result)));
            kept.push(result);
          }
        }
      };
      (async () => {
        await run(200);
        const before = await settled();
        await run(1500);
        const perResultKib = ((await settled()) - before) / 1500;
        // later calls are answered from what the result kept
        const again = await nextRow(kept[0]);
        await shutdown();
        console.log(JSON.stringify({ seen: [...seen].map((s) => JSON.parse(s)), perResultKib, kept: kept.length,
          again: again[1] === null ? null : again[1].code, againRow: again[0] === undefined ? 'undefined' : again[0] }));
      })();
    `;
    const outcome = await runModuleScript(script, { nodeArgs: ['--expose-gc'] });
    assert.equal(outcome.status, 0, `${c.name}: ${outcome.stderr}`);
    const { seen, perResultKib, kept, again, againRow } = lastJsonLine(outcome.stdout);
    t.diagnostic(`${c.name}: ${perResultKib.toFixed(2)} KiB of resident memory for each of ${kept - 200} results kept`);
    assert.equal(seen.length, 1, `${c.name}: ${JSON.stringify(seen.slice(0, 3))}`);
    checkSeen(seen[0], c.seen, c.name);
    assert.equal(again, c.again, c.name);
    assert.equal(againRow, c.again === null ? 'undefined' : null, c.name);
    // A sanitizer keeps freed memory back on purpose: there only the answers count. A result that
    // kept its stream held 20 to 50 KiB; one that lets go of it, about 5.
    if (!process.env.TWPP_SANITIZER) assert.ok(perResultKib < 16, `${c.name}: ${perResultKib} KiB for each result kept`);
  }
});

test('results dropped while their rows stream are collected under the memory they hold', async (t) => {
  // 400 queries of 200,000 rows, each dropped after its first row without a cancel; each stream
  // reads on to its bound, about 1 MiB, and keeps its connection until its QueryResult is
  // collected. Nothing else here makes garbage enough to bring the collector by soon.
  const script = `
    ${prelude()}
    const take = async () => {
      const result = await query(${JSON.stringify(directed({ rows: 200000 }))});
      return typeof (await nextRow(result))[0];
    };
    (async () => {
      let maxDescriptors = 0;
      let maxRssMib = 0;
      const rows = new Set();
      for (let i = 0; i < 400; i++) {
        rows.add(await take());
        // every tenth: reading them makes garbage too
        if (i % 10 === 9) {
          maxDescriptors = Math.max(maxDescriptors, fs.readdirSync('/proc/self/fd').length);
          maxRssMib = Math.max(maxRssMib, rssKib() / 1024);
        }
      }
      await shutdown();
      console.log(JSON.stringify({ rows: [...rows], maxDescriptors, maxRssMib }));
    })();
  `;
  const outcome = await runModuleScript(script);
  assert.equal(outcome.status, 0, outcome.stderr);
  const { rows, maxDescriptors, maxRssMib } = lastJsonLine(outcome.stdout);
  t.diagnostic(`at most ${maxDescriptors} descriptors open and ${maxRssMib.toFixed(0)} MiB resident`);
  assert.deepEqual(rows, ['string']);
  // Told nothing of the streams, the engine came by after some 220 of them (about 230 descriptors
  // and 300 MiB); told of them, after some 60 (about 90 descriptors).
  assert.ok(maxDescriptors < 150, `${maxDescriptors} descriptors open at most`);
});
