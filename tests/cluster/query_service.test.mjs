// "/query/service" on the query and the analytics ports: the statement table, prepared statements,
// the option checks, the error codes, and the map's query capabilities.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { control } from './kv_test_client.mjs';
import { basic, exchange } from './http_test_client.mjs';

const tc = useCluster({ nodes: 1 });
const { d } = tc;

async function post(body, { key = 'qryx', auth = basic(d.username, d.password), headers = {} } = {}) {
  const r = await exchange(d.nodes[0].ports[key], {
    path: '/query/service',
    headers: { 'content-type': 'application/json', authorization: auth, ...headers },
    body: JSON.stringify(body),
  });
  return { status: r.status, reply: JSON.parse(r.body) };
}

describe('statements', () => {
  const cases = [
    ['a number', { statement: 'SELECT 42' }, [{ $1: 42 }]],
    ['a named parameter', { statement: 'SELECT $x', $x: { a: [1] } }, [{ $1: { a: [1] } }]],
    ['a positional parameter', { statement: 'SELECT $1', args: ['first'] }, [{ $1: 'first' }]],
    ['the people of a scope', { statement: 'SELECT name FROM people', query_context: 'default:`b`.`s`' },
      ['ada', 'grace', 'linus'].map((name) => ({ name, scope: 'default:`b`.`s`' }))],
  ];
  for (const [name, body, rows] of cases) {
    test(name, async () => {
      const { status, reply } = await post({ client_context_id: 'cc', ...body });
      assert.equal(status, 200);
      assert.equal(reply.status, 'success');
      assert.equal(reply.clientContextID, 'cc');
      assert.deepEqual(reply.results, rows);
      assert.equal(reply.metrics.resultCount, rows.length);
    });
  }

  test('a large result arrives whole, in order', async () => {
    const { reply } = await post({ statement: 'SELECT * FROM numbers LIMIT 5000' });
    assert.equal(reply.results.length, 5000);
    assert.deepEqual(reply.results[4999], { n: 4999, text: 'row 4999 of 5000' });
  });

  test('the analytics port answers the same table with processed objects', async () => {
    const { status, reply } = await post({ statement: 'SELECT 7' }, { key: 'tzan', headers: { 'analytics-priority': '-1' } });
    assert.equal(status, 200);
    assert.deepEqual(reply.results, [{ $1: 7 }]);
    assert.equal(reply.metrics.processedObjects, 1);
    const [seen] = await control(d, 'queryRequests', { service: 'analytics' });
    assert.equal(seen.priority, '-1');
  });
});

describe('errors', () => {
  const cases = [
    ['qryx', 'RAISE 12009 REASON 17014 not there', 500, { code: 12009, msg: 'not there', reason: { code: 17014 } }, 'errors'],
    ['qryx', 'RAISE 4300 The index exists', 400, { code: 4300, msg: 'The index exists' }, 'errors'],
    ['qryx', 'NONSENSE', 400, { code: 3000, msg: 'syntax error - at NONSENSE' }, 'errors'],
    ['tzan', 'RAISE 23007 queue full', 503, { code: 23007, msg: 'queue full' }, 'fatal'],
    ['tzan', 'RAISE 24045 no dataset', 400, { code: 24045, msg: 'no dataset' }, 'fatal'],
  ];
  for (const [key, statement, httpStatus, error, replyStatus] of cases) {
    test(`${key} ${statement}`, async () => {
      const { status, reply } = await post({ statement }, { key });
      assert.equal(status, httpStatus);
      assert.equal(reply.status, replyStatus);
      assert.deepEqual(reply.errors, [error]);
    });
  }

  test('bad credentials are 13014', async () => {
    const { status, reply } = await post({ statement: 'SELECT 1' }, { auth: basic(d.username, 'wrong') });
    assert.equal(status, 401);
    assert.equal(reply.errors[0].code, 13014);
  });
});

