// The scope and collection routes of the management service over the document store's
// manifests (shared with the key-value side), the bucket maps with and without
// "nonDedupedHistory", and the index catalogue on "/query/service": statements, selections
// and the service's codes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from '../js/helpers/cluster.mjs';
import { KvClient } from './kv_test_client.mjs';
import { basic, exchange } from './http_test_client.mjs';

const cluster = useTestCluster(['--nodes', '2', '--buckets', 'default,tundra', '--no-fixtures']);
const d = cluster.description;
const FORM = 'application/x-www-form-urlencoded';
const GET_COLLECTION_ID = 0xbb;

async function mgmt(method, path, { body = '', auth } = {}) {
  const headers = { authorization: auth ?? basic(d.username, d.password) };
  if (body !== '') headers['content-type'] = FORM;
  const r = await exchange(d.nodes[0].ports.mgmt, { method, path, headers, body });
  return { status: r.status, body: r.body, json: () => JSON.parse(r.body) };
}

async function statement(text, params = {}, { auth } = {}) {
  const body = JSON.stringify({ statement: text, client_context_id: 'cc', ...params });
  const headers = { authorization: auth ?? basic(d.username, d.password), 'content-type': 'application/json' };
  const r = await exchange(d.nodes[1].ports.qryx, { method: 'POST', path: '/query/service', headers, body });
  return { status: r.status, json: JSON.parse(r.body) };
}

// The key-value side's answer for a collection path: { status, uid }.
async function collectionId(path, bucket = 'default') {
  const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
  try {
    await c.hello('agent', [0x07, 0x12]);
    await c.authenticate('PLAIN', d.username, d.password);
    await c.request(0x89, { key: bucket });
    const r = await c.request(GET_COLLECTION_ID, { value: path });
    return { status: r.status, uid: r.status === 0 ? r.extras.readUInt32BE(8) : null };
  } finally {
    c.close();
  }
}

const scopes = (bucket = 'default') => `/pools/default/buckets/${bucket}/scopes`;

