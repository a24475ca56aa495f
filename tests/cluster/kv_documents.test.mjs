// The document store through raw key-value frames: seeding over the control
// interface, the read commands with their lock and expiry semantics, existence
// with tombstones, collection ids and their per-connection count.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control } from './kv_test_client.mjs';

const GET = 0x00;
const TOUCH = 0x1c;
const GET_AND_TOUCH = 0x1d;
const GET_AND_LOCK = 0x94;
const UNLOCK = 0x95;
const GET_META = 0xa0;
const GET_COLLECTION_ID = 0xbb;
const GET_COLLECTIONS_MANIFEST = 0xba;
const SELECT_BUCKET = 0x89;
const LOCKED_CAS = 0xffffffffffffffffn;

const { d } = useCluster({ nodes: 1 });

// A connection with the bucket selected; `collections` asks for keys prefixed by the collection uid.
// `snappy` lets values come compressed.
async function open({ collections = false, snappy = false } = {}) {
  const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
  await c.hello('docs', [0x07, ...(collections ? [0x12] : []), ...(snappy ? [0x0a] : [])]);
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  assert.equal((await c.request(SELECT_BUCKET, { key: 'default' })).status, 0);
  return c;
}

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
}

function seed(documents, where = {}) {
  return control(d, 'setDocuments', { ...where, documents });
}

describe('reads of seeded documents', () => {
  test('get returns value, flags, CAS and datatype; a missing key is not found (0x01)', async () => {
    const [{ cas }] = (await seed([{ key: 'a', value: { n: 1 }, flags: 42 }])).documents;
    await seed([{ key: 'b', value: 'plain' }]);
    const c = await open();
    const r = await c.request(GET, { key: 'a' });
    assert.equal(r.status, 0);
    assert.equal(r.extras.readUInt32BE(0), 42);
    assert.equal(r.value.toString(), '{"n":1}');
    assert.equal(r.datatype, 0x01);
    assert.equal(r.cas, BigInt(cas));
    assert.equal((await c.request(GET, { key: 'b' })).datatype, 0);
    const missing = await c.request(GET, { key: 'nope' });
    assert.equal(missing.status, 0x01);
    assert.equal(JSON.parse(missing.value).error.context, 'status 0x01');
    c.close();
  });

  test('keys prefixed by the collection uid reach their collection; an unknown uid is 0x88', async () => {
    await seed([{ key: 'k', value: 'default' }]);
    await seed([{ key: 'k', value: 'hovel' }], { scope: 'ironworks', collection: 'hovels' });
    const c = await open({ collections: true });
    assert.equal((await c.request(GET, { key: Buffer.from([0x00, 0x6b]) })).value.toString(), 'default');
    assert.equal((await c.request(GET, { key: Buffer.from([0x08, 0x6b]) })).value.toString(), 'hovel');
    assert.equal((await c.request(GET, { key: Buffer.from([0x09, 0x6b]) })).status, 0x01);
    const unknown = await c.request(GET, { key: Buffer.from([0x80, 0x01, 0x6b]) });
    assert.equal(unknown.status, 0x88);
    assert.equal(unknown.extras.readBigUInt64BE(0), 2n);
    c.close();
  });

  test('seeding an unknown collection is refused', async () => {
    await assert.rejects(seed([{ key: 'k' }], { scope: 'ironworks', collection: 'ghosts' }), /no collection/);
  });
});

describe('compressed values', () => {
  test('a document seeded with snappy goes out compressed only where snappy was negotiated', async () => {
    const text = 'abc'.repeat(100);
    await seed([{ key: 's', value: text, snappy: true }, { key: 'p', value: 'plain' }]);
    const compressed = await open({ snappy: true });
    const r = await compressed.request(GET, { key: 's' });
    assert.equal(r.status, 0);
    assert.equal(r.datatype & 0x02, 0x02);
    // uncompressed length 300 as a varint, one literal of 300 bytes (tag 61: two length bytes)
    assert.deepEqual([...r.value.subarray(0, 5)], [0xac, 0x02, 0xf4, 0x2b, 0x01]);
    assert.equal(r.value.subarray(5).toString(), text);
    assert.equal((await compressed.request(GET, { key: 'p' })).datatype, 0);
    const plain = await open();
    const p = await plain.request(GET, { key: 's' });
    assert.equal(p.datatype, 0);
    assert.equal(p.value.toString(), text);
    compressed.close();
    plain.close();
  });
});