describe('option checks', () => {
  const refused = [
    ['at_plus without vectors', { scan_consistency: 'at_plus' }],
    ['a vector entry of the wrong form', { scan_consistency: 'at_plus', scan_vectors: { b: { 7: ['1', '2'] } } }],
    ['a partition uuid as a number', { scan_consistency: 'at_plus', scan_vectors: { b: { 7: [1, 2] } } }],
    ['scan_wait with not_bounded', { scan_consistency: 'not_bounded', scan_wait: '10ms' }],
    ['a count as a number', { scan_cap: 10 }],
    ['an unreadable timeout', { timeout: '10 seconds' }],
    ['an unknown consistency', { scan_consistency: 'eventually' }],
  ];
  for (const [name, options] of refused) {
    test(`refused: ${name}`, async () => {
      const { status, reply } = await post({ statement: 'SELECT 1', ...options });
      assert.equal(status, 400);
      assert.equal(reply.errors[0].code, 1065);
    });
  }

  test('accepted: at_plus with vectors, scan_wait and decimal counts', async () => {
    const { status } = await post({
      statement: 'SELECT 1',
      scan_consistency: 'at_plus',
      scan_vectors: { b: { 7: [12, '3456'] } },
      scan_wait: '50ms',
      scan_cap: '10',
      timeout: '4500ms',
    });
    assert.equal(status, 200);
  });

  test('use_replica follows the map capability', async () => {
    assert.equal((await post({ statement: 'SELECT 1', use_replica: 'on' })).status, 200);
    await control(d, 'changeMap', { clusterCapabilities: { qryx: ['enhancedPreparedStatements'] } });
    const { status, reply } = await post({ statement: 'SELECT 1', use_replica: 'on' });
    assert.equal(status, 400);
    assert.match(reply.errors[0].msg, /use_replica/);
    const map = tc.cluster.mapFor(null);
    assert.deepEqual(map.clusterCapabilities.qryx, ['enhancedPreparedStatements']);
    assert.deepEqual(map.clusterCapabilities.search, ['vectorSearch', 'scopedSearchIndex']);
  });
});

describe('prepared statements', () => {
  test('PREPARE with auto_execute runs it and names it; the name runs it again', async () => {
    const first = await post({ statement: 'PREPARE SELECT 5', auto_execute: true });
    assert.deepEqual(first.reply.results, [{ $1: 5 }]);
    assert.equal(typeof first.reply.prepared, 'string');
    const again = await post({ prepared: first.reply.prepared });
    assert.deepEqual(again.reply.results, [{ $1: 5 }]);
  });

  test('PREPARE alone answers the plan as its one row; name and plan run it', async () => {
    const { reply } = await post({ statement: 'PREPARE SELECT 6' });
    assert.equal(reply.prepared, undefined);
    assert.equal(reply.results.length, 1);
    const { name, encoded_plan: plan } = reply.results[0];
    assert.deepEqual((await post({ prepared: name, encoded_plan: plan })).reply.results, [{ $1: 6 }]);
    assert.equal((await post({ prepared: name, encoded_plan: 'other' })).reply.errors[0].code, 4070);
  });

  test('an unknown name is 4040; a plan alone is enough', async () => {
    assert.equal((await post({ prepared: 'nobody' })).reply.errors[0].code, 4040);
    const { reply } = await post({ statement: 'PREPARE SELECT name FROM people', query_context: 'default:`b`.`a`' });
    await control(d, 'reset');
    const { name, encoded_plan: plan } = reply.results[0];
    // the plan runs in its own scope, whatever the request says
    const rows = (await post({ prepared: name, encoded_plan: plan, query_context: 'default:`b`.`z`' })).reply.results;
    assert.equal(rows[0].scope, 'default:`b`.`a`');
  });

  test('stale names answer the scripted code as often as asked', async () => {
    const { reply } = await post({ statement: 'PREPARE SELECT 8', auto_execute: true });
    await control(d, 'setQueryBehaviour', { stale: { code: 4050, times: 1 } });
    assert.equal((await post({ prepared: reply.prepared })).reply.errors[0].code, 4050);
    assert.deepEqual((await post({ prepared: reply.prepared })).reply.results, [{ $1: 8 }]);
  });
});
