// GET_REPLICA through raw key-value frames: each node answers from the copy of the partition its
// column of the map names, a lagging copy with the version it has received; and the map's server
// groups and bucket capabilities as a test sets them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control, frame } from './kv_test_client.mjs';

const UPSERT = 0x01;
const REMOVE = 0x04;
const GET_REPLICA = 0x83;
const SELECT_BUCKET = 0x89;
const GET_CLUSTER_CONFIG = 0xb5;
const NOT_FOUND = 0x01;
const NOT_MY_VBUCKET = 0x07;

const { d } = useCluster({ nodes: 3 });

async function open(node) {
  const c = await KvClient.connect({ port: d.nodes[node].ports.kv });
  await c.hello('replicas', [0x07]);
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  assert.equal((await c.request(SELECT_BUCKET, { key: 'default' })).status, 0);
  return c;
}

// Partition 0: its row is [0, 1, 2] over the three nodes, as far as the replicas reach.
async function send(c, opcode, fields = {}) {
  const opaque = ++c.opaque;
  c.send(frame({ opcode, opaque, ...fields }));
  const reply = await c.next();
  assert.equal(reply.opaque, opaque);
  return reply;
}

function upsertExtras() {
  return Buffer.alloc(8);
}

const seed = (key, value, flags = 0) => control(d, 'setDocuments', { documents: [{ key, value, flags }] });

test('each node answers from the copy its column names', async () => {
  await seed('doc', 'seeded', 0x2a);
  const cases = [
    { node: 0, status: NOT_MY_VBUCKET, why: 'the active copy is not a replica' },
    { node: 1, status: 0, why: 'replica 1' },
    { node: 2, status: NOT_MY_VBUCKET, why: 'no copy with one replica' },
  ];
  for (const c of cases) {
    const conn = await open(c.node);
    const reply = await send(conn, GET_REPLICA, { key: 'doc' });
    assert.equal(reply.status, c.status, c.why);
    if (c.status === 0) {
      assert.equal(reply.value.toString(), 'seeded');
      assert.equal(reply.extras.readUInt32BE(0), 0x2a);
      assert.notEqual(reply.cas, 0n);
    }
    conn.close();
  }
  await control(d, 'changeMap', { numReplicas: 2 });
  const third = await open(2);
  assert.equal((await send(third, GET_REPLICA, { key: 'doc' })).value.toString(), 'seeded', 'replica 2');
  third.close();
});

test('a lagging copy answers the version it has received', async () => {
  await seed('doc', 'old');
  await control(d, 'setReplication', { copy: 1, replicationLagMs: 'never' });
  const active = await open(0);
  const replica = await open(1);
  assert.equal((await send(active, UPSERT, { key: 'doc', value: 'new', extras: upsertExtras() })).status, 0);
  assert.equal((await send(active, UPSERT, { key: 'fresh', value: 'x', extras: upsertExtras() })).status, 0);
  assert.equal((await send(active, REMOVE, { key: 'doc' })).status, 0);
  assert.equal((await send(replica, GET_REPLICA, { key: 'doc' })).value.toString(), 'old', 'neither write arrived');
  assert.equal((await send(replica, GET_REPLICA, { key: 'fresh' })).status, NOT_FOUND, 'not yet created there');
  // the copy catches up: it holds every write now, the removal included
  await control(d, 'setReplication', { copy: 1, replicationLagMs: 0 });
  assert.equal((await send(replica, GET_REPLICA, { key: 'doc' })).status, NOT_FOUND);
  assert.equal((await send(replica, GET_REPLICA, { key: 'fresh' })).value.toString(), 'x');
  active.close();
  replica.close();
});

test('server groups and the replica-read capability as set, until reset', async () => {
  const mapOf = async () => {
    const c = await open(0);
    const map = JSON.parse((await send(c, GET_CLUSTER_CONFIG)).value.toString());
    c.close();
    return map;
  };
  const initial = await mapOf();
  assert.deepEqual(initial.nodesExt.map((n) => n.serverGroup), ['group_0', 'group_1', 'group_0']);
  assert.ok(initial.bucketCapabilities.includes('subdoc.ReplicaRead'));

  await control(d, 'setServerGroups', { groups: ['A', 'B', 'C'] });
  await control(d, 'setBucketCapability', { name: 'subdoc.ReplicaRead', enabled: false });
  const changed = await mapOf();
  assert.deepEqual(changed.nodesExt.map((n) => n.serverGroup), ['A', 'B', 'C']);
  assert.ok(!changed.bucketCapabilities.includes('subdoc.ReplicaRead'));
  assert.ok(changed.bucketCapabilities.includes('collections'), 'the others stay');

  await control(d, 'reset');
  const restored = await mapOf();
  assert.deepEqual(restored.nodesExt.map((n) => n.serverGroup), ['group_0', 'group_1', 'group_0']);
  assert.deepEqual(restored.bucketCapabilities, initial.bucketCapabilities);
});

test('a replica-read lookup answers from the copy, without the flag from the active document', async () => {
  await control(d, 'setDocuments', { documents: [{ key: 'doc', value: '{"a":"old"}', json: true }] });
  await control(d, 'setReplication', { copy: 1, replicationLagMs: 'never' });
  const active = await open(0);
  const replica = await open(1);
  assert.equal((await send(active, UPSERT, { key: 'doc', value: '{"a":"new"}', extras: upsertExtras() })).status, 0);
  const spec = Buffer.from([0xc5, 0x00, 0x00, 0x01, 0x61]);
  const lookup = (c, flags) => send(c, 0xd0, { key: 'doc', value: spec, extras: flags === null ? '' : Buffer.from([flags]) });
  const valueOf = (reply) => reply.value.subarray(6).toString();
  assert.equal(valueOf(await lookup(replica, 0x20)), '"old"');
  assert.equal((await lookup(active, 0x20)).status, NOT_MY_VBUCKET, 'the active copy is not a replica');
  assert.equal(valueOf(await lookup(replica, null)), '"new"');
  active.close();
  replica.close();
});
