// The sub-document engine through raw key-value frames: multi-path lookups
// with extended and virtual attributes, multi-path mutations with every
// document flag, tombstones, the multi-path statuses and the HELLO grants.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control } from './kv_test_client.mjs';

const LOOKUP_IN = 0xd0;
const MUTATE_IN = 0xd1;
const SELECT_BUCKET = 0x89;
const XATTR = 0x04;
const GET = 0xc5;
const EXISTS = 0xc6;
const GET_COUNT = 0xd2;
const GET_DOC = 0x00;
const SET_DOC = 0x01;
const REMOVE_DOC = 0x04;
const DICT_ADD = 0xc7;
const DICT_UPSERT = 0xc8;
const REMOVE = 0xc9;
const REPLACE = 0xca;
const PUSH_LAST = 0xcb;
const PUSH_FIRST = 0xcc;
const ARRAY_INSERT = 0xcd;
const ADD_UNIQUE = 0xce;
const COUNTER = 0xcf;
const MKDOC = 0x01;
const ADD = 0x02;
const ACCESS_DELETED = 0x04;
const CREATE_AS_DELETED = 0x08;
const REVIVE = 0x10;

const { d } = useCluster({ nodes: 1 });

// mutation seqno (0x04), xattr (0x06), xerror (0x07), create as deleted (0x17), binary xattrs (0x21)
async function open(features = [0x04, 0x06, 0x07, 0x17, 0x21]) {
  const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
  await c.hello('subdoc', features);
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  assert.equal((await c.request(SELECT_BUCKET, { key: 'default' })).status, 0);
  return c;
}

function seed(documents) {
  return control(d, 'setDocuments', { documents });
}

const stored = (key) => control(d, 'getDocument', { key });

// [opcode, path, flags] → the lookup value.
function lookupSpecs(specs) {
  return Buffer.concat(
    specs.map(([opcode, path, flags = 0]) => {
      const p = Buffer.from(path);
      const head = Buffer.alloc(4);
      head[0] = opcode;
      head[1] = flags;
      head.writeUInt16BE(p.length, 2);
      return Buffer.concat([head, p]);
    }),
  );
}

// [opcode, path, value, flags] → the mutation value.
function mutationSpecs(specs) {
  return Buffer.concat(
    specs.map(([opcode, path, value = '', flags = 0]) => {
      const p = Buffer.from(path);
      const v = Buffer.from(value);
      const head = Buffer.alloc(8);
      head[0] = opcode;
      head[1] = flags;
      head.writeUInt16BE(p.length, 2);
      head.writeUInt32BE(v.length, 4);
      return Buffer.concat([head, p, v]);
    }),
  );
}

function lookupEntries(value) {
  const out = [];
  for (let i = 0; i < value.length; ) {
    const status = value.readUInt16BE(i);
    const length = value.readUInt32BE(i + 2);
    out.push({ status, value: value.subarray(i + 6, i + 6 + length).toString() });
    i += 6 + length;
  }
  return out;
}

function mutationEntries(value) {
  const out = [];
  for (let i = 0; i < value.length; ) {
    const index = value[i];
    const status = value.readUInt16BE(i + 1);
    if (status !== 0) {
      out.push({ index, status });
      i += 3;
      continue;
    }
    const length = value.readUInt32BE(i + 3);
    out.push({ index, status, value: value.subarray(i + 7, i + 7 + length).toString() });
    i += 7 + length;
  }
  return out;
}

function lookup(c, key, specs, docFlags = 0) {
  return c.request(LOOKUP_IN, { key, value: lookupSpecs(specs), extras: docFlags ? Buffer.from([docFlags]) : '' });
}

// extras: { expiry, flags, doc } laid out as a client does.
function mutationExtras({ expiry, flags, doc = 0 } = {}) {
  const parts = [];
  if (expiry !== undefined || flags !== undefined) {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(expiry ?? 0);
    parts.push(b);
  }
  if (flags !== undefined) {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(flags);
    parts.push(b);
  }
  if (doc) parts.push(Buffer.from([doc]));
  return Buffer.concat(parts);
}

function mutate(c, key, specs, { cas, framingExtras, ...extras } = {}) {
  return c.request(MUTATE_IN, { key, value: mutationSpecs(specs), extras: mutationExtras(extras), cas, framingExtras });
}

