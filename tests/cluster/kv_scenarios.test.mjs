// Scripted key-value scenarios driven through the control interface: SCRAM
// with fixed nonces (RFC 7677), HELLO grants, bucket and config statuses,
// map changes and pushes, and the misbehaviour modes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control, frame } from './kv_test_client.mjs';

const { d } = useCluster({ nodes: 2, users: { user: 'pencil' } });

async function connect(node = 0, secure = false) {
  return KvClient.connect({ port: secure ? d.nodes[node].ports.kvSSL : d.nodes[node].ports.kv, tls: secure, caFile: d.caFile });
}

async function authenticated(node = 0) {
  const c = await connect(node);
  await c.hello('agent', [0x07, 0x0d, 0x12]);
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  return c;
}

describe('SCRAM-SHA256 with fixed nonce and salt (RFC 7677)', () => {
  for (const secure of [false, true]) {
    test(secure ? 'tls' : 'plain', async () => {
      await control(d, 'setScram', { serverNonce: '%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0', salt: 'W22ZaJ0SNY7soEsUEjb6gQ==', iterations: 4096 });
      const c = await connect(0, secure);
      const first = await c.request(0x21, { key: 'SCRAM-SHA256', value: 'n,,n=user,r=rOprNGfwEbeRWgbNEkqO' });
      assert.equal(first.status, 0x21);
      assert.equal(first.value.toString(), 'r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096');
      const final = await c.request(0x22, {
        key: 'SCRAM-SHA256',
        value: 'c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=',
      });
      assert.equal(final.status, 0);
      assert.equal(final.value.toString(), 'v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=');
      c.close();
    });
  }
});

describe('SCRAM server-final scenarios', () => {
  const cases = [
    { finalMode: 'wrong-signature', check: (v, ok) => assert.ok(v.startsWith('v=') && !ok) },
    { finalMode: 'error', check: (v) => assert.equal(v, 'e=other-error') },
    { finalMode: 'missing-v', check: (v) => assert.ok(!v.includes('v=')) },
  ];
  for (const { finalMode, check } of cases) {
    test(finalMode, async () => {
      await control(d, 'setScram', { finalMode });
      const c = await connect();
      const reply = await c.authenticate('SCRAM-SHA512', d.username, d.password);
      assert.equal(reply.status, 0);
      check(reply.value.toString(), reply.signatureValid);
      c.close();
    });
  }
});

describe('HELLO', () => {
  const cases = [
    { name: 'refuse xerror', config: { refuse: [0x07] }, asked: [0x03, 0x07, 0x12], granted: [0x03, 0x12] },
    { name: 'grant unknown ids', config: { extra: [0x09, 0x1f] }, asked: [0x03], granted: [0x03, 0x09, 0x1f] },
    { name: 'grant a fixed subset', config: { grant: [0x12] }, asked: [0x03, 0x12], granted: [0x12] },
  ];
  for (const { name, config, asked, granted } of cases) {
    test(name, async () => {
      await control(d, 'setHello', config);
      const c = await connect();
      const reply = await c.hello('agent', asked);
      const ids = [];
      for (let i = 0; i < reply.value.length; i += 2) ids.push(reply.value.readUInt16BE(i));
      assert.deepEqual(ids, granted);
      c.close();
    });
  }

  test('fail with a status', async () => {
    await control(d, 'setHello', { status: 0x84 });
    const c = await connect();
    assert.equal((await c.hello('agent', [0x03])).status, 0x84);
    c.close();
  });

  test('the agent and the requested features are recorded', async () => {
    const c = await connect(1);
    await c.hello('{"a":"recorded"}', [0x03, 0x0d]);
    const [conn] = (await control(d, 'listConnections', {})).filter((x) => x.agent === '{"a":"recorded"}');
    assert.deepEqual(conn.requestedFeatures, [0x03, 0x0d]);
    assert.equal(conn.node, 1);
    assert.equal(conn.opcodes['0x1f'], 1);
    c.close();
  });
});

