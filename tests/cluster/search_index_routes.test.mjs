// The search service's index management model: a definition's life (create, replace by uuid,
// read, list, switches, count, analysis, statistics, drop), the scoped paths and their
// capability, the vector capability, the quota, scripted failures and credentials.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';
import { MAX_SEARCH_INDEXES } from './search_index_routes.mjs';

const tc = useCluster({ nodes: 1 });
const { d } = tc;

async function fts(method, path, body, { auth } = {}) {
  const headers = { authorization: auth ?? basic(d.username, d.password) };
  if (body !== undefined) headers['content-type'] = 'application/json';
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const r = await exchange(d.nodes[0].ports.fts, { method, path, headers, body: text });
  let json = null;
  try {
    json = JSON.parse(r.body);
  } catch {
    // plain-text answers
  }
  return { status: r.status, body: r.body, json };
}

const definition = (name, extra = {}) => ({ name, type: 'textscan-index', sourceType: 'tarnfeed', sourceName: 'default', ...extra });
const vectorParams = { mapping: { types: { t: { properties: { v: { fields: [{ type: 'vector', dims: 2 }] } } } } } };

describe('search index management', () => {
  test('a definition from creation to drop', async () => {
    const created = await fts('PUT', '/api/index/hovels', definition('hovels', { params: { mapping: { fallback_mapping: {} } } }));
    assert.equal(created.status, 200);
    assert.equal(created.json.status, 'ok');
    assert.equal(created.json.name, 'hovels');
    const { uuid } = created.json;
    assert.match(uuid, /^[0-9a-f]{16}$/);

    const again = await fts('PUT', '/api/index/hovels', definition('hovels'));
    assert.equal(again.status, 400);
    assert.match(again.json.error, /index with the same name already exists/);
    const stale = await fts('PUT', '/api/index/hovels', definition('hovels', { uuid: 'other' }));
    assert.equal(stale.status, 400);
    assert.match(stale.json.error, /did not match input uuid/);
    const replaced = await fts('PUT', '/api/index/hovels', definition('hovels', { uuid }));
    assert.equal(replaced.status, 200);
    assert.notEqual(replaced.json.uuid, uuid);

    const got = await fts('GET', '/api/index/hovels');
    assert.equal(got.json.status, 'ok');
    assert.equal(got.json.indexDef.uuid, replaced.json.uuid);
    assert.equal(got.json.indexDef.prevIndexUUID, uuid);
    assert.deepEqual(got.json.indexDef.planParams.nodePlanParams, { '': { '': { canRead: true, canWrite: true } } });

    for (const [path, key, value] of [
      ['ingestControl/pause', 'canWrite', false],
      ['queryControl/disallow', 'canRead', false],
    ]) {
      assert.equal((await fts('POST', `/api/index/hovels/${path}`)).json.status, 'ok');
      const plan = (await fts('GET', '/api/index/hovels')).json.indexDef.planParams;
      assert.equal(plan.nodePlanParams[''][''][key], value);
    }
    assert.equal((await fts('POST', '/api/index/hovels/planFreezeControl/freeze')).status, 200);
    assert.equal((await fts('GET', '/api/index/hovels')).json.indexDef.planParams.planFrozen, true);
    const badOp = await fts('POST', '/api/index/hovels/planFreezeControl/thaw');
    assert.equal(badOp.status, 400);
    assert.match(badOp.json.error, /unsupported op: thaw/);

    await tc.control('setSearchIndex', { name: 'hovels', hits: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] });
    assert.deepEqual((await fts('GET', '/api/index/hovels/count')).json, { status: 'ok', count: 3 });
    const stats = await fts('GET', '/api/stats/index/hovels');
    assert.equal(stats.json.doc_count, 3);
    assert.equal(stats.json.ingest_paused, true);
    assert.equal((await fts('GET', '/api/nsstats')).json['default:hovels:doc_count'], 3);

    const analysis = await fts('POST', '/api/index/hovels/analyzeDoc', { title: 'Hello, World', n: 1 });
    assert.deepEqual(analysis.json, {
      status: 'ok',
      analyzed: [{ field: 'title', tokens: [{ term: 'hello', position: 1 }, { term: 'world', position: 2 }] }],
    });
    const notJson = await fts('POST', '/api/index/hovels/analyzeDoc', '{');
    assert.equal(notJson.status, 400);

    assert.equal((await fts('DELETE', '/api/index/hovels')).json.status, 'ok');
    for (const [method, path, text] of [
      ['GET', '/api/index/hovels', /index not found/],
      ['DELETE', '/api/index/hovels', /index not found/],
      ['GET', '/api/index/hovels/count', /index not found/],
      ['GET', '/api/stats/index/hovels', /index not found/],
      ['POST', '/api/index/hovels/queryControl/allow', /index not found/],
      ['POST', '/api/index/hovels/analyzeDoc', /no indexName: hovels/],
    ]) {
      const r = await fts(method, path, method === 'POST' ? {} : undefined);
      assert.equal(r.status, 400, path);
      assert.match(r.body, text, path);
    }
  });

  test('refused definitions', async () => {
    const cases = [
      ['/api/index/a', '{', /error parsing index definition/],
      ['/api/index/a', [], /must be an object/],
      ['/api/index/a', definition('b'), /differs from the path/],
      ['/api/index/a', definition('a', { type: 'other' }), /unknown indexType/],
      ['/api/index/a', definition('a', { params: [1] }), /params must be an object/],
      ['/api/index/1a', definition('1a'), /index name is invalid/],
      ['/api/index/a%2Fb', definition('a/b'), /index name is invalid/],
      ['/api/index/a', definition('a', { uuid: 'u' }), /index not found/],
    ];
    for (const [path, body, text] of cases) {
      const r = await fts('PUT', path, body);
      assert.equal(r.status, 400, path);
      assert.equal(r.json.status, 'fail');
      assert.match(r.json.error, text);
    }
    assert.equal((await fts('GET', '/api/index')).json.indexDefs.indexDefs.a, undefined);
  });

  test('a vector index needs the capability in the map', async () => {
    await tc.control('setClusterCapabilities', { search: ['scopedSearchIndex'] });
    const refused = await fts('PUT', '/api/index/v', definition('v', { params: vectorParams }));
    assert.equal(refused.status, 400);
    assert.match(refused.json.error, /vector typed fields not supported/);
    await tc.control('setClusterCapabilities', { search: ['vectorSearch', 'scopedSearchIndex'] });
    assert.equal((await fts('PUT', '/api/index/v', definition('v', { params: vectorParams }))).status, 200);
  });

  test('scoped indexes are listed apart and need the capability', async () => {
    const scoped = '/api/bucket/default/scope/s1/index';
    assert.equal((await fts('PUT', `${scoped}/i`, definition('i'))).status, 200);
    assert.equal((await fts('PUT', '/api/bucket/default/scope/s2/index/i', definition('i'))).status, 200);
    assert.equal((await fts('PUT', '/api/index/i', definition('i'))).status, 200);
    assert.deepEqual(Object.keys((await fts('GET', scoped)).json.indexDefs.indexDefs), ['default.s1.i']);
    assert.deepEqual(Object.keys((await fts('GET', '/api/index')).json.indexDefs.indexDefs).sort(),
      ['default.s1.i', 'default.s2.i', 'i']);
    assert.equal((await fts('GET', `${scoped}/i/count`)).json.count, 0);
    await tc.control('setClusterCapabilities', { search: ['vectorSearch'] });
    const r = await fts('GET', `${scoped}/i`);
    assert.equal(r.status, 404);
    assert.deepEqual(r.json, { status: 'fail', error: 'page not found' });
    assert.equal((await fts('GET', '/api/index/i')).status, 200);
  });

  test('the quota of indexes', async () => {
    for (let i = 0; i < MAX_SEARCH_INDEXES; i++) {
      assert.equal((await fts('PUT', `/api/index/i${i}`, definition(`i${i}`))).status, 200);
    }
    const r = await fts('PUT', '/api/index/more', definition('more'));
    assert.equal(r.status, 400);
    assert.match(r.json.error, /num_fts_indexes \(active \+ pending\)/);
  });

  test('scripted failures answer first, credentials before them', async () => {
    await tc.control('addSearchFailure', { index: 'x', error: { status: 429, error: 'Limit(s) exceeded [num_concurrent_requests]' } });
    assert.equal((await fts('GET', '/api/index/x', undefined, { auth: basic(d.username, 'wrong') })).status, 401);
    const limited = await fts('GET', '/api/index/x');
    assert.equal(limited.status, 429);
    assert.match(limited.body, /Limit\(s\) exceeded/);
    assert.equal((await fts('GET', '/api/index/x')).status, 400);
  });
});
