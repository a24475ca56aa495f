// The mutation commands through raw key-value frames: CAS and lock checks,
// expiry and preserve-expiry, counters, snappy request values, the durability
// frame and injected durability failures, mutation tokens, and observe_seqno
// over the copies of a partition with their lags and failovers.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control, frame } from './kv_test_client.mjs';
import { snappyDecompress } from './kv_mutations.mjs';

const GET = 0x00;
const UPSERT = 0x01;
const INSERT = 0x02;
const REPLACE = 0x03;
const REMOVE = 0x04;
const INCREMENT = 0x05;
const DECREMENT = 0x06;
const APPEND = 0x0e;
const PREPEND = 0x0f;
const GET_AND_LOCK = 0x94;
const GET_META = 0xa0;
const OBSERVE_SEQNO = 0x91;
const MUTATE_IN = 0xd1;
const SELECT_BUCKET = 0x89;

const MUTATION_SEQNO = 0x04;
const SNAPPY = 0x0a;
const COLLECTIONS = 0x12;

const { d } = useCluster({ nodes: 3 });

async function open({ node = 0, features = [MUTATION_SEQNO] } = {}) {
  const c = await KvClient.connect({ port: d.nodes[node].ports.kv });
  await c.hello('mutations', [0x07, ...features]);
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  assert.equal((await c.request(SELECT_BUCKET, { key: 'default' })).status, 0);
  return c;
}

// One request with the header fields the plain client leaves out: datatype and partition.
async function send(c, opcode, { datatype = 0, vbucket = 0, ...fields } = {}) {
  const opaque = ++c.opaque;
  const bytes = frame({ opcode, opaque, ...fields });
  bytes[5] = datatype;
  bytes.writeUInt16BE(vbucket, 6);
  c.send(bytes);
  const reply = await c.next();
  assert.equal(reply.opaque, opaque);
  return reply;
}

function documentExtras(flags = 0, expiry = 0) {
  const b = Buffer.alloc(8);
  b.writeUInt32BE(flags, 0);
  b.writeUInt32BE(expiry, 4);
  return b;
}

function counterExtras(delta, initial = 0n, expiry = 0xffffffff) {
  const b = Buffer.alloc(20);
  b.writeBigUInt64BE(BigInt(delta), 0);
  b.writeBigUInt64BE(BigInt(initial), 8);
  b.writeUInt32BE(expiry, 16);
  return b;
}

function uuidValue(uuid) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(uuid));
  return b;
}

const write = (c, opcode, key, value, more = {}) => send(c, opcode, { key, value, extras: documentExtras(), ...more });
const stored = (key) => control(d, 'getDocument', { key });