describe('bucket and config statuses', () => {
  test('an unknown bucket gets no_access', async () => {
    const c = await authenticated();
    assert.equal((await c.request(0x89, { key: 'nope' })).status, 0x24);
    c.close();
  });

  test('a bucket that is not ready yet answers not_found, then success', async () => {
    await control(d, 'addKvRule', { opcode: 0x89, status: 0x01, times: 2 });
    const c = await authenticated();
    assert.equal((await c.request(0x89, { key: 'default' })).status, 0x01);
    assert.equal((await c.request(0x89, { key: 'default' })).status, 0x01);
    assert.equal((await c.request(0x89, { key: 'default' })).status, 0);
    c.close();
  });

  test('config without a bucket: no_bucket in that mode, a map with a bucket', async () => {
    await control(d, 'setOptions', { noClusterConfigWithoutBucket: true });
    const c = await authenticated();
    assert.equal((await c.request(0xb5)).status, 0x08);
    await c.request(0x89, { key: 'default' });
    assert.equal((await c.request(0xb5)).status, 0);
    c.close();
  });

  test('host placeholder mode and 64 partitions', async () => {
    await control(d, 'changeMap', { hostMode: '$HOST', partitions: 64 });
    const c = await authenticated();
    await c.request(0x89, { key: 'default' });
    const map = JSON.parse((await c.request(0xb5)).value);
    assert.deepEqual(map.nodesExt.map((n) => n.hostname), ['$HOST', '$HOST']);
    assert.equal(map.vBucketServerMap.vBucketMap.length, 64);
    c.close();
  });

  test('not-my-vbucket carries the map on demand', async () => {
    await control(d, 'addKvRule', { opcode: 0x00, notMyVbucket: true, times: 1 });
    const c = await authenticated();
    await c.request(0x89, { key: 'default' });
    const reply = await c.request(0x00, { key: 'k' });
    assert.equal(reply.status, 0x07);
    assert.equal(reply.datatype & 1, 1);
    assert.equal(JSON.parse(reply.value).name, 'default');
    c.close();
  });
});

describe('map changes', () => {
  test('control changes the map and the next fetch shows it', async () => {
    const c = await authenticated();
    const before = JSON.parse((await c.request(0xb5)).value);
    const changed = await control(d, 'changeMap', { bumpEpoch: true, dropService: { node: 1, service: 'analytics' } });
    const map = JSON.parse((await c.request(0xb5)).value);
    assert.equal(map.rev, changed.rev);
    assert.equal(map.revEpoch, before.revEpoch + 1);
    assert.equal(map.nodesExt[1].services.tzan, undefined);
    assert.equal(map.nodesExt[1].services.tzanSSL, undefined);
    assert.ok(map.nodesExt[0].services.tzan);

    await control(d, 'changeMap', { addNode: true });
    const grown = JSON.parse((await c.request(0xb5)).value);
    assert.equal(grown.nodesExt.length, 3);
    await control(d, 'changeMap', { removeNode: 0 });
    const shrunk = JSON.parse((await c.request(0xb5)).value);
    assert.equal(shrunk.nodesExt.length, 2);
    assert.ok(!shrunk.nodesExt.some((n) => n.thisNode), 'the removed node is not in its own map');
    c.close();
  });

  test('a push reaches connections that asked for notifications, with the bucket as key', async () => {
    const subscribed = await authenticated(0);
    await subscribed.request(0x89, { key: 'default' });
    const plain = await connect(1);
    await plain.hello('agent', [0x03]);
    const { rev, pushed } = await control(d, 'changeMap', { push: true });
    assert.equal(pushed, 1);
    const note = await subscribed.next();
    assert.deepEqual([note.magic, note.opcode, note.key], [0x82, 0x01, 'default']);
    assert.equal(note.extras.readUInt32BE(0), rev);
    assert.equal(JSON.parse(note.value).rev, rev);
    assert.equal(await plain.next(100), null, 'no push without the HELLO feature');
    subscribed.close();
    plain.close();
  });

  test('kill closes the connections of one node', async () => {
    const a = await authenticated(0);
    const b = await authenticated(1);
    await control(d, 'killConnections', { node: 0 });
    assert.equal(await a.next(), null);
    assert.equal((await b.request(0x0a)).status, 0);
    b.close();
  });

  test('refusing a node closes its live connections and answers', async () => {
    const a = await authenticated(1);
    await control(d, 'refuseConnections', { node: 1 });
    assert.equal(await a.next(), null);
    await assert.rejects(connect(1), /ECONNREFUSED/);
    await control(d, 'refuseConnections', { node: 1, refuse: false });
    const c = await connect(1);
    assert.equal((await c.request(0x0a)).status, 0);
    c.close();
  });

  test('refused connections, then accepted again', async () => {
    await control(d, 'refuseConnections', { node: 1, service: 'kv' });
    await assert.rejects(connect(1), /ECONNREFUSED/);
    await control(d, 'refuseConnections', { node: 1, service: 'kv', refuse: false });
    const c = await connect(1);
    assert.equal((await c.request(0x0a)).status, 0);
    c.close();
  });
});

