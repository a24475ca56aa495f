// The management service's buckets and cluster, against the cluster process:
// a bucket's life from create to drop (shared with the key-value side), the
// refusals with their "errors", credentials, and the bucket and cluster
// descriptions.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from '../js/helpers/cluster.mjs';
import { KvClient } from './kv_test_client.mjs';
import { basic, exchange } from './http_test_client.mjs';

const cluster = useTestCluster(['--nodes', '3', '--buckets', 'default,tundra', '--no-fixtures']);
const d = cluster.description;
const FORM = 'application/x-www-form-urlencoded';

// One request to a node's management port; a body goes as a form unless headers say otherwise.
async function mgmt(method, path, { body = '', headers = {}, node = 0, auth } = {}) {
  const all = { authorization: auth === undefined ? basic(d.username, d.password) : auth, ...headers };
  if (body !== '' && all['content-type'] === undefined) all['content-type'] = FORM;
  if (all.authorization === null) delete all.authorization;
  const r = await exchange(d.nodes[node].ports.mgmt, { method, path, headers: all, body });
  return { status: r.status, headers: r.headers, body: r.body, json: () => JSON.parse(r.body) };
}

// Selects a bucket on a key-value connection: the status of the selection.
async function selectBucket(name, node = 0) {
  const c = await KvClient.connect({ port: d.nodes[node].ports.kv });
  try {
    await c.hello('agent', [0x07]);
    assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
    return (await c.request(0x89, { key: name })).status;
  } finally {
    c.close();
  }
}

const EVERY_SETTING =
  'name=life&bucketType=tarnwick&ramQuotaMB=256&replicaNumber=2&maxTTL=0&replicaIndex=1' +
  '&historyRetentionCollectionDefault=false&historyRetentionBytes=2147483648&historyRetentionSeconds=600' +
  '&flushEnabled=0&numVBuckets=128&evictionPolicy=fullEviction&compressionMode=active' +
  '&conflictResolutionType=lww&durabilityMinLevel=majorityAndPersistActive&storageBackend=basalt';

