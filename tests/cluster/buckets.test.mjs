// Buckets of the simulated cluster: each bucket's own map over the nodes, the not-ready mode,
// pushes to the connections of one bucket, a node that moves to other ports, and the opening
// times of connection records.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control } from './kv_test_client.mjs';

const { d } = useCluster({ nodes: 3, buckets: ['default', 'tundra'] });

async function session(node, bucket) {
  const port = (await control(d, 'description')).nodes[node].ports.kv;
  const c = await KvClient.connect({ port });
  await c.hello('agent', [0x07, 0x0d, 0x12]);
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  if (bucket !== undefined) assert.equal((await c.request(0x89, { key: bucket })).status, 0);
  return c;
}

describe('bucket maps', () => {
  test('a fetch with a selected bucket answers that bucket\'s map over the three nodes', async () => {
    for (const name of ['default', 'tundra']) {
      const c = await session(1, name);
      const map = JSON.parse((await c.request(0xb5)).value);
      assert.equal(map.name, name);
      assert.deepEqual(map.vBucketServerMap.serverList, d.nodes.map((n) => `127.0.0.1:${n.ports.kv}`));
      assert.ok(map.vBucketServerMap.vBucketMap.every((row) => row[0] >= 0 && row[0] < 3));
      assert.deepEqual(map.nodesExt.map((n) => n.hostname), ['127.0.0.1', '127.0.0.1', '127.0.0.1']);
      assert.deepEqual(map.nodesExt.map((n) => n.thisNode === true), [false, true, false]);
      c.close();
    }
  });

  test('a bucket that is not ready answers not_found until it is ready; an unknown one no_access', async () => {
    const c = await session(0);
    assert.equal((await c.request(0x89, { key: 'nope' })).status, 0x24);
    await control(d, 'setBucket', { name: 'tundra', ready: false });
    assert.equal((await c.request(0x89, { key: 'tundra' })).status, 0x01);
    assert.equal((await c.request(0x89, { key: 'tundra' })).status, 0x01);
    assert.equal((await c.request(0x89, { key: 'default' })).status, 0, 'other buckets stay ready');
    await control(d, 'setBucket', { name: 'tundra', ready: true });
    assert.equal((await c.request(0x89, { key: 'tundra' })).status, 0);
    await control(d, 'setBucket', { name: 'tundra', ready: false });
    await control(d, 'reset');
    assert.equal((await c.request(0x89, { key: 'tundra' })).status, 0, 'reset makes every bucket ready');
    await assert.rejects(control(d, 'setBucket', { name: 'nope' }), /no bucket nope/);
    c.close();
  });

  test('a push for one bucket reaches only the connections that selected it', async () => {
    const onDefault = await session(0, 'default');
    const onTundra = await session(1, 'tundra');
    const { rev, pushed } = await control(d, 'changeMap', { push: { bucket: 'tundra' } });
    assert.equal(pushed, 1);
    const note = await onTundra.next();
    assert.deepEqual([note.opcode, note.key, JSON.parse(note.value).name], [0x01, 'tundra', 'tundra']);
    assert.equal(JSON.parse(note.value).rev, rev);
    assert.equal(await onDefault.next(100), null);
    onDefault.close();
    onTundra.close();
  });

  test('an older revision can be set, and a node can leave and join again', async () => {
    const c = await session(0, 'default');
    const { rev } = await control(d, 'changeMap', { removeNode: 2, rev: 3 });
    assert.equal(rev, 3);
    const shrunk = JSON.parse((await c.request(0xb5)).value);
    assert.equal(shrunk.rev, 3);
    assert.equal(shrunk.vBucketServerMap.serverList.length, 2);
    await control(d, 'changeMap', { restoreNode: 2 });
    const grown = JSON.parse((await c.request(0xb5)).value);
    assert.equal(grown.vBucketServerMap.serverList.length, 3);
    c.close();
  });
});

describe('a node that moves', () => {
  test('takes new key-value ports, cuts its connections and leaves the old port closed', async () => {
    const old = d.nodes[1].ports;
    const c = await session(1, 'default');
    const { rev } = await control(d, 'changeMap', { moveNode: 1 });
    assert.equal(await c.next(), null, 'the connection to the old port is cut');
    const moved = (await control(d, 'description')).nodes[1].ports;
    assert.notEqual(moved.kv, old.kv);
    assert.notEqual(moved.kvSSL, old.kvSSL);
    assert.equal(moved.mgmt, old.mgmt, 'other services stay');
    await assert.rejects(KvClient.connect({ port: old.kv }), /ECONNREFUSED/);
    const fresh = await session(1, 'default');
    const map = JSON.parse((await fresh.request(0xb5)).value);
    assert.equal(map.rev, rev);
    assert.equal(map.nodesExt[1].services.kv, moved.kv);
    assert.equal(map.vBucketServerMap.serverList[1], `127.0.0.1:${moved.kv}`);
    fresh.close();
  });
});

describe('connection records', () => {
  test('carry the time they were opened, in order', async () => {
    const a = await session(0);
    const b = await session(2);
    const records = (await control(d, 'listConnections')).filter((r) => r.service === 'kv' && r.open);
    assert.equal(records.length, 2);
    assert.ok(records.every((r) => typeof r.openedAtMs === 'number' && r.openedAtMs > 0));
    assert.ok(records[0].openedAtMs <= records[1].openedAtMs);
    a.close();
    b.close();
  });
});
