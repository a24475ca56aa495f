// The search service: scripted indexes, paging, facets, the scoped path and its
// capability, consistency vectors, and the error texts by status.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { control } from './kv_test_client.mjs';
import { exchange } from './http_test_client.mjs';

const tc = useCluster({ nodes: 1 });
const { d } = tc;

const search = async (path, body) => {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  const r = await exchange(d.nodes[0].ports.fts, { method: 'POST', path, headers: { 'content-type': 'application/json' }, body: text });
  return { status: r.status, json: JSON.parse(r.body) };
};
const query = (extra = {}) => ({ query: { match_all: {} }, ctl: { timeout: 75000 }, ...extra });

describe('search queries', () => {
  test('a scripted index answers its hits, paged, with counts and facets', async () => {
    const hits = [0, 1, 2, 3, 4].map((i) => ({ index: 'baits', id: `b${i}`, score: 5 - i }));
    const facets = { type: { field: 'type', total: 5, missing: 0, other: 0, terms: [{ term: 'ale', count: 5 }] } };
    await control(d, 'setSearchIndex', { name: 'baits', hits, facets, maxScore: 5, took: 42 });
    const r = await search('/api/index/baits/query', query({ from: 1, size: 2 }));
    assert.equal(r.status, 200);
    assert.deepEqual(r.json.hits.map((h) => h.id), ['b1', 'b2']);
    assert.equal(r.json.total_hits, 5);
    assert.equal(r.json.max_score, 5);
    assert.equal(r.json.took, 42);
    assert.deepEqual(r.json.status, { total: 1, failed: 0, successful: 1 });
    assert.deepEqual(r.json.facets, facets);
  });

  test('a generated hit set streams in full', async () => {
    await control(d, 'setSearchIndex', { name: 'big', generate: { count: 5000, fieldBytes: 10 } });
    const r = await search('/api/index/big/query', query({ size: 5000 }));
    assert.equal(r.json.hits.length, 5000);
    assert.equal(r.json.hits[4999].id, 'doc-4999');
  });

  test('the scoped path finds the scoped index and needs the capability', async () => {
    await control(d, 'setSearchIndex', { name: 'idx', bucket: 'default', scope: 's1', hits: [{ id: 'x' }] });
    const path = '/api/bucket/default/scope/s1/index/idx/query';
    assert.deepEqual((await search(path, query())).json.hits, [{ id: 'x' }]);
    // the unscoped index of that name does not exist
    assert.equal((await search('/api/index/idx/query', query())).status, 400);
    await control(d, 'setClusterCapabilities', { search: ['vectorSearch'] });
    const r = await search(path, query());
    assert.equal(r.status, 404);
    assert.deepEqual(r.json, { status: 'fail', error: 'page not found' });
  });

  test('a vector query needs the capability', async () => {
    await control(d, 'setSearchIndex', { name: 'v' });
    assert.equal((await search('/api/index/v/query', query({ knn: [{ field: 'f', k: 1 }] }))).status, 200);
    await control(d, 'setClusterCapabilities', { search: [] });
    assert.equal((await search('/api/index/v/query', query({ knn: [{ field: 'f', k: 1 }] }))).status, 400);
  });
});

describe('search errors', () => {
  const cases = [
    ['an unknown index', async () => {}, 'nothere', 400, 'index not found'],
    ['a body that is no JSON', async () => control(d, 'setSearchIndex', { name: 'i' }), 'i', 400, 'parse error', '{'],
    ['a body without ctl.timeout', async () => control(d, 'setSearchIndex', { name: 'i' }), 'i', 400, 'parse error', { query: {} }],
    ['a scripted index-not-ready', async () => control(d, 'addSearchFailure', { error: 'indexNotReady' }), 'i', 400, 'no planPIndexes for indexName'],
    ['a scripted rate limit', async () => control(d, 'addSearchFailure', { error: 'queriesPerMinute' }), 'i', 429, 'num_queries_per_min'],
    ['a scripted 404', async () => control(d, 'addSearchFailure', { error: 'notFound', index: 'i' }), 'i', 404, 'page not found'],
    ['a partition uuid the index does not know', async () =>
      control(d, 'setSearchIndex', { name: 'i', vectors: { '5/1234': 10 } }), 'i', 400, 'pindex_consistency mismatched partition',
    query({ ctl: { timeout: 1, consistency: { level: 'at_plus', vectors: { i: { '5/999': 1 } } } } })],
  ];
  for (const [name, setup, index, status, text, body] of cases) {
    test(name, async () => {
      await setup();
      const r = await search(`/api/index/${index}/query`, body ?? query());
      assert.equal(r.status, status);
      assert.equal(r.json.status, 'fail');
      assert.ok(r.json.error.includes(text), r.json.error);
    });
  }

  test('a scripted failure is used up', async () => {
    await control(d, 'setSearchIndex', { name: 'i' });
    await control(d, 'addSearchFailure', { error: 'concurrentRequests', times: 1 });
    assert.equal((await search('/api/index/i/query', query())).status, 429);
    assert.equal((await search('/api/index/i/query', query())).status, 200);
  });

  test('a consistency vector the index has reached is met', async () => {
    await control(d, 'setSearchIndex', { name: 'i', vectors: { '5/1234': 10 } });
    const ctl = { timeout: 1, consistency: { level: 'at_plus', vectors: { i: { '5/1234': 10 } } } };
    assert.equal((await search('/api/index/i/query', query({ ctl }))).status, 200);
  });
});

describe('capabilities in the map', () => {
  test('setClusterCapabilities changes the search group, keeps the others and a reset restores it', async () => {
    const before = tc.cluster.mapFor(null);
    await control(d, 'setClusterCapabilities', { search: ['vectorSearch'] });
    const changed = tc.cluster.mapFor(null);
    assert.deepEqual(changed.clusterCapabilities.search, ['vectorSearch']);
    assert.deepEqual(changed.clusterCapabilities.qryx, before.clusterCapabilities.qryx);
    assert.ok(changed.rev > before.rev);
    await control(d, 'reset');
    assert.deepEqual(tc.cluster.mapFor(null).clusterCapabilities, before.clusterCapabilities);
  });
});