describe('locks', () => {
  test('get_and_lock locks: others get 0x09, a plain get shows CAS -1, unlock needs the lock CAS', async () => {
    await seed([{ key: 'l', value: 'v' }]);
    const c = await open();
    const locked = await c.request(GET_AND_LOCK, { key: 'l', extras: u32(10) });
    assert.equal(locked.status, 0);
    assert.equal(locked.value.toString(), 'v');
    assert.equal((await control(d, 'getDocument', { key: 'l' })).locked, true);

    const read = await c.request(GET, { key: 'l' });
    assert.equal(read.status, 0);
    assert.equal(read.cas, LOCKED_CAS);
    assert.equal(read.value.toString(), 'v');
    const refused = [
      ['get_and_lock', GET_AND_LOCK, { extras: u32(10) }],
      ['touch', TOUCH, { extras: u32(100) }],
      ['get_and_touch', GET_AND_TOUCH, { extras: u32(100) }],
      ['unlock with a wrong CAS', UNLOCK, { cas: locked.cas + 1n }],
    ];
    for (const [name, opcode, args] of refused) {
      assert.equal((await c.request(opcode, { key: 'l', ...args })).status, 0x09, name);
    }
    const unlocked = await c.request(UNLOCK, { key: 'l', cas: locked.cas });
    assert.equal(unlocked.status, 0);
    assert.equal((await c.request(GET, { key: 'l' })).cas, locked.cas);
    assert.equal((await c.request(UNLOCK, { key: 'l', cas: locked.cas })).status, 0x0e);
    assert.equal((await c.request(UNLOCK, { key: 'nope', cas: 1n })).status, 0x01);
    c.close();
  });

  test('a lock ends by itself after its lock time', async () => {
    await seed([{ key: 'l', value: 'v' }]);
    const c = await open();
    assert.equal((await c.request(GET_AND_LOCK, { key: 'l', extras: u32(1) })).status, 0);
    assert.equal((await c.request(GET_AND_LOCK, { key: 'l', extras: u32(1) })).status, 0x09);
    await new Promise((resolve) => setTimeout(resolve, 1100));
    assert.equal((await c.request(GET_AND_LOCK, { key: 'l', extras: u32(1) })).status, 0);
    c.close();
  });
});

describe('expiry', () => {
  test('touch and get_and_touch set the expiry, relative or absolute, and give a new CAS', async () => {
    const [{ cas }] = (await seed([{ key: 't', value: 'v' }])).documents;
    const c = await open();
    const now = Math.floor(Date.now() / 1000);
    const touched = await c.request(TOUCH, { key: 't', extras: u32(100) });
    assert.equal(touched.status, 0);
    assert.ok(touched.cas > BigInt(cas));
    const doc = await control(d, 'getDocument', { key: 't' });
    assert.ok(doc.expiry >= now + 100 && doc.expiry <= now + 102, `${doc.expiry}`);
    assert.equal(BigInt(doc.cas), touched.cas);

    const absolute = now + 40 * 24 * 60 * 60;
    const gat = await c.request(GET_AND_TOUCH, { key: 't', extras: u32(absolute) });
    assert.equal(gat.status, 0);
    assert.equal(gat.value.toString(), 'v');
    assert.equal((await control(d, 'getDocument', { key: 't' })).expiry, absolute);
    assert.equal((await c.request(GET_AND_TOUCH, { key: 't', extras: u32(0) })).status, 0);
    assert.equal((await control(d, 'getDocument', { key: 't' })).expiry, 0);
    assert.equal((await c.request(TOUCH, { key: 'nope', extras: u32(1) })).status, 0x01);
    c.close();
  });

  test('an expired document is not found', async () => {
    await seed([{ key: 'e', value: 'v' }]);
    const c = await open();
    assert.equal((await c.request(TOUCH, { key: 'e', extras: u32(1) })).status, 0);
    await new Promise((resolve) => setTimeout(resolve, 2100));
    assert.equal((await c.request(GET, { key: 'e' })).status, 0x01);
    assert.equal((await control(d, 'getDocument', { key: 'e' })).found, false);
    c.close();
  });
});