describe('document mutations', () => {
  test('insert, replace and upsert by their existence and CAS rules', async () => {
    const c = await open();
    const inserted = await write(c, INSERT, 'k', '{"a":1}', { datatype: 0x01, extras: documentExtras(0x02000000) });
    assert.equal(inserted.status, 0);
    assert.notEqual(inserted.cas, 0n);
    const doc = await stored('k');
    assert.equal(doc.value, '{"a":1}');
    assert.equal(doc.flags, 0x02000000);
    assert.equal(doc.datatype, 0x01);
    assert.equal(doc.cas, inserted.cas.toString());

    const cases = [
      ['insert of an existing key', INSERT, 'k', 0n, 0x02],
      ['replace of a missing key', REPLACE, 'missing', 0n, 0x01],
      ['replace with a stale CAS', REPLACE, 'k', inserted.cas - 1n, 0x02],
      ['upsert with a stale CAS', UPSERT, 'k', inserted.cas + 1n, 0x02],
      ['upsert of a missing key with a CAS', UPSERT, 'missing', 5n, 0x01],
    ];
    for (const [name, opcode, key, cas, status] of cases) {
      const r = await write(c, opcode, key, 'x', { cas });
      assert.equal(r.status, status, name);
      assert.equal(r.extras.length, 0, name);
    }
    assert.equal((await stored('k')).cas, inserted.cas.toString());

    const replaced = await write(c, REPLACE, 'k', 'raw', { cas: inserted.cas });
    assert.equal(replaced.status, 0);
    assert.equal((await stored('k')).datatype, 0);
    const upserted = await write(c, UPSERT, 'fresh', 'v');
    assert.equal(upserted.status, 0);
    assert.equal((await c.request(GET, { key: 'fresh' })).value.toString(), 'v');
    c.close();
  });

  test('remove leaves a tombstone; stale CAS and missing keys are refused', async () => {
    const [{ cas }] = (await control(d, 'setDocuments', { documents: [{ key: 'r', value: 'v' }] })).documents;
    const c = await open();
    assert.equal((await send(c, REMOVE, { key: 'r', cas: BigInt(cas) + 1n })).status, 0x02);
    assert.equal((await send(c, REMOVE, { key: 'nope' })).status, 0x01);
    assert.equal((await send(c, REMOVE, { key: 'r', extras: documentExtras() })).status, 0x04);
    const removed = await send(c, REMOVE, { key: 'r', cas: BigInt(cas) });
    assert.equal(removed.status, 0);
    assert.equal((await c.request(GET, { key: 'r' })).status, 0x01);
    const meta = await c.request(GET_META, { key: 'r', extras: Buffer.from([0x02]) });
    assert.equal(meta.extras.readUInt32BE(0), 1);
    assert.equal((await send(c, REMOVE, { key: 'r' })).status, 0x01);
    // the key can be inserted again
    assert.equal((await write(c, INSERT, 'r', 'again')).status, 0);
    c.close();
  });

  test('append and prepend join the stored bytes; a missing key is not stored (0x05)', async () => {
    await control(d, 'setDocuments', { documents: [{ key: 'p', value: 'mid', flags: 7 }] });
    const c = await open();
    assert.equal((await send(c, APPEND, { key: 'p', value: '>' })).status, 0);
    assert.equal((await send(c, PREPEND, { key: 'p', value: '<' })).status, 0);
    const doc = await stored('p');
    assert.equal(doc.value, '<mid>');
    assert.equal(doc.flags, 7);
    assert.equal((await send(c, APPEND, { key: 'none', value: 'x' })).status, 0x05);
    assert.equal((await send(c, PREPEND, { key: 'p', value: 'x', cas: 1n })).status, 0x02);
    assert.equal((await send(c, APPEND, { key: 'p', value: 'x', extras: documentExtras() })).status, 0x04);
    c.close();
  });

  test('a locked document takes writes only with the lock CAS', async () => {
    await control(d, 'setDocuments', { documents: [{ key: 'l', value: 'v' }] });
    const c = await open();
    const locked = await c.request(GET_AND_LOCK, { key: 'l', extras: Buffer.from([0, 0, 0, 10]) });
    for (const opcode of [UPSERT, REPLACE]) assert.equal((await write(c, opcode, 'l', 'x')).status, 0x09);
    assert.equal((await send(c, REMOVE, { key: 'l' })).status, 0x09);
    assert.equal((await send(c, INCREMENT, { key: 'l', extras: counterExtras(1) })).status, 0x09);
    assert.equal((await write(c, REPLACE, 'l', 'new', { cas: locked.cas })).status, 0);
    assert.equal((await stored('l')).locked, false);
    c.close();
  });

  test('expiry from the extras, kept by the preserve-expiry frame', async () => {
    const c = await open();
    const start = Math.floor(Date.now() / 1000);
    assert.equal((await write(c, UPSERT, 'e', 'v', { extras: documentExtras(0, 100) })).status, 0);
    const first = (await stored('e')).expiry;
    assert.ok(first >= start + 100 && first <= start + 102, `${first}`);
    assert.equal((await write(c, UPSERT, 'e', 'w', { framingExtras: Buffer.from([0x50]) })).status, 0);
    assert.equal((await stored('e')).expiry, first);
    assert.equal((await write(c, REPLACE, 'e', 'x', { framingExtras: Buffer.from([0x50]), extras: documentExtras(0, 5) })).status, 0);
    assert.equal((await stored('e')).expiry, first);
    assert.equal((await write(c, UPSERT, 'e', 'y')).status, 0);
    assert.equal((await stored('e')).expiry, 0);
    // a new document with the frame takes the expiry it was sent with
    assert.equal((await write(c, UPSERT, 'n', 'v', { framingExtras: Buffer.from([0x50]), extras: documentExtras(0, 50) })).status, 0);
    assert.ok((await stored('n')).expiry >= start + 50);
    assert.equal((await write(c, INSERT, 'i', 'v', { framingExtras: Buffer.from([0x50]) })).status, 0x04);
    c.close();
  });

  test('snappy request values are stored inflated; a malformed one is invalid (0x04)', async () => {
    const c = await open({ features: [MUTATION_SEQNO, SNAPPY] });
    // length 12, literal "abcd", copy of 8 bytes from 4 back (overlapping)
    const compressed = Buffer.from([12, 3 << 2, 0x61, 0x62, 0x63, 0x64, 0x01 | ((8 - 4) << 2), 4]);
    assert.equal((await write(c, UPSERT, 's', compressed, { datatype: 0x03 })).status, 0);
    const doc = await stored('s');
    assert.equal(doc.value, 'abcdabcdabcd');
    assert.equal(doc.datatype, 0x01);
    const bad = Buffer.from([12, 3 << 2, 0x61, 0x62, 0x63, 0x64, 0x01 | (4 << 2), 9]);
    assert.equal((await write(c, UPSERT, 's', bad, { datatype: 0x02 })).status, 0x04);
    assert.equal((await stored('s')).value, 'abcdabcdabcd');
    c.close();
  });

  test('keys prefixed by the collection uid are written to their collection', async () => {
    const c = await open({ features: [MUTATION_SEQNO, COLLECTIONS] });
    assert.equal((await write(c, UPSERT, Buffer.from([0x08, 0x68]), 'hovel')).status, 0);
    assert.equal((await control(d, 'getDocument', { scope: 'ironworks', collection: 'hovels', key: 'h' })).value, 'hovel');
    assert.equal((await write(c, UPSERT, Buffer.from([0x80, 0x01, 0x68]), 'x')).status, 0x88);
    c.close();
  });
});