const DOC = { name: 'n', age: 5, address: { city: 'Oslo' }, tags: ['a', 'b', 'c'], empty: [], count: 1 };

describe('multi-path lookups', () => {
  test('each path answers by itself; any failed path makes the status 0xcc', async () => {
    await seed([{ key: 'k', value: DOC, xattrs: { meta: { owner: 'x' } } }]);
    const c = await open();
    const cases = [
      [[GET, 'name'], 0x00, '"n"'],
      [[GET, 'address'], 0x00, '{"city":"Oslo"}'],
      [[GET, 'tags[1]'], 0x00, '"b"'],
      [[GET, 'tags[-1]'], 0x00, '"c"'],
      [[GET, 'tags[3]'], 0xc0, ''],
      [[GET, 'nope'], 0xc0, ''],
      [[GET, 'age.x'], 0xc1, ''],
      [[GET, 'a..b'], 0xc2, ''],
      [[GET, 'a[x]'], 0xc2, ''],
      [[EXISTS, 'address.city'], 0x00, ''],
      [[EXISTS, 'address.zip'], 0xc0, ''],
      [[GET_COUNT, 'tags'], 0x00, '3'],
      [[GET_COUNT, 'address'], 0x00, '1'],
      [[GET_COUNT, 'age'], 0xc1, ''],
      [[GET, 'meta.owner', XATTR], 0x00, '"x"'],
      [[GET, 'meta', XATTR], 0x00, '{"owner":"x"}'],
      [[GET, 'other', XATTR], 0xc0, ''],
    ];
    for (const [spec, status, value] of cases) {
      const r = await lookup(c, 'k', [spec]);
      assert.equal(r.status, status === 0 ? 0x00 : 0xcc, spec[1]);
      assert.deepEqual(lookupEntries(r.value), [{ status, value }], spec[1]);
    }
    const whole = await lookup(c, 'k', [[GET, 'meta.owner', XATTR], [GET_DOC, ''], [GET, 'nope']]);
    assert.equal(whole.status, 0xcc);
    assert.deepEqual(lookupEntries(whole.value), [
      { status: 0, value: '"x"' },
      { status: 0, value: JSON.stringify(DOC) },
      { status: 0xc0, value: '' },
    ]);
    assert.equal(whole.cas, BigInt((await stored('k')).cas));
    c.close();
  });

  test('the virtual attributes describe the document', async () => {
    const [{ cas }] = (await seed([{ key: 'v', value: { a: 1 }, flags: 42 }])).documents;
    const c = await open();
    const r = await lookup(c, 'v', [
      [GET, '$document.CAS', XATTR],
      [GET, '$document.flags', XATTR],
      [GET, '$document.exptime', XATTR],
      [GET, '$document.value_bytes', XATTR],
      [GET, '$document.deleted', XATTR],
      [GET, '$document', XATTR],
      [GET, '$vbucket.HLC.mode', XATTR],
      [GET, '$document.nothing', XATTR],
      [GET, '$nothing', XATTR],
    ]);
    assert.equal(r.status, 0xcc);
    const entries = lookupEntries(r.value);
    assert.deepEqual(entries.slice(0, 5), [
      { status: 0, value: JSON.stringify(`0x${BigInt(cas).toString(16).padStart(16, '0')}`) },
      { status: 0, value: '42' },
      { status: 0, value: '0' },
      { status: 0, value: '7' },
      { status: 0, value: 'false' },
    ]);
    const document = JSON.parse(entries[5].value);
    assert.equal(document.flags, 42);
    assert.deepEqual(document.datatype, ['json']);
    assert.match(document.seqno, /^0x[0-9a-f]{16}$/);
    assert.deepEqual(entries.slice(6), [
      { status: 0, value: '"real"' },
      { status: 0xc0, value: '' },
      { status: 0xd1, value: '' },
    ]);
    c.close();
  });

  test('requests that fail as a whole', async () => {
    await seed([{ key: 'k', value: DOC }, { key: 'raw', value: 'not json' }]);
    const c = await open();
    const seventeen = Array.from({ length: 17 }, () => [GET, 'name']);
    const cases = [
      ['missing document', 'nope', [[GET, 'a']], 0, 0x01],
      ['no specs', 'k', [], 0, 0x04],
      ['17 specs', 'k', seventeen, 0, 0xcb],
      ['an attribute after a body path', 'k', [[GET, 'name'], [GET, 'x', XATTR]], 0, 0xd4],
      ['a mutation opcode', 'k', [[DICT_UPSERT, 'a']], 0, 0xcb],
      ['an unknown document flag', 'k', [[GET, 'name']], 0x02, 0x04],
    ];
    for (const [name, key, specs, flags, status] of cases) {
      assert.equal((await lookup(c, key, specs, flags)).status, status, name);
    }
    const raw = await lookup(c, 'raw', [[GET, 'a'], [GET_DOC, '']]);
    assert.equal(raw.status, 0xcc);
    assert.deepEqual(lookupEntries(raw.value), [{ status: 0xc6, value: '' }, { status: 0, value: 'not json' }]);
    // a binary attribute needs the grant
    const plain = await open([0x06]);
    assert.equal((await lookup(plain, 'k', [[GET, 'x', XATTR | 0x20]])).status, 0x04);
    assert.equal((await lookup(c, 'k', [[GET, 'x', XATTR | 0x20]])).status, 0xcc);
    c.close();
    plain.close();
  });

  test('a tombstone is reached only with access deleted, with the deleted statuses', async () => {
    await seed([{ key: 't', value: '', deleted: true, xattrs: { _sys: { v: 1 } } }]);
    const c = await open();
    assert.equal((await lookup(c, 't', [[GET, '_sys', XATTR]])).status, 0x01);
    const ok = await lookup(c, 't', [[GET, '_sys.v', XATTR], [GET, '$document.deleted', XATTR]], ACCESS_DELETED);
    assert.equal(ok.status, 0xcd);
    assert.deepEqual(lookupEntries(ok.value), [{ status: 0, value: '1' }, { status: 0, value: 'true' }]);
    const failed = await lookup(c, 't', [[GET, '_sys.w', XATTR]], ACCESS_DELETED);
    assert.equal(failed.status, 0xd3);
    assert.deepEqual(lookupEntries(failed.value), [{ status: 0xc0, value: '' }]);
    c.close();
  });
});