describe('a bucket from create to drop', () => {
  test('create, get, get all, update, flush and drop, seen by the key-value side too', async () => {
    assert.equal((await mgmt('POST', '/pools/default/buckets', { body: EVERY_SETTING })).status, 202);
    assert.equal(await selectBucket('life', 2), 0, 'a created bucket can be selected at once');

    const got = await mgmt('GET', '/pools/default/buckets/life');
    assert.equal(got.status, 200);
    const b = got.json();
    assert.match(b.uuid, /^[0-9a-f]{32}$/);
    assert.deepEqual(
      {
        name: b.name, bucketType: b.bucketType, rawRAM: b.quota.rawRAM, replicaNumber: b.replicaNumber, maxTTL: b.maxTTL,
        replicaIndex: b.replicaIndex, historyRetentionCollectionDefault: b.historyRetentionCollectionDefault,
        historyRetentionBytes: b.historyRetentionBytes, historyRetentionSeconds: b.historyRetentionSeconds,
        flush: b.controllers.flush, numVBuckets: b.numVBuckets, evictionPolicy: b.evictionPolicy,
        compressionMode: b.compressionMode, conflictResolutionType: b.conflictResolutionType,
        durabilityMinLevel: b.durabilityMinLevel, storageBackend: b.storageBackend,
      },
      {
        name: 'life', bucketType: 'vellmor', rawRAM: 256 * 1048576, replicaNumber: 2, maxTTL: 0, replicaIndex: true,
        historyRetentionCollectionDefault: false, historyRetentionBytes: 2147483648, historyRetentionSeconds: 600,
        flush: undefined, numVBuckets: 128, evictionPolicy: 'fullEviction', compressionMode: 'active',
        conflictResolutionType: 'lww', durabilityMinLevel: 'majorityAndPersistActive', storageBackend: 'basalt',
      },
    );
    assert.equal(b.nodes.length, 3);
    for (const [i, n] of b.nodes.entries()) {
      assert.equal(n.hostname, `127.0.0.1:${d.nodes[i].ports.mgmt}`);
      assert.equal(typeof n.status, 'string');
      assert.equal(typeof n.version, 'string');
      assert.ok(n.services.includes('kv'));
      assert.equal(n.ports.direct, d.nodes[i].ports.kv);
    }
    assert.ok(b.bucketCapabilities.includes('durableWrite'));

    const all = await mgmt('GET', '/pools/default/buckets', { node: 1 });
    assert.equal(all.status, 200);
    assert.deepEqual(all.json().map((x) => x.name), ['default', 'tundra', 'life']);
    assert.deepEqual(all.json()[2], b, 'every node answers the same bucket');

    // the update body of a client begins with "&"
    const update = await mgmt('POST', '/pools/default/buckets/life', { body: '&ramQuotaMB=512&flushEnabled=1&maxTTL=60' });
    assert.equal(update.status, 200, update.body);
    const updated = (await mgmt('GET', '/pools/default/buckets/life')).json();
    assert.equal(updated.quota.rawRAM, 512 * 1048576);
    assert.equal(updated.maxTTL, 60);
    assert.equal(updated.controllers.flush, '/pools/default/buckets/life/controller/doFlush');
    assert.equal(updated.uuid, b.uuid);
    assert.equal(updated.replicaNumber, 2, 'what the update leaves out stays');

    await cluster.control('setDocuments', { bucket: 'life', documents: [{ key: 'k', value: '{"a":1}' }] });
    assert.equal((await mgmt('GET', '/pools/default/buckets/life')).json().basicStats.itemCount, 1);
    assert.equal((await mgmt('POST', '/pools/default/buckets/life/controller/doFlush')).status, 200);
    assert.equal((await cluster.control('getDocument', { bucket: 'life', key: 'k' })).found, false);
    assert.equal((await mgmt('GET', '/pools/default/buckets/life')).status, 200, 'a flush keeps the bucket');

    assert.equal((await mgmt('DELETE', '/pools/default/buckets/life')).status, 200);
    for (const [method, path] of [
      ['GET', '/pools/default/buckets/life'],
      ['GET', '/pools/default/b/life'],
      ['POST', '/pools/default/buckets/life'],
      ['POST', '/pools/default/buckets/life/controller/doFlush'],
      ['DELETE', '/pools/default/buckets/life'],
    ]) {
      assert.equal((await mgmt(method, path)).status, 404, `${method} ${path}`);
    }
    assert.equal(await selectBucket('life'), 0x24, 'a dropped bucket can no longer be selected');
    assert.deepEqual((await mgmt('GET', '/pools/default/buckets')).json().map((x) => x.name), ['default', 'tundra']);
  });

  test('a reset brings back the buckets of the start and forgets the created ones', async () => {
    const before = (await mgmt('GET', '/pools/default/buckets/default')).json();
    assert.equal((await mgmt('POST', '/pools/default/buckets', { body: 'name=passing&ramQuotaMB=100' })).status, 202);
    assert.equal((await mgmt('DELETE', '/pools/default/buckets/tundra')).status, 200);
    assert.equal((await mgmt('POST', '/pools/default/buckets/default', { body: 'ramQuotaMB=300' })).status, 200);
    await cluster.control('reset');
    assert.deepEqual((await mgmt('GET', '/pools/default/buckets')).json().map((x) => x.name), ['default', 'tundra']);
    assert.deepEqual((await mgmt('GET', '/pools/default/buckets/default')).json(), before);
    assert.equal(await selectBucket('tundra'), 0);
  });

  test('a bucket name with a percent sign is found by its escaped path segment', async () => {
    assert.equal((await mgmt('POST', '/pools/default/buckets', { body: 'name=50%25-off&ramQuotaMB=100' })).status, 202);
    const got = await mgmt('GET', '/pools/default/buckets/50%25-off');
    assert.equal(got.status, 200);
    assert.equal(got.json().name, '50%-off');
    assert.equal((await mgmt('GET', '/pools/default/b/50%25-off')).json().name, '50%-off');
    assert.equal((await mgmt('DELETE', '/pools/default/buckets/50%25-off')).status, 200);
  });

  test('memcached and ephemeral buckets read back with the settings of their type', async () => {
    assert.equal((await mgmt('POST', '/pools/default/buckets', { body: 'name=cache&bucketType=memcached&ramQuotaMB=100' })).status, 202);
    const memcached = (await mgmt('GET', '/pools/default/buckets/cache')).json();
    assert.equal(memcached.bucketType, 'memcached');
    assert.equal(memcached.replicaNumber, 0);
    assert.equal(memcached.evictionPolicy, '');
    assert.deepEqual(memcached.bucketCapabilities, []);
    for (const absent of ['maxTTL', 'compressionMode', 'durabilityMinLevel', 'replicaIndex', 'storageBackend']) {
      assert.equal(memcached[absent], undefined, absent);
    }
    const body = 'name=fleeting&bucketType=ephemeral&ramQuotaMB=100&evictionPolicy=nruEviction&durabilityMinLevel=majority';
    assert.equal((await mgmt('POST', '/pools/default/buckets', { body })).status, 202);
    const ephemeral = (await mgmt('GET', '/pools/default/buckets/fleeting')).json();
    assert.deepEqual([ephemeral.bucketType, ephemeral.evictionPolicy, ephemeral.durabilityMinLevel], ['ephemeral', 'nruEviction', 'majority']);
    assert.equal(ephemeral.storageBackend, undefined);
  });
});