describe('counters', () => {
  test('created with the initial value unless told not to, then counted', async () => {
    const c = await open();
    const missing = await send(c, INCREMENT, { key: 'n', extras: counterExtras(1) });
    assert.equal(missing.status, 0x01);
    assert.equal((await stored('n')).found, false);

    const steps = [
      ['created at the initial value', INCREMENT, counterExtras(5, 10n, 0), 10n],
      ['incremented', INCREMENT, counterExtras(5, 99n, 0), 15n],
      ['decremented', DECREMENT, counterExtras(4), 11n],
      ['decrement stops at 0', DECREMENT, counterExtras(100), 0n],
      ['increment wraps', INCREMENT, counterExtras((1n << 64n) - 1n), (1n << 64n) - 1n],
      ['past the top', INCREMENT, counterExtras(2), 1n],
    ];
    for (const [name, opcode, extras, expected] of steps) {
      const r = await send(c, opcode, { key: 'n', extras });
      assert.equal(r.status, 0, name);
      assert.equal(r.value.length, 8, name);
      assert.equal(r.value.readBigUInt64BE(0), expected, name);
      assert.equal(r.extras.length, 16, name);
      assert.equal((await stored('n')).value, expected.toString(), name);
      assert.equal((await stored('n')).cas, r.cas.toString(), name);
    }
    const created = await send(c, DECREMENT, { key: 'z', extras: counterExtras(1, 0n, 100) });
    assert.equal(created.value.readBigUInt64BE(0), 0n);
    assert.ok((await stored('z')).expiry > 0);
    c.close();
  });

  test('a document that is not a number is a bad delta (0x06); bad extras are invalid (0x04)', async () => {
    await control(d, 'setDocuments', {
      documents: [
        { key: 'text', value: 'abc' },
        { key: 'big', value: '18446744073709551616' },
        { key: 'neg', value: '-1' },
      ],
    });
    const c = await open();
    for (const key of ['text', 'big', 'neg']) {
      assert.equal((await send(c, INCREMENT, { key, extras: counterExtras(1) })).status, 0x06, key);
    }
    assert.equal((await send(c, INCREMENT, { key: 'x', extras: counterExtras(1).subarray(0, 16) })).status, 0x04);
    assert.equal((await send(c, DECREMENT, { key: 'x', extras: counterExtras(1, 0n, 0), value: '1' })).status, 0x04);
    c.close();
  });
});