describe('misbehaviour', () => {
  test('delay then fail a handshake step', async () => {
    await control(d, 'addKvRule', { opcode: 0xb5, delayMs: 50, status: 0x86, times: 1 });
    const c = await authenticated();
    assert.equal((await c.request(0xb5)).status, 0x86);
    assert.equal((await c.request(0xb5)).status, 0);
    c.close();
  });

  test('close mid-handshake', async () => {
    await control(d, 'addKvRule', { opcode: 0x21, close: true, times: 1 });
    const c = await connect();
    await c.hello('agent', [0x03]);
    assert.equal(await c.request(0x21, { key: 'PLAIN', value: '\0x\0y' }), null);
  });

  test('accept then never answer', async () => {
    await control(d, 'setKvBehaviour', { node: 0, silent: true });
    const c = await connect();
    c.send(Buffer.alloc(24, 0));
    assert.equal(await c.next(200), null);
    const [conn] = (await control(d, 'listConnections', { raw: true })).filter((x) => x.open && x.bytesIn === 24);
    assert.equal(Buffer.from(conn.raw, 'base64').length, 24);
    c.close();
  });

  test('one byte per write', async () => {
    await control(d, 'setKvBehaviour', { byteWrites: true });
    const c = await connect();
    const reply = await c.request(0x20);
    assert.equal(reply.value.toString(), 'SCRAM-SHA512 SCRAM-SHA256 SCRAM-SHA1 PLAIN');
    assert.ok(c.chunks > 1);
    c.close();
  });

  test('replies coalesced into one write, then a stray byte', async () => {
    await control(d, 'setKvBehaviour', { coalesce: true, strayByte: true });
    const c = await connect();
    c.send(Buffer.concat([0x0a, 0x0a, 0x20].map((opcode, i) => frame({ opcode, opaque: i + 1 }))));
    const replies = [await c.next(), await c.next(), await c.next()];
    assert.deepEqual(replies.map((r) => r.opaque), [1, 2, 3]);
    assert.equal(c.chunks, 1, 'all three replies came in one write');
    assert.equal(c.stray, 1, 'one stray byte followed them');
    c.close();
  });

  test('an announced body larger than sent', async () => {
    await control(d, 'addKvRule', { opcode: 0x0a, truncate: 4, times: 1 });
    const c = await connect();
    c.send(frame({ opcode: 0x0a, opaque: 1 }));
    assert.equal(await c.next(200), null);
    c.close();
  });
});

describe('features granted in HELLO shape the replies', () => {
  const TRACING = 0x0f;
  const XERROR = 0x07;

  // Framing-extras entries as [id, data] pairs (one-byte entry headers only).
  function frameInfos(bytes) {
    const entries = [];
    for (let i = 0; i < bytes.length; ) {
      const id = bytes[i] >> 4;
      const length = bytes[i] & 0x0f;
      entries.push([id, bytes.subarray(i + 1, i + 1 + length)]);
      i += 1 + length;
    }
    return entries;
  }

  async function handshake(features) {
    const c = await connect();
    const replies = { hello: await c.hello('agent', features) };
    replies.auth = await c.authenticate('SCRAM-SHA256', d.username, d.password);
    const version = Buffer.alloc(2);
    version.writeUInt16BE(2);
    replies.errorMap = await c.request(0xfe, { value: version });
    replies.selectBucket = await c.request(0x89, { key: 'default' });
    replies.config = await c.request(0xb5);
    replies.noop = await c.request(0x0a);
    replies.unknownBucket = await c.request(0x89, { key: 'nope' });
    replies.unknownCommand = await c.request(0x07);
    c.close();
    return replies;
  }

  test('with tracing every reply after HELLO carries the server duration (magic 0x18)', async () => {
    const replies = await handshake([TRACING]);
    assert.equal(replies.hello.magic, 0x81, 'HELLO itself is answered before the feature applies');
    for (const [step, reply] of Object.entries(replies)) {
      if (step === 'hello') continue;
      assert.equal(reply.magic, 0x18, step);
      const infos = frameInfos(reply.framingExtras);
      assert.equal(infos.length, 1, step);
      assert.equal(infos[0][0], 0, `${step}: entry id 0, server duration`);
      assert.equal(infos[0][1].length, 2, step);
    }
    assert.equal(replies.auth.signatureValid, true, 'the SCRAM exchange reads past the framing extras');
    assert.equal(JSON.parse(replies.config.value).name, 'default');
  });

  test('the server duration reads back as the time the reply took', async () => {
    await control(d, 'addKvRule', { opcode: 0x0a, delayMs: 50, times: 1 });
    const c = await connect();
    await c.hello('agent', [TRACING]);
    const [[, data]] = frameInfos((await c.request(0x0a)).framingExtras);
    const micros = data.readUInt16BE(0) ** 1.74 / 2;
    // At least the scripted delay (less the encoding's rounding); far below what a
    // plain microsecond count in the two bytes would read back as.
    assert.ok(micros >= 45000, `${micros}`);
    assert.ok(micros < 60e6, `${micros}`);
    c.close();
  });

  test('without tracing no reply carries framing extras', async () => {
    const replies = await handshake([XERROR]);
    for (const [step, reply] of Object.entries(replies)) assert.equal(reply.magic, 0x81, step);
  });

  const failures = [
    { step: 'unknownBucket', status: 0x24 },
    { step: 'unknownCommand', status: 0x81 },
  ];
  for (const features of [[XERROR], [XERROR, TRACING]]) {
    test(`with xerror${features.includes(TRACING) ? ' and tracing' : ''} failures carry the JSON error body`, async () => {
      const replies = await handshake(features);
      for (const { step, status } of failures) {
        const reply = replies[step];
        assert.equal(reply.status, status, step);
        assert.equal(reply.datatype & 1, 1, `${step}: JSON datatype`);
        const { error } = JSON.parse(reply.value);
        assert.equal(typeof error.ref, 'string', step);
        assert.ok(error.ref.length > 0, step);
        assert.equal(typeof error.context, 'string', step);
      }
      assert.equal(replies.noop.datatype, 0, 'a success keeps its plain body');
    });
  }

  test('with xerror a failed authentication carries the JSON error body, without it a text', async () => {
    for (const [features, json] of [[[XERROR], true], [[], false]]) {
      const c = await connect();
      await c.hello('agent', features);
      const reply = await c.authenticate('PLAIN', d.username, 'wrong');
      assert.equal(reply.status, 0x20);
      assert.equal(reply.datatype & 1, json ? 1 : 0);
      if (json) assert.equal(JSON.parse(reply.value).error.context, 'Auth failure');
      else assert.equal(reply.value.toString(), 'Auth failure');
      c.close();
    }
  });
});