describe('scopes and collections', () => {
  test('a scope and a collection made, listed, changed and dropped, seen by the key-value side', async () => {
    const listed = (await mgmt('GET', scopes())).json();
    assert.equal(listed.uid, '2');
    assert.deepEqual(listed.scopes.map((s) => s.name), ['_default', 'ironworks']);

    const made = await mgmt('POST', scopes(), { body: 'name=tenants' });
    assert.equal(made.status, 200);
    assert.deepEqual(made.json(), { uid: '3' });
    const collection = await mgmt('POST', `${scopes()}/tenants/collections`, { body: 'name=acme&maxTTL=3600' });
    assert.deepEqual(collection.json(), { uid: '4' });
    const { status, uid } = await collectionId('tenants.acme');
    assert.equal(status, 0);
    assert.equal(uid, 10, 'the next uid after the seeded ones');

    assert.deepEqual((await mgmt('PATCH', `${scopes()}/tenants/collections/acme`, { body: 'maxTTL=-1' })).json(), { uid: '5' });
    const tenants = (await mgmt('GET', scopes())).json().scopes.find((s) => s.name === 'tenants');
    assert.deepEqual(tenants.collections, [{ name: 'acme', uid: 'a', maxTTL: -1, history: false }]);

    assert.equal((await mgmt('DELETE', `${scopes()}/tenants/collections/acme`)).status, 200);
    assert.equal((await collectionId('tenants.acme')).status, 0x88);
    assert.equal((await mgmt('DELETE', `${scopes()}/tenants`)).status, 200);
    assert.equal((await collectionId('tenants.acme')).status, 0x8c);
    assert.equal((await mgmt('GET', scopes())).json().uid, '7');
  });

  test('refusals: existing names, missing scopes and collections, bad fields, unknown buckets, credentials', async () => {
    const cases = [
      ['POST', scopes(), 'name=ironworks', 400, 'Scope with name "ironworks" already exists'],
      ['POST', scopes(), 'name=_x', 400, 'First character must not be _ or %'],
      ['POST', scopes(), 'name=a%2Fb', 400, 'can only contain'],
      ['DELETE', `${scopes()}/ghosts`, '', 404, 'Scope with name "ghosts" is not found'],
      ['DELETE', `${scopes()}/_default`, '', 400, 'Deleting _default scope is not allowed'],
      ['POST', `${scopes()}/ironworks/collections`, 'name=hovels', 400, 'Collection with name "hovels" already exists'],
      ['POST', `${scopes()}/ghosts/collections`, 'name=x', 404, 'Scope with name "ghosts" is not found'],
      ['POST', `${scopes()}/ironworks/collections`, 'name=x&maxTTL=-2', 400, 'between -1 and'],
      ['POST', `${scopes()}/ironworks/collections`, 'name=x&colour=red', 400, 'Unsupported key'],
      ['PATCH', `${scopes()}/ironworks/collections/ghosts`, 'maxTTL=5', 404,
        'Collection with name "ghosts" in scope "ironworks" is not found'],
      ['DELETE', `${scopes()}/ironworks/collections/ghosts`, '', 404, 'is not found'],
      ['GET', scopes('nowhere'), '', 404, 'Requested resource not found.'],
    ];
    for (const [method, path, body, status, text] of cases) {
      const r = await mgmt(method, path, { body });
      assert.equal(r.status, status, `${method} ${path} ${body}`);
      assert.ok(r.body.replaceAll('\\"', '"').includes(text), `${method} ${path}: ${r.body}`);
    }
    assert.equal((await mgmt('GET', scopes(), { auth: basic('nobody', 'x') })).status, 401);
    assert.equal((await mgmt('GET', scopes())).json().uid, '2', 'nothing refused was applied');
  });

  test('history only on a bucket whose map lists "nonDedupedHistory": a basalt bucket, or one a test gave it', async () => {
    const history = () => mgmt('POST', `${scopes('tundra')}/ironworks/collections`, { body: 'name=h&history=true' });
    const capabilities = async (bucket) => (await mgmt('GET', `/pools/default/b/${bucket}`)).json().bucketCapabilities;
    assert.ok(!(await capabilities('tundra')).includes('nonDedupedHistory'));
    assert.equal((await history()).status, 400);

    await cluster.control('setBucketCapability', { bucket: 'tundra', name: 'nonDedupedHistory', enabled: true });
    assert.ok((await capabilities('tundra')).includes('nonDedupedHistory'));
    assert.equal((await history()).status, 200);
    const h = (await mgmt('GET', scopes('tundra'))).json().scopes[1].collections.find((c) => c.name === 'h');
    assert.equal(h.history, true);

    const created = await mgmt('POST', '/pools/default/buckets', {
      body: 'name=deep&ramQuotaMB=100&storageBackend=basalt',
    });
    assert.equal(created.status, 202);
    assert.ok((await capabilities('deep')).includes('nonDedupedHistory'));
    await cluster.control('setBucketCapability', { bucket: 'deep', name: 'nonDedupedHistory', enabled: false });
    assert.ok(!(await capabilities('deep')).includes('nonDedupedHistory'));
  });
});