describe('durability and tokens', () => {
  test('the durability frame is taken with its level and timeout; a bad level is 0xa0', async () => {
    const c = await open();
    const frames = [
      [Buffer.from([0x13, 0x01, 0x07, 0x08]), 0, { level: 1, timeoutMs: 1800 }],
      [Buffer.from([0x11, 0x03]), 0, { level: 3, timeoutMs: null }],
      [Buffer.from([0x50, 0x13, 0x02, 0x05, 0x46]), 0, { level: 2, timeoutMs: 1350 }],
      [Buffer.from([0x11, 0x04]), 0xa0, { level: 4, timeoutMs: null }],
      [Buffer.from([0x11, 0x00]), 0xa0, { level: 0, timeoutMs: null }],
    ];
    for (const [framingExtras, status] of frames) {
      assert.equal((await write(c, UPSERT, 'd', 'v', { framingExtras })).status, status, framingExtras.toString('hex'));
    }
    // an unknown entry and one that runs past the section
    assert.equal((await write(c, UPSERT, 'd', 'v', { framingExtras: Buffer.from([0x70]) })).status, 0x04);
    assert.equal((await write(c, UPSERT, 'd', 'v', { framingExtras: Buffer.from([0x13, 0x01]) })).status, 0x04);
    const { mutations } = await control(d, 'mutationLog');
    assert.deepEqual(
      mutations.slice(0, frames.length).map((m) => m.durability),
      frames.map(([, , durability]) => durability),
    );
    assert.equal(mutations[2].preserveExpiry, true);
    c.close();
  });

  test('an injected durability status answers the durable writes only', async () => {
    const c = await open();
    const durable = { framingExtras: Buffer.from([0x13, 0x01, 0x07, 0x08]) };
    for (const status of [0xa0, 0xa1, 0xa2, 0xa3, 0xa4]) {
      await control(d, 'setDurability', { status });
      assert.equal((await write(c, UPSERT, 'k', 'v', durable)).status, status);
      assert.equal((await send(c, INCREMENT, { key: 'n', extras: counterExtras(1, 0n, 0), ...durable })).status, status);
      assert.equal((await write(c, UPSERT, 'k', 'v')).status, 0);
    }
    await control(d, 'setDurability', { status: null });
    assert.equal((await write(c, UPSERT, 'k', 'v', durable)).status, 0);
    c.close();
  });

  test('tokens carry the partition uuid and its sequence numbers, only when mutation_seqno was granted', async () => {
    const c = await open();
    const uuid = BigInt((await control(d, 'partitionState', { partition: 7 })).uuid);
    const first = await write(c, UPSERT, 'a', 'v', { vbucket: 7 });
    const second = await send(c, APPEND, { key: 'a', value: 'w', vbucket: 7 });
    const other = await write(c, UPSERT, 'b', 'v', { vbucket: 8 });
    for (const [r, seqno] of [
      [first, 1n],
      [second, 2n],
    ]) {
      assert.equal(r.extras.length, 16);
      assert.equal(r.extras.readBigUInt64BE(0), uuid);
      assert.equal(r.extras.readBigUInt64BE(8), seqno);
    }
    assert.equal(other.extras.readBigUInt64BE(8), 1n);
    assert.equal((await control(d, 'partitionState', { partition: 7 })).seqno, 2);
    const bare = await open({ features: [] });
    const r = await write(bare, UPSERT, 'a', 'v', { vbucket: 7 });
    assert.equal(r.status, 0);
    assert.equal(r.extras.length, 0);
    const counter = await send(bare, INCREMENT, { key: 'n', extras: counterExtras(1, 3n, 0), vbucket: 7 });
    assert.equal(counter.extras.length, 0);
    assert.equal(counter.value.readBigUInt64BE(0), 3n);
    c.close();
    bare.close();
  });
});