describe('get_meta', () => {
  test('live, deleted and missing documents', async () => {
    await seed([
      { key: 'live', value: { a: 1 }, flags: 7 },
      { key: 'gone', value: 'x', flags: 3, deleted: true },
    ]);
    const c = await open();
    const live = await c.request(GET_META, { key: 'live', extras: Buffer.from([0x02]) });
    assert.equal(live.status, 0);
    assert.equal(live.extras.length, 21);
    assert.equal(live.extras.readUInt32BE(0), 0);
    assert.equal(live.extras.readUInt32BE(4), 7);
    assert.equal(live.extras[20], 0x01);
    const gone = await c.request(GET_META, { key: 'gone', extras: Buffer.from([0x02]) });
    assert.equal(gone.status, 0);
    assert.equal(gone.extras.readUInt32BE(0), 1);
    assert.equal(gone.extras.readUInt32BE(4), 3);
    assert.ok(gone.extras.readBigUInt64BE(12) > live.extras.readBigUInt64BE(12));
    assert.equal((await c.request(GET, { key: 'gone' })).status, 0x01);
    assert.equal((await c.request(GET_META, { key: 'nope', extras: Buffer.from([0x02]) })).status, 0x01);
    assert.equal((await c.request(GET_META, { key: 'live' })).extras.length, 20);
    c.close();
  });
});

describe('collection ids', () => {
  test('paths resolve with the manifest uid; unknown collection 0x88, unknown scope 0x8c; counted per connection', async () => {
    const c = await open({ collections: true });
    const cases = [
      ['ironworks.hovels', 0x00, 8],
      ['_default._default', 0x00, 0],
      ['_default', 0x00, 0],
      ['ironworks.ghosts', 0x88, null],
      ['nowhere.hovels', 0x8c, null],
    ];
    for (const [path, status, uid] of cases) {
      const r = await c.request(GET_COLLECTION_ID, { value: path });
      assert.equal(r.status, status, path);
      assert.equal(r.extras.readBigUInt64BE(0), 2n, path);
      if (uid !== null) assert.equal(r.extras.readUInt32BE(8), uid, path);
    }
    await control(d, 'setCollections', { uid: 0x1f, scopes: { _default: { _default: 0 }, tenants: { a: 0x20 } } });
    const moved = await c.request(GET_COLLECTION_ID, { value: 'tenants.a' });
    assert.equal(moved.extras.readBigUInt64BE(0), 0x1fn);
    assert.equal(moved.extras.readUInt32BE(8), 0x20);
    assert.equal((await c.request(GET_COLLECTION_ID, { value: 'ironworks.hovels' })).status, 0x8c);

    const other = await open({ collections: true });
    await other.request(GET_COLLECTION_ID, { value: 'tenants.a' });
    const counts = (await control(d, 'stats')).connections
      .filter((r) => r.service === 'kv' && r.open)
      .map((r) => r.opcodes['0xbb'] ?? 0)
      .sort();
    assert.deepEqual(counts, [1, 7]);
    c.close();
    other.close();
  });

  test('the manifest is answered as JSON with hexadecimal uids, scopes in their declared order', async () => {
    await control(d, 'setCollections', { uid: 0x1a, scopes: { _default: { _default: 0 }, tenants: { a: 0x20, b: 0x21 } } });
    const c = await open();
    const r = await c.request(GET_COLLECTIONS_MANIFEST, {});
    assert.equal(r.status, 0);
    assert.equal(r.datatype, 0x01);
    assert.deepEqual(JSON.parse(r.value.toString()), {
      uid: '1a',
      scopes: [
        { name: '_default', uid: '0', collections: [{ name: '_default', uid: '0', maxTTL: 0 }] },
        { name: 'tenants', uid: '1', collections: [{ name: 'a', uid: '20', maxTTL: 0 }, { name: 'b', uid: '21', maxTTL: 0 }] },
      ],
    });
    c.close();
  });

  test('reset returns to the default manifest and forgets documents', async () => {
    await control(d, 'setCollections', { uid: 5, scopes: { _default: { _default: 0 } } });
    await seed([{ key: 'k', value: 'v' }]);
    await control(d, 'reset');
    assert.equal((await control(d, 'getDocument', { key: 'k' })).found, false);
    const c = await open({ collections: true });
    assert.equal((await c.request(GET_COLLECTION_ID, { value: 'ironworks.hovels' })).extras.readUInt32BE(8), 8);
    c.close();
  });
});
