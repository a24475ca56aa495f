// Design documents as documents: stored, read, listed by the management service with their
// revisions, queried, dropped; the 400 and 404 answers.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';

const { d } = useCluster({ nodes: 1 });

async function views(method, path, body = '') {
  const headers = body === '' ? {} : { 'content-type': 'application/json' };
  const r = await exchange(d.nodes[0].ports.tapi, { method, path, headers, body: typeof body === 'string' ? body : JSON.stringify(body) });
  return { status: r.status, json: () => JSON.parse(r.body) };
}

async function listing(bucket, auth = basic(d.username, d.password)) {
  const r = await exchange(d.nodes[0].ports.mgmt, { method: 'GET', path: `/pools/default/buckets/${bucket}/ddocs`, headers: { authorization: auth } });
  return { status: r.status, json: () => JSON.parse(r.body) };
}

describe('a design document from store to drop', () => {
  test('stored in both namespaces, read, listed with revisions, queried and dropped', async () => {
    const baits = { views: { by_name: { map: 'function (doc) { emit(doc.name); }', reduce: '_count' } } };
    assert.equal((await views('PUT', '/default/_design/dev_baits', baits)).status, 201);
    assert.equal((await views('PUT', '/default/_design/baits', { views: { all: { map: 'function (d) {}' } } })).status, 201);
    assert.deepEqual((await views('GET', '/default/_design/dev_baits')).json(), baits);

    const first = (await listing('default')).json().rows;
    assert.deepEqual(first.map((r) => r.doc.meta.id), ['_design/dev_baits', '_design/baits']);
    assert.deepEqual(first[0].doc.json, baits);
    assert.match(first[0].doc.meta.rev, /^1-[0-9a-f]{8}$/);
    assert.equal((await views('PUT', '/default/_design/dev_baits', baits)).status, 201);
    assert.match((await listing('default')).json().rows[0].doc.meta.rev, /^2-/, 'a new revision for each store');

    const query = await views('GET', '/default/_design/dev_baits/_view/by_name');
    assert.deepEqual([query.status, query.json().rows], [200, []]);

    assert.equal((await views('DELETE', '/default/_design/dev_baits')).status, 200);
    assert.equal((await views('GET', '/default/_design/dev_baits')).status, 404);
    assert.equal((await views('DELETE', '/default/_design/dev_baits')).status, 404);
    assert.deepEqual((await listing('default')).json().rows.map((r) => r.doc.meta.id), ['_design/baits']);
  });
});

describe('refusals', () => {
  test('bodies, buckets and credentials', async () => {
    for (const body of ['{', '[]', { views: [] }, { views: { v: {} } }, { views: { v: { map: 'm', reduce: 1 } } }]) {
      assert.equal((await views('PUT', '/default/_design/d', body)).status, 400, JSON.stringify(body));
    }
    const noBucket = await views('PUT', '/nope/_design/d', { views: {} });
    assert.deepEqual([noBucket.status, noBucket.json().reason], [404, 'no_such_bucket']);
    assert.equal((await views('GET', '/nope/_design/d')).status, 404);
    assert.equal((await listing('nope')).status, 404);
    assert.equal((await listing('default', basic(d.username, 'wrong'))).status, 401);
    assert.deepEqual((await listing('default')).json(), { rows: [] });
  });
});