// With 3 nodes and one replica, partition 5 is active on node 2 and replicated to node 0.
describe('observe_seqno', () => {
  async function observe(node, vbucket, uuid) {
    const c = await open({ node });
    const r = await send(c, OBSERVE_SEQNO, { vbucket, value: uuidValue(uuid) });
    c.close();
    return r;
  }

  function shortForm(r) {
    assert.equal(r.status, 0);
    return {
      format: r.value[0],
      partition: r.value.readUInt16BE(1),
      uuid: r.value.readBigUInt64BE(3),
      persisted: r.value.readBigUInt64BE(11),
      current: r.value.readBigUInt64BE(19),
    };
  }

  test('each copy answers how far it has received and persisted, behind the active by its lag', async () => {
    await control(d, 'setReplication', { copy: 1, replicationLagMs: 400, persistenceLagMs: 'never' });
    await control(d, 'setReplication', { copy: 0, persistenceLagMs: 0 });
    const c = await open({ node: 2 });
    const token = (await write(c, UPSERT, 'k', 'v', { vbucket: 5 })).extras;
    const uuid = token.readBigUInt64BE(0);
    c.close();

    const active = shortForm(await observe(2, 5, uuid));
    assert.deepEqual(active, { format: 0, partition: 5, uuid, persisted: 1n, current: 1n });
    const early = shortForm(await observe(0, 5, uuid));
    assert.equal(early.current, 0n);
    await new Promise((resolve) => setTimeout(resolve, 450));
    const later = shortForm(await observe(0, 5, uuid));
    assert.equal(later.current, 1n);
    assert.equal(later.persisted, 0n);
    const state = await control(d, 'partitionState', { partition: 5 });
    assert.deepEqual(state.copies, [
      { copy: 0, current: 1, persisted: 1 },
      { copy: 1, current: 1, persisted: 0 },
    ]);

    // node 1 holds no copy of partition 5; a request without its 8-byte uuid is invalid
    assert.equal((await observe(1, 5, uuid)).status, 0x07);
    const raw = await open({ node: 2 });
    assert.equal((await send(raw, OBSERVE_SEQNO, { vbucket: 5, value: Buffer.alloc(4) })).status, 0x04);
    raw.close();
  });

  test('more replicas in the map are more copies', async () => {
    await control(d, 'changeMap', { numReplicas: 2 });
    await control(d, 'setReplication', { copy: 2, replicationLagMs: 'never' });
    const c = await open({ node: 2 });
    const uuid = (await write(c, UPSERT, 'k', 'v', { vbucket: 5 })).extras.readBigUInt64BE(0);
    c.close();
    assert.equal(shortForm(await observe(0, 5, uuid)).current, 1n);
    assert.equal(shortForm(await observe(1, 5, uuid)).current, 0n);
  });

  test('a sub-document mutation is one of the partition\'s mutations, replicated like the others', async () => {
    await control(d, 'setReplication', { copy: 1, replicationLagMs: 'never' });
    const c = await open({ node: 2 });
    const plain = (await write(c, UPSERT, 'k', '{}', { vbucket: 5 })).extras;
    // dictionary upsert of "a" = 1
    const spec = Buffer.concat([Buffer.from([0xc8, 0, 0, 1, 0, 0, 0, 1]), Buffer.from('a1')]);
    const sub = await send(c, MUTATE_IN, { key: 'k', value: spec, vbucket: 5 });
    c.close();
    assert.equal(sub.status, 0);
    assert.equal(sub.extras.readBigUInt64BE(0), plain.readBigUInt64BE(0));
    assert.equal(sub.extras.readBigUInt64BE(8), plain.readBigUInt64BE(8) + 1n);
    const uuid = sub.extras.readBigUInt64BE(0);
    assert.equal(shortForm(await observe(2, 5, uuid)).current, 2n);
    assert.equal(shortForm(await observe(0, 5, uuid)).current, 0n, 'the lagging replica has neither');
    assert.equal((await control(d, 'partitionState', { partition: 5 })).seqno, 2);
  });

  test('after a failover the old uuid is answered in the long form', async () => {
    const c = await open({ node: 2 });
    const old = (await write(c, UPSERT, 'k', 'v', { vbucket: 5 })).extras.readBigUInt64BE(0);
    await write(c, UPSERT, 'k', 'w', { vbucket: 5 });
    assert.deepEqual(await control(d, 'failover', { partition: 5, uuid: '77' }), { uuid: '77' });
    const after = await write(c, UPSERT, 'k', 'x', { vbucket: 5 });
    assert.equal(after.extras.readBigUInt64BE(0), 77n);
    assert.equal(after.extras.readBigUInt64BE(8), 3n);
    c.close();

    const r = await observe(2, 5, old);
    assert.equal(r.value.length, 43);
    assert.deepEqual(shortForm(r), { format: 1, partition: 5, uuid: 77n, persisted: 3n, current: 3n });
    assert.equal(r.value.readBigUInt64BE(27), old);
    assert.equal(r.value.readBigUInt64BE(35), 2n);
    const current = await observe(2, 5, 77n);
    assert.equal(current.value.length, 27);
    assert.equal(shortForm(current).uuid, 77n);
  });
});

test('snappy decompression: overlapping copies, and refusals before anything is allocated', () => {
  // literal "ab", then a copy of 6 from 2 back, a copy with a two-byte offset
  const data = Buffer.from([10, 1 << 2, 0x61, 0x62, 0x01 | (2 << 2), 2, 0x02 | (1 << 2), 8, 0]);
  assert.equal(snappyDecompress(data).toString(), 'ababababab');
  const refused = [
    ['empty', Buffer.alloc(0)],
    ['length above the bound', Buffer.from([0xff, 0xff, 0xff, 0xff, 0x0f])],
    ['copy before the start', Buffer.from([4, 0x01, 1])],
    ['literal past the end', Buffer.from([4, 3 << 2, 0x61])],
    ['shorter than announced', Buffer.from([4, 0, 0x61])],
    ['longer than announced', Buffer.from([1, 1 << 2, 0x61, 0x62])],
  ];
  for (const [name, bytes] of refused) assert.throws(() => snappyDecompress(bytes, 1024), Error, name);
});