describe('map after a node loses its key-value service', () => {
  // A map reader takes the position in "nodesExt" as the node index of vbucket entries.
  for (const node of [0, 1]) {
    test(`node ${node} without kv`, async () => {
      await control(d, 'changeMap', { dropService: { node, service: 'kv' } });
      const c = await authenticated(1 - node);
      await c.request(0x89, { key: 'default' });
      const map = JSON.parse((await c.request(0xb5)).value);
      const { serverList, vBucketMap } = map.vBucketServerMap;
      assert.equal(serverList.length, 1);
      assert.equal(map.nodesExt.length, 2);
      serverList.forEach((server, i) => assert.equal(server, `127.0.0.1:${map.nodesExt[i].services.kv}`));
      for (const row of vBucketMap) {
        for (const index of row) {
          if (index >= 0) assert.ok(map.nodesExt[index].services.kv, `vbucket entry ${index} names a node with kv`);
        }
      }
      assert.equal(map.nodesExt[1].services.kv, undefined, 'the node without kv comes last');
      assert.ok(map.nodesExt[1].services.mgmt, 'and keeps its other services');
      c.close();
    });
  }
});

describe('frames a server does not take', () => {
  const cases = [
    { name: 'unknown magic 0x00', magic: 0x00 },
    { name: 'unknown magic 0x42', magic: 0x42 },
    { name: 'a response magic 0x81 from a client', magic: 0x81 },
    { name: 'a server-request magic 0x82 from a client', magic: 0x82 },
  ];
  for (const { name, magic } of cases) {
    test(`${name} closes the connection`, async () => {
      const c = await authenticated();
      c.send(frame({ magic, opcode: 0x0a, opaque: 1 }));
      assert.equal(await c.next(10000), null);
      assert.equal(c.closed, true);
    });
  }

  test('an answer to a server request (0x83) is taken silently', async () => {
    const c = await authenticated();
    c.send(Buffer.concat([frame({ magic: 0x83, opcode: 0x01, opaque: 1 }), frame({ opcode: 0x0a, opaque: 2 })]));
    const reply = await c.next();
    assert.deepEqual([reply.opcode, reply.opaque, reply.status], [0x0a, 2, 0]);
    c.close();
  });

  test('a header announcing a body above 32 MiB closes the connection without waiting for it', async () => {
    const c = await authenticated();
    const header = frame({ opcode: 0x01, opaque: 1 });
    header.writeUInt32BE(32 * 1024 * 1024 + 1, 8);
    c.send(header);
    assert.equal(await c.next(10000), null);
    assert.equal(c.closed, true, 'closed without waiting for the body');
    const [conn] = (await control(d, 'listConnections', {})).filter((x) => x.errors.some((e) => e.includes('exceeds')));
    assert.ok(conn, 'the bound is named in the connection record');
  });
});