describe('the index catalogue', () => {
  const FILTER_COLLECTION = '((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name)';
  const FILTER_BUCKET = '(bucket_id = $bucket_name OR (bucket_id IS MISSING AND keyspace_id = $bucket_name))';
  const list = (filter, params) =>
    statement(`SELECT \`idx\`.* FROM system:indexes AS idx WHERE ${filter} AND \`using\` = "gsi" ORDER BY is_primary DESC, name ASC`, params);
  const deferred = (filter, params) =>
    statement(
      `SELECT RAW name FROM system:indexes WHERE ${filter} AND state = "deferred" AND \`using\` = "gsi" ORDER BY is_primary DESC, name ASC`,
      params,
    );
  const hovels = { $bucket_name: 'default', $scope_name: 'ironworks', $collection_name: 'hovels' };

  test('create, list, build the deferred ones and drop, in every keyspace form', async () => {
    for (const text of [
      'CREATE PRIMARY INDEX  ON default:`default` USING GSI ',
      'CREATE INDEX `by_city` ON default:`default`.`ironworks`.`hovels`(`city`, `address`.`zip`) WHERE country = "fr" USING GSI WITH {"defer_build":true,"num_replica":1}',
      'CREATE INDEX `by_name` ON default:`default`.`ironworks`.`hovels`(`name`)  USING GSI WITH {"defer_build":true}',
      'CREATE PRIMARY INDEX `p` ON default:`default`.`ironworks`.`hovels` USING GSI ',
    ]) {
      const r = await statement(text);
      assert.equal(r.json.status, 'success', `${text}: ${JSON.stringify(r.json)}`);
    }
    const all = await list(FILTER_COLLECTION, hovels);
    assert.deepEqual(all.json.results.map((i) => [i.name, i.state, i.is_primary ?? false]), [
      ['p', 'online', true], ['by_city', 'deferred', false], ['by_name', 'deferred', false],
    ]);
    const byCity = all.json.results[1];
    assert.deepEqual([byCity.bucket_id, byCity.scope_id, byCity.keyspace_id, byCity.condition, byCity.index_key],
      ['default', 'ironworks', 'hovels', 'country = "fr"', ['`city`', '`address`.`zip`']]);
    const bucketLevel = (await list(FILTER_BUCKET, { $bucket_name: 'default', $scope_name: '', $collection_name: '' })).json;
    assert.deepEqual(bucketLevel.results.map((i) => [i.name, i.keyspace_id, i.bucket_id]), [['#primary', 'default', undefined]]);

    assert.deepEqual((await deferred(FILTER_COLLECTION, hovels)).json.results, ['by_city', 'by_name']);
    const built = await statement('BUILD INDEX ON default:`default`.`ironworks`.`hovels` (`by_city`,`by_name`)');
    assert.equal(built.json.status, 'success');
    assert.deepEqual((await deferred(FILTER_COLLECTION, hovels)).json.results, []);

    for (const text of [
      'DROP INDEX `by_city` ON default:`default`.`ironworks`.`hovels` USING GSI',
      'DROP PRIMARY INDEX ON default:`default` USING GSI',
      'DROP INDEX `default`.`nothing` USING GSI',
    ]) {
      const r = await statement(text);
      assert.equal(r.json.status, text.includes('nothing') ? 'errors' : 'success', text);
    }
    assert.deepEqual((await list(FILTER_COLLECTION, hovels)).json.results.map((i) => i.name), ['p', 'by_name']);
  });

  test('the codes: exists, missing keyspace, scope, collection and index, credentials, limits', async () => {
    await statement('CREATE INDEX `a` ON default:`default`.`ironworks`.`hovels`(`x`)  USING GSI ');
    const cases = [
      ['CREATE INDEX `a` ON default:`default`.`ironworks`.`hovels`(`x`)  USING GSI ', 4300, 409],
      ['CREATE PRIMARY INDEX  ON default:`nowhere` USING GSI ', 12003, 404],
      ['CREATE PRIMARY INDEX  ON default:`default`.`ghosts`.`x` USING GSI ', 12021, 404],
      ['CREATE PRIMARY INDEX  ON default:`default`.`ironworks`.`ghosts` USING GSI ', 12003, 404],
      ['DROP PRIMARY INDEX ON default:`default` USING GSI', 12004, 404],
      ['DROP INDEX `zz` ON default:`default`.`ironworks`.`hovels` USING GSI', 12016, 404],
      ['BUILD INDEX ON default:`default`.`ironworks`.`hovels` (`zz`)', 12016, 404],
      ['CREATE INDEX oops ON default:`default`(x) USING GSI', 3000, 400],
    ];
    for (const [text, code, status] of cases) {
      const r = await statement(text);
      assert.equal(r.status, status, text);
      assert.equal(r.json.status, 'errors', text);
      assert.equal(r.json.errors[0].code, code, text);
    }
    const missing = await statement('CREATE PRIMARY INDEX  ON default:`default`.`ironworks`.`ghosts` USING GSI ');
    assert.ok(missing.json.errors[0].msg.includes('missing_collection'));
    const denied = await statement('DROP PRIMARY INDEX ON default:`default` USING GSI', {}, { auth: basic('nobody', 'x') });
    assert.equal(denied.json.errors[0].code, 13014);
    assert.ok(denied.json.errors[0].msg.includes('User does not have credentials'));

    await cluster.control('setQueryIndexBehaviour', { indexesPerScope: 1 });
    const limited = await statement('CREATE INDEX `b` ON default:`default`.`ironworks`.`hovels`(`y`)  USING GSI ');
    assert.equal(limited.json.errors[0].code, 5000);
    assert.ok(limited.json.errors[0].msg.includes('Limit for number of indexes that can be created per scope has been reached'));
    await cluster.control('setQueryIndexBehaviour', { rateLimited: true });
    const rate = await list(FILTER_COLLECTION, hovels);
    assert.deepEqual([rate.status, rate.json.errors[0].code], [429, 1191]);
  });

  test('other statements still reach the statement service', async () => {
    const r = await statement('SELECT 1');
    assert.equal(r.json.status, 'success');
    assert.deepEqual(r.json.results, [{ $1: 1 }]);
  });
});
