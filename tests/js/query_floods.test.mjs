// A query from JavaScript against a node that floods its reply: a "content-length" far past any
// bound and then a stream, a chunked body that never ends, a 2 GB JSON array (announced, and
// ended by the close). The query road holds its own bounds on the text around the rows: the caller
// hears of the failure at once, the process stays far below the size of the reply, and the next
// query reads its rows as before. Each case runs in a process of its own, whose peak resident set
// is its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine, runModuleScript } from './helpers/child.mjs';

const cluster = useTestCluster(['--nodes', '1', '--no-fixtures']);
// far below the 2-4 GB the floods carry; the row lexer holds at most 16 MiB of text around the rows.
// A sanitizer keeps freed memory back on purpose: there only the answers are checked.
const GROWTH_BOUND_MIB = process.env.TWPP_SANITIZER ? Infinity : 160;

const floods = [
  { name: 'content-length 4000000000, then a stream', flood: { framing: 'length', contentLength: 4000000000 } },
  { name: 'a chunked body that never ends', flood: { framing: 'chunked' } },
  { name: 'a 2 GB JSON array, its length announced', flood: { framing: 'length', content: 'array', bytes: 2 ** 31 } },
  { name: 'a 2 GB JSON array, ended by the close', flood: { framing: 'close', content: 'array', bytes: 2 ** 31 } },
];

// Connects, runs the flooded query and then a small one; prints what each answered, how soon the
// first did and how far the resident set grew meanwhile.
const script = `
const fs = require('node:fs');
const kib = (field) => Number(/(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8').split('\\n').find((l) => l.startsWith(field)))[1]);
const { connectionString, credentials } = JSON.parse(process.env.FLOOD_CLUSTER);
const c = new binding.Connection();
function run(statement) {
  return new Promise((resolve) => {
    let started;
    started = c.query({ statement }, (error) => {
      if (error) return resolve({ stage: 'query', error: { code: error.code, name: error.core_err_code ?? error.client_err_code } });
      let rows = 0;
      const next = () => started.cppQueryResult.nextRow((row, rowError) => {
        if (typeof row === 'string') { rows += 1; return next(); }
        resolve(rowError ? { stage: 'rows', rows, error: { code: rowError.code, name: rowError.core_err_code ?? rowError.client_err_code } } : { stage: 'end', rows });
      });
      next();
    });
  });
}
(async () => {
  const refused = c.connect(connectionString, credentials, null, null);
  if (refused !== null) throw new Error(String(refused));
  fs.writeFileSync('/proc/self/clear_refs', '5');
  const before = kib('VmRSS:');
  const start = Date.now();
  const flooded = await run('SELECT flooded');
  const elapsedMs = Date.now() - start;
  const growthMib = Math.round((kib('VmHWM:') - before) / 1024);
  const after = await run('/*tw:{"rows":3}*/ SELECT');
  c.shutdown(() => console.log(JSON.stringify({ flooded, elapsedMs, growthMib, after })));
})();
`;

test('a flooded query fails at once within the query road bounds, and the next one reads its rows', async (t) => {
  for (const { name, flood } of floods) {
    await cluster.control('reset');
    await cluster.control('addHttpRule', { service: 'analytics', method: 'POST', path: '/api/v1/request', times: 1, flood });
    const outcome = await runModuleScript(script, {
      env: { FLOOD_CLUSTER: JSON.stringify({ connectionString: cluster.description.connectionString, credentials: cluster.credentials }) },
      timeoutMs: 60000,
    });
    assert.equal(outcome.status, 0, `${name}: ${outcome.signal ?? ''} ${outcome.stderr}`);
    const seen = lastJsonLine(outcome.stdout);
    t.diagnostic(`${name}: ${JSON.stringify(seen.flooded)} in ${seen.elapsedMs} ms, peak growth ${seen.growthMib} MiB`);
    assert.notEqual(seen.flooded.stage, 'end', `${name}: the flooded query was taken for a success`);
    assert.ok(seen.flooded.error, name);
    assert.ok(seen.elapsedMs < 10000, `${name}: answered after ${seen.elapsedMs} ms`);
    assert.ok(seen.growthMib < GROWTH_BOUND_MIB, `${name}: the process grew by ${seen.growthMib} MiB`);
    assert.deepEqual(seen.after, { stage: 'end', rows: 3 }, name);
  }
});