describe('multi-path mutations', () => {
  test('each path operation on the body', async () => {
    const cases = [
      ['dict_add', [DICT_ADD, 'x', '1'], { x: 1 }],
      ['dict_add with parents', [DICT_ADD, 'p.q.r', '"s"', 0x01], { p: { q: { r: 's' } } }],
      ['dict_upsert replaces', [DICT_UPSERT, 'name', '{"first":"f"}'], { name: { first: 'f' } }],
      ['remove a member', [REMOVE, 'age'], { age: undefined }],
      ['remove an element', [REMOVE, 'tags[0]'], { tags: ['b', 'c'] }],
      ['replace an element', [REPLACE, 'tags[-1]', '"z"'], { tags: ['a', 'b', 'z'] }],
      ['push last, several values', [PUSH_LAST, 'tags', '"d","e"'], { tags: ['a', 'b', 'c', 'd', 'e'] }],
      ['push first', [PUSH_FIRST, 'empty', '0'], { empty: [0] }],
      ['push into a new array', [PUSH_LAST, 'fresh', '1', 0x01], { fresh: [1] }],
      ['array insert', [ARRAY_INSERT, 'tags[1]', '"x"'], { tags: ['a', 'x', 'b', 'c'] }],
      ['array insert at the end', [ARRAY_INSERT, 'tags[3]', '"x"'], { tags: ['a', 'b', 'c', 'x'] }],
      ['add unique', [ADD_UNIQUE, 'tags', '"q"'], { tags: ['a', 'b', 'c', 'q'] }],
      ['counter up', [COUNTER, 'count', '41'], { count: 42 }],
      ['counter down from nothing', [COUNTER, 'other', '-3'], { other: -3 }],
      ['set_doc', [SET_DOC, '', '{"new":true}'], { new: true, name: undefined }],
    ];
    const c = await open();
    for (const [name, spec, changed] of cases) {
      await seed([{ key: 'm', value: DOC }]);
      const before = await stored('m');
      const r = await mutate(c, 'm', [spec]);
      assert.equal(r.status, 0, name);
      assert.ok(r.cas > BigInt(before.cas), name);
      const after = await stored('m');
      assert.equal(BigInt(after.cas), r.cas, name);
      const expected = spec[0] === SET_DOC ? {} : structuredClone(DOC);
      for (const [k, v] of Object.entries(changed)) {
        if (v === undefined) delete expected[k];
        else expected[k] = v;
      }
      assert.deepEqual(JSON.parse(after.value), expected, name);
    }
    await seed([{ key: 'm', value: DOC }]);
    const counted = await mutate(c, 'm', [[DICT_UPSERT, 'a', '1'], [COUNTER, 'count', '9']]);
    assert.deepEqual(mutationEntries(counted.value), [{ index: 1, status: 0, value: '10' }]);
    c.close();
  });

  test('the first failing path fails the mutation and nothing is applied', async () => {
    const cases = [
      ['dict_add on an existing path', [DICT_ADD, 'name', '1'], 0xc9],
      ['a missing parent', [DICT_UPSERT, 'no.where', '1'], 0xc0],
      ['into a value that is not an object', [DICT_UPSERT, 'age.x', '1'], 0xc1],
      ['a value that is not JSON', [DICT_UPSERT, 'x', '{oops'], 0xc5],
      ['an empty value', [DICT_UPSERT, 'x', ''], 0xc5],
      ['replace a missing path', [REPLACE, 'nope', '1'], 0xc0],
      ['remove a missing element', [REMOVE, 'tags[9]'], 0xc0],
      ['push onto an object', [PUSH_LAST, 'address', '1'], 0xc1],
      ['array insert past the end', [ARRAY_INSERT, 'tags[5]', '1'], 0xc0],
      ['array insert at a name', [ARRAY_INSERT, 'tags', '1'], 0xc2],
      ['add unique of a value present', [ADD_UNIQUE, 'tags', '"a"'], 0xc9],
      ['add unique of an object', [ADD_UNIQUE, 'tags', '{}'], 0xc5],
      ['counter on a string', [COUNTER, 'name', '1'], 0xc1],
      ['counter by zero', [COUNTER, 'count', '0'], 0xc8],
      ['counter by text', [COUNTER, 'count', 'x'], 0xc8],
      ['counter past the exact range', [COUNTER, 'count', String(Number.MAX_SAFE_INTEGER)], 0xc7],
      ['an empty segment', [DICT_UPSERT, 'a..b', '1'], 0xc2],
    ];
    const c = await open();
    for (const [name, spec, status] of cases) {
      await seed([{ key: 'm', value: DOC }]);
      const before = await stored('m');
      const r = await mutate(c, 'm', [[DICT_UPSERT, 'first', '1'], spec, [DICT_UPSERT, 'third', '1']]);
      assert.equal(r.status, 0xcc, name);
      assert.deepEqual(mutationEntries(r.value), [{ index: 1, status }], name);
      assert.equal((await stored('m')).cas, before.cas, name);
      assert.deepEqual(JSON.parse((await stored('m')).value), DOC, name);
    }
    const virtual = await mutate(c, 'm', [[DICT_UPSERT, 'mine', '1', XATTR], [DICT_UPSERT, '$document.flags', '1', XATTR]]);
    assert.equal(virtual.status, 0xcc);
    assert.deepEqual(mutationEntries(virtual.value), [{ index: 1, status: 0xd2 }]);
    c.close();
  });

  test('extended attributes, macros and binary values', async () => {
    await seed([{ key: 'x', value: { a: 1 } }]);
    const c = await open();
    const r = await mutate(c, 'x', [
      [DICT_UPSERT, 'meta.cas', '"${Mutation.CAS}"', XATTR | 0x01 | 0x10],
      [DICT_UPSERT, 'bin', Buffer.from([0, 1, 2]), XATTR | 0x20],
      [DICT_UPSERT, 'b', '2'],
    ]);
    assert.equal(r.status, 0);
    const got = await lookup(c, 'x', [[GET, 'meta.cas', XATTR], [GET, 'bin', XATTR], [GET, 'b']]);
    assert.deepEqual(lookupEntries(got.value)[0], { status: 0, value: JSON.stringify(`0x${r.cas.toString(16).padStart(16, '0')}`) });
    assert.deepEqual([...got.value.subarray(6 + 20 + 6, 6 + 20 + 6 + 3)], [0, 1, 2]);
    assert.deepEqual(lookupEntries(got.value)[2], { status: 0, value: '2' });
    const plain = await open([0x06]);
    assert.equal((await mutate(plain, 'x', [[DICT_UPSERT, 'bin', 'x', XATTR | 0x20]])).status, 0x04);
    assert.equal((await mutate(c, 'x', [[DICT_UPSERT, 'a', '1'], [DICT_UPSERT, 'm', '1', XATTR]])).status, 0xd4);
    c.close();
    plain.close();
  });

  test('document flags and store semantics', async () => {
    const c = await open();
    const cases = [
      ['replace of a missing document', 'none', {}, 0x01, null],
      ['mkdoc creates it', 'none', { doc: MKDOC }, 0x00, { deleted: false, value: { a: 1 } }],
      ['add creates it', 'none', { doc: ADD }, 0x00, { deleted: false, value: { a: 1 } }],
      ['add on a live document', 'live', { doc: ADD }, 0x02, null],
      ['mkdoc and add together', 'none', { doc: MKDOC | ADD }, 0x04, null],
      ['replace of a tombstone without access deleted', 'tomb', {}, 0x01, null],
      ['mkdoc over a tombstone makes a new document', 'tomb', { doc: MKDOC }, 0x00, { deleted: false, value: { a: 1 } }],
      ['revive without access deleted', 'tomb', { doc: REVIVE }, 0x04, null],
      ['revive of a living document', 'live', { doc: REVIVE | ACCESS_DELETED }, 0xd6, null],
      ['revive of a tombstone', 'tomb', { doc: REVIVE | ACCESS_DELETED }, 0x00, { deleted: false, value: { a: 1 } }],
      ['create as deleted needs mkdoc or add', 'none', { doc: CREATE_AS_DELETED }, 0x04, null],
    ];
    for (const [name, state, extras, status, result] of cases) {
      await control(d, 'reset');
      if (state === 'live') await seed([{ key: 'f', value: { live: true } }]);
      if (state === 'tomb') await seed([{ key: 'f', value: '', deleted: true }]);
      const r = await mutate(c, 'f', [[DICT_UPSERT, 'a', '1']], extras);
      assert.equal(r.status, status, name);
      if (result) {
        const doc = await stored('f');
        assert.equal(doc.deleted, result.deleted, name);
        assert.deepEqual(JSON.parse(doc.value), result.value, name);
      }
    }
    c.close();
  });

  test('tombstones: attributes only, created as deleted, removed and revived', async () => {
    const c = await open();
    const created = await mutate(c, 't', [[DICT_UPSERT, '_txn', '{"id":1}', XATTR]], { doc: ADD | CREATE_AS_DELETED | ACCESS_DELETED });
    assert.equal(created.status, 0xcd);
    let doc = await stored('t');
    assert.equal(doc.deleted, true);
    assert.equal(doc.value, '');
    assert.deepEqual(doc.xattrs, { _txn: { id: 1 } });
    const body = await mutate(c, 't', [[DICT_UPSERT, 'a', '1']], { doc: ACCESS_DELETED });
    assert.equal(body.status, 0xd7);
    const attribute = await mutate(c, 't', [[DICT_UPSERT, '_txn.step', '2', XATTR]], { doc: ACCESS_DELETED });
    assert.equal(attribute.status, 0xcd);
    const failed = await mutate(c, 't', [[REPLACE, '_txn.nope', '2', XATTR]], { doc: ACCESS_DELETED });
    assert.equal(failed.status, 0xd3);
    assert.deepEqual(mutationEntries(failed.value), [{ index: 0, status: 0xc0 }]);
    const revived = await mutate(c, 't', [[DICT_UPSERT, 'a', '1']], { doc: ACCESS_DELETED | REVIVE });
    assert.equal(revived.status, 0);
    doc = await stored('t');
    assert.equal(doc.deleted, false);
    assert.deepEqual(JSON.parse(doc.value), { a: 1 });

    const removed = await mutate(c, 't', [[DICT_UPSERT, 'user', '1', XATTR], [REMOVE_DOC, '']]);
    assert.equal(removed.status, 0xcd);
    doc = await stored('t');
    assert.equal(doc.deleted, true);
    assert.deepEqual(doc.xattrs, { _txn: { id: 1, step: 2 } }, 'user attributes go with the body');
    c.close();
  });

  test('create as deleted and binary attributes follow the HELLO grants', async () => {
    await control(d, 'setHello', { refuse: [0x17, 0x21] });
    const c = await open();
    assert.equal((await mutate(c, 'g', [[DICT_UPSERT, '_t', '1', XATTR]], { doc: ADD | CREATE_AS_DELETED })).status, 0x04);
    assert.equal((await mutate(c, 'g', [[DICT_UPSERT, 'a', '1']], { doc: MKDOC, flags: 5 })).status, 0x04);
    c.close();
    await control(d, 'setHello', {});
    const granted = await open();
    assert.equal((await mutate(granted, 'g', [[DICT_UPSERT, '_t', '1', XATTR]], { doc: ADD | CREATE_AS_DELETED })).status, 0xcd);
    granted.close();
  });

  test('CAS, expiry, user flags, preserve expiry, token and durability', async () => {
    const [{ cas }] = (await seed([{ key: 'c', value: { a: 1 }, flags: 3, expiry: 1000 }])).documents;
    const c = await open();
    assert.equal((await mutate(c, 'c', [[DICT_UPSERT, 'a', '2']], { cas: BigInt(cas) + 1n })).status, 0x02);
    assert.equal((await mutate(c, 'c', [[DICT_UPSERT, 'a', '2']], { cas: 0n, doc: ADD })).status, 0x02);
    const kept = await mutate(c, 'c', [[DICT_UPSERT, 'a', '2']], { cas: BigInt(cas), framingExtras: Buffer.from([0x50]) });
    assert.equal(kept.status, 0);
    let doc = await stored('c');
    assert.ok(doc.expiry > 0, 'preserve expiry keeps it');
    assert.equal(doc.flags, 3, 'no user flags keep them');
    assert.equal(kept.extras.length, 16);
    const partition = await control(d, 'partitionState', { partition: 0 });
    assert.equal(kept.extras.readBigUInt64BE(0), BigInt(partition.uuid), 'the token names the partition');
    const seqno = kept.extras.readBigUInt64BE(8);

    const now = Math.floor(Date.now() / 1000);
    const set = await mutate(c, 'c', [[DICT_UPSERT, 'a', '3']], { expiry: 100, flags: 9 });
    assert.equal(set.status, 0);
    assert.equal(set.extras.readBigUInt64BE(8), seqno + 1n);
    doc = await stored('c');
    assert.ok(doc.expiry >= now + 100 && doc.expiry <= now + 102, `${doc.expiry}`);
    assert.equal(doc.flags, 9);
    assert.equal((await mutate(c, 'c', [[DICT_UPSERT, 'a', '4']])).status, 0);
    assert.equal((await stored('c')).expiry, 0, 'a mutation without expiry clears it');

    const durable = await mutate(c, 'c', [[DICT_UPSERT, 'a', '5']], { framingExtras: Buffer.from([0x50, 0x13, 0x01, 0x07, 0x08]) });
    assert.equal(durable.status, 0);
    assert.deepEqual((await stored('c')).durability, { level: 1, timeout: 1800 });
    assert.equal((await mutate(c, 'c', [[DICT_UPSERT, 'a', '6']], { framingExtras: Buffer.from([0x11, 0x07]) })).status, 0xa0);
    assert.equal((await mutate(c, 'c', [[DICT_UPSERT, 'a', '6']], { framingExtras: Buffer.from([0x11, 0x00]) })).status, 0xa0);
    // an entry that announces more bytes than the framing extras hold
    assert.equal((await mutate(c, 'c', [[DICT_UPSERT, 'a', '6']], { framingExtras: Buffer.from([0x13, 0x01]) })).status, 0x04);

    const noSeqno = await open([0x06]);
    const untracked = await mutate(noSeqno, 'c', [[DICT_UPSERT, 'a', '7']]);
    assert.equal(untracked.status, 0);
    assert.equal(untracked.extras.length, 0, 'no token without mutation seqno');
    c.close();
    noSeqno.close();
  });
});