describe('refusals', () => {
  // [what, method, path, body, status, the "errors" members expected (all of them), headers?]
  const cases = [
    ['an existing name', 'POST', '/pools/default/buckets', 'name=default&ramQuotaMB=100', 400, { name: 'Bucket with given name already exists' }],
    ['no name', 'POST', '/pools/default/buckets', 'ramQuotaMB=100', 400, { name: 'Bucket name cannot be empty' }],
    ['a name with a slash', 'POST', '/pools/default/buckets', 'name=a%2Fb&ramQuotaMB=100', 400,
      { name: 'Bucket name can only contain characters in range A-Z, a-z, 0-9 as well as underscore, period, dash & percent.' }],
    ['a name that starts with a dot', 'POST', '/pools/default/buckets', 'name=.hidden&ramQuotaMB=100', 400, { name: 'Bucket name cannot start with dot.' }],
    ['a name of 101 characters', 'POST', '/pools/default/buckets', `name=${'n'.repeat(101)}&ramQuotaMB=100`, 400, { name: 'Bucket name cannot exceed 100 characters' }],
    ['no quota', 'POST', '/pools/default/buckets', 'name=q', 400, { ramQuotaMB: 'The RAM quota must be specified' }],
    ['a quota below the least', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=99', 400, { ramQuotaMB: 'RAM quota cannot be less than 100 MiB' }],
    ['a quota that is no number', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=lots', 400, { ramQuotaMB: 'The RAM quota must be a number.' }],
    ['a quota larger than the cluster has', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=8000', 400,
      { ramQuotaMB: 'RAM quota specified is too large to be provisioned into this cluster.' }],
    ['an unknown type', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&bucketType=marsh', 400, { bucketType: 'invalid bucket type' }],
    ['four replicas', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&replicaNumber=4', 400,
      { replicaNumber: 'Replica number must be an integer between 0 and 3' }],
    ['an ephemeral eviction policy on a persistent bucket', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&evictionPolicy=noEviction', 400,
      { evictionPolicy: 'The value must be one of the following: [valueOnly,fullEviction]' }],
    ['replicas of a memcached bucket', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&bucketType=memcached&replicaNumber=1', 400,
      { replicaNumber: 'Replica number is not supported for memcached buckets' }],
    ['a replica index on an ephemeral bucket', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&bucketType=ephemeral&replicaIndex=1', 400,
      { replicaIndex: 'Replica index is not supported for ephemeral buckets' }],
    ['history retention on tarnstore', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&historyRetentionSeconds=5', 400,
      { historyRetentionSeconds: 'History retention can only be used with the basalt storage backend' }],
    ['custom conflict resolution without developer preview', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&conflictResolutionType=custom', 400,
      { conflictResolutionType: 'Conflict resolution type custom is supported only with developer preview enabled' }],
    ['64 vbuckets', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&numVBuckets=64', 400, { numVBuckets: 'Number of vbuckets must be one of 128, 1024' }],
    ['an unknown key', 'POST', '/pools/default/buckets', 'name=q&ramQuotaMB=100&colour=blue', 400, { colour: 'Unsupported key' }],
    ['several faults at once, each under its field', 'POST', '/pools/default/buckets', 'name=default&ramQuotaMB=1&flushEnabled=2', 400,
      { name: 'Bucket with given name already exists', ramQuotaMB: 'RAM quota cannot be less than 100 MiB', flushEnabled: 'The value must be one of the following: [0,1]' }],
    ['a JSON body', 'POST', '/pools/default/buckets', '{"name":"q"}', 400, { _: 'The content type must be application/x-www-form-urlencoded' },
      { 'content-type': 'application/json' }],
    ['a bad escape in the form', 'POST', '/pools/default/buckets', 'name=q%zz&ramQuotaMB=100', 400, { _: 'bad escape "%zz" in "q%zz"' }],
    ['an update of the type', 'POST', '/pools/default/buckets/default', 'bucketType=ephemeral', 400,
      { bucketType: 'bucketType cannot be changed after the bucket was created' }],
    ['an update of the name', 'POST', '/pools/default/buckets/default', 'name=other', 400, { name: 'Bucket name cannot be changed' }],
    ['an update below the least quota', 'POST', '/pools/default/buckets/default', '&ramQuotaMB=10', 400, { ramQuotaMB: 'RAM quota cannot be less than 100 MiB' }],
    ['developer preview switched off', 'POST', '/settings/developerPreview', 'enabled=maybe', 400, { enabled: 'The value must be one of the following: [false,true]' }],
    ['developer preview without a value', 'POST', '/settings/developerPreview', '', 400, { enabled: 'The value must be specified' }],
  ];
  for (const [what, method, path, body, status, errors, headers] of cases) {
    test(what, async () => {
      const r = await mgmt(method, path, { body, headers });
      assert.equal(r.status, status, r.body);
      assert.deepEqual(r.json().errors, errors);
    });
  }

  test('nothing refused was made or changed', async () => {
    for (const [, method, path, body, , , headers] of cases) await mgmt(method, path, { body, headers });
    assert.deepEqual((await mgmt('GET', '/pools/default/buckets')).json().map((x) => x.name), ['default', 'tundra']);
    const b = (await mgmt('GET', '/pools/default/buckets/default')).json();
    assert.deepEqual([b.bucketType, b.quota.rawRAM], ['vellmor', 100 * 1048576]);
  });

  test('a flush of a bucket whose flush is off says that flush is disabled', async () => {
    const r = await mgmt('POST', '/pools/default/buckets/tundra/controller/doFlush');
    assert.equal(r.status, 400);
    assert.match(r.body, /Flush is disabled/);
  });

  test('unknown buckets are 404 on every bucket route', async () => {
    for (const [method, path] of [
      ['GET', '/pools/default/buckets/nope'],
      ['POST', '/pools/default/buckets/nope'],
      ['DELETE', '/pools/default/buckets/nope'],
      ['POST', '/pools/default/buckets/nope/controller/doFlush'],
      ['GET', '/pools/default/b/nope'],
      // "a/b" decoded is one segment naming no bucket
      ['GET', '/pools/default/buckets/a%2Fb'],
    ]) {
      assert.equal((await mgmt(method, path, { body: method === 'POST' && !path.endsWith('doFlush') ? 'ramQuotaMB=100' : '' })).status, 404, `${method} ${path}`);
    }
  });

  test('bad credentials are 401 on every route, before anything else is looked at', async () => {
    const auths = [
      basic(d.username, 'wrong'),
      basic('nobody', d.password),
      null,
      `Basic ${Buffer.from(`${d.username}:${d.password}`).toString('base64').replace(/=+$/, '')}`,
      `Bearer ${d.password}`,
    ];
    const routes = [
      ['GET', '/pools/default'],
      ['GET', '/pools/default/buckets'],
      ['POST', '/pools/default/buckets', 'name=sneaky&ramQuotaMB=100'],
      ['GET', '/pools/default/buckets/default'],
      ['GET', '/pools/default/buckets/nope'],
      ['POST', '/pools/default/buckets/default', 'ramQuotaMB=200'],
      ['DELETE', '/pools/default/buckets/tundra'],
      ['POST', '/pools/default/buckets/tundra/controller/doFlush'],
      ['GET', '/pools/default/b/default'],
      ['POST', '/settings/developerPreview', 'enabled=true'],
    ];
    for (const auth of auths) {
      for (const [method, path, body = ''] of routes) {
        const r = await mgmt(method, path, { body, auth });
        assert.equal(r.status, 401, `${auth} ${method} ${path}`);
        assert.equal(r.body, '');
        assert.match(r.headers['www-authenticate'], /^Basic realm=/);
      }
    }
    assert.deepEqual((await mgmt('GET', '/pools/default/buckets')).json().map((x) => x.name), ['default', 'tundra']);
    assert.equal((await mgmt('GET', '/pools/default')).json().isDeveloperPreview, false);
  });
});

describe('descriptions', () => {
  test('a bucket\'s description: its map with server groups, vbuckets, capabilities and backend', async () => {
    await cluster.control('setServerGroups', { groups: ['b', 'a', 'b'] });
    const r = await mgmt('GET', '/pools/default/b/default', { node: 2 });
    assert.equal(r.status, 200);
    const map = r.json();
    const bucket = (await mgmt('GET', '/pools/default/buckets/default')).json();
    assert.deepEqual([map.name, map.uuid], ['default', bucket.uuid]);
    assert.equal(map.storageBackend, 'tarnstore');
    assert.deepEqual(map.nodesExt.map((n) => n.serverGroup), ['b', 'a', 'b']);
    assert.deepEqual(map.nodesExt.map((n) => n.services.kv), d.nodes.map((n) => n.ports.kv));
    assert.deepEqual(map.nodesExt.map((n) => n.services.kvSSL), d.nodes.map((n) => n.ports.kvSSL));
    assert.equal(map.vBucketServerMap.numReplicas, 1);
    assert.equal(map.vBucketServerMap.vBucketMap.length, 1024);
    assert.deepEqual(map.vBucketServerMap.vBucketMap.slice(0, 3), [[0, 1], [1, 2], [2, 0]]);
    assert.deepEqual(map.bucketCapabilities, bucket.bucketCapabilities);
    // as the key-value side hands it out
    const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
    await c.hello('agent', [0x07]);
    await c.authenticate('PLAIN', d.username, d.password);
    await c.request(0x89, { key: 'default' });
    const kvMap = JSON.parse((await c.request(0xb5)).value);
    c.close();
    assert.deepEqual(map.vBucketServerMap, kvMap.vBucketServerMap);
    assert.deepEqual(map.nodesExt.map((n) => n.serverGroup), kvMap.nodesExt.map((n) => n.serverGroup));
  });

  test('the cluster\'s description: nodes, their services and the buckets', async () => {
    await cluster.control('changeMap', { dropService: { node: 1, service: 'analytics' } });
    assert.equal((await mgmt('POST', '/pools/default/buckets', { body: 'name=extra&ramQuotaMB=100' })).status, 202);
    const r = await mgmt('GET', '/pools/default', { node: 1 });
    assert.equal(r.status, 200);
    const info = r.json();
    assert.equal(info.nodes.length, 3);
    for (const [i, n] of info.nodes.entries()) {
      assert.equal(n.hostname, `127.0.0.1:${d.nodes[i].ports.mgmt}`);
      assert.equal(n.nodeUUID, d.nodes[i].nodeUUID);
      for (const key of ['otpNode', 'version', 'os', 'status']) assert.equal(typeof n[key], 'string', key);
      assert.deepEqual(n.services, i === 1 ? ['kv', 'qryx', 'fts', 'eventing'] : ['kv', 'qryx', 'tzan', 'fts', 'eventing']);
    }
    const buckets = (await mgmt('GET', '/pools/default/buckets')).json();
    assert.deepEqual(info.bucketNames, buckets.map((b) => ({ bucketName: b.name, uuid: b.uuid })));
    assert.deepEqual(info.bucketNames.map((b) => b.bucketName), ['default', 'tundra', 'extra']);
    assert.equal(info.isDeveloperPreview, false);
  });

  test('developer preview: switched on once for good, and what it opens', async () => {
    const enable = await mgmt('POST', '/settings/developerPreview', { body: 'enabled=true' });
    assert.equal(enable.status, 200);
    assert.equal((await mgmt('GET', '/pools/default', { node: 2 })).json().isDeveloperPreview, true);
    assert.equal((await mgmt('POST', '/settings/developerPreview', { body: 'enabled=true' })).status, 200, 'again is no fault');
    const off = await mgmt('POST', '/settings/developerPreview', { body: 'enabled=false' });
    assert.equal(off.status, 400);
    assert.deepEqual(off.json().errors, { enabled: 'Developer preview cannot be disabled once it has been enabled' });
    const custom = await mgmt('POST', '/pools/default/buckets', { body: 'name=mine&ramQuotaMB=100&conflictResolutionType=custom' });
    assert.equal(custom.status, 202, custom.body);
    await cluster.control('reset');
    assert.equal((await mgmt('GET', '/pools/default')).json().isDeveloperPreview, false);
  });
});
