// The bootstrap exchange of a key-value connection, over TCP and TLS, with
// every SASL mechanism: HELLO, SASL, error map, bucket selection, config.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, ScramClient, frame } from './kv_test_client.mjs';

const FEATURES = [0x03, 0x06, 0x07, 0x08, 0x0b, 0x0c, 0x10, 0x0f, 0x11, 0x15, 0x12, 0x17, 0x14, 0x1c, 0x21, 0x0e, 0x0d, 0x1e, 0x0a, 0x04];

const { d } = useCluster({ nodes: 3, buckets: ['default', 'tundra'] }, { reset: false });

const cases = [];
for (const transport of ['plain', 'tls']) {
  for (const mechanism of ['SCRAM-SHA512', 'SCRAM-SHA256', 'SCRAM-SHA1', 'PLAIN']) cases.push({ transport, mechanism });
}

describe('bootstrap', () => {
  for (const { transport, mechanism } of cases) {
    test(`${transport} ${mechanism}`, async () => {
      const node = d.nodes[1];
      const c = await KvClient.connect({ port: transport === 'tls' ? node.ports.kvSSL : node.ports.kv, tls: transport === 'tls', caFile: d.caFile });
      try {
        const hello = await c.hello('{"a":"tw-test"}', [...FEATURES, 0x02, 0x13, 0x09]);
        assert.equal(hello.status, 0);
        const granted = [];
        for (let i = 0; i < hello.value.length; i += 2) granted.push(hello.value.readUInt16BE(i));
        assert.deepEqual(granted, FEATURES, 'grants what was asked that it supports, in request order');

        const mechs = await c.request(0x20);
        assert.equal(mechs.value.toString(), 'SCRAM-SHA512 SCRAM-SHA256 SCRAM-SHA1 PLAIN');

        const auth = await c.authenticate(mechanism, d.username, d.password);
        assert.equal(auth.status, 0);
        if (mechanism !== 'PLAIN') assert.ok(auth.signatureValid, 'server signature verifies');

        const errmapVersion = Buffer.alloc(2);
        errmapVersion.writeUInt16BE(2);
        const errmap = await c.request(0xfe, { value: errmapVersion });
        assert.equal(errmap.status, 0);
        const em = JSON.parse(errmap.value);
        assert.equal(em.version, 2);
        assert.equal(typeof em.revision, 'number');
        assert.deepEqual(em.errors['7'].attrs.sort(), ['fetch-config', 'invalid-input']);
        assert.equal(em.errors['86'].name, 'ETMPFAIL');

        const clusterConfig = await c.request(0xb5);
        assert.equal(clusterConfig.status, 0);
        assert.equal(clusterConfig.datatype & 1, 1);
        const cm = JSON.parse(clusterConfig.value);
        assert.equal(cm.vBucketServerMap, undefined);
        assert.equal(cm.name, undefined);

        assert.equal((await c.request(0x89, { key: 'tundra' })).status, 0);
        const config = await c.request(0xb5);
        const map = JSON.parse(config.value);
        assert.equal(typeof map.rev, 'number');
        assert.equal(typeof map.revEpoch, 'number');
        assert.equal(map.name, 'tundra');
        assert.equal(map.nodeLocator, 'vbucket');
        assert.equal(map.clusterName, d.clusterName);
        assert.equal(map.clusterUUID, d.clusterUUID);
        assert.ok(map.bucketCapabilities.includes('collections'));
        assert.equal(map.nodesExt.length, 3);
        assert.deepEqual(map.nodesExt.map((n) => n.thisNode ?? false), [false, true, false]);
        for (const [i, n] of map.nodesExt.entries()) {
          assert.equal(n.hostname, '127.0.0.1');
          assert.equal(n.nodeUUID, d.nodes[i].nodeUUID);
          assert.equal(typeof n.serverGroup, 'string');
          assert.equal(typeof n.appTelemetryPath, 'string');
          assert.deepEqual(Object.keys(n.services).sort(), Object.keys(d.nodes[i].ports).sort());
          assert.equal(n.services.kvSSL, d.nodes[i].ports.kvSSL);
        }
        const vbs = map.vBucketServerMap;
        assert.equal(vbs.vBucketMap.length, 1024);
        assert.equal(vbs.serverList.length, 3);
        assert.equal(vbs.serverList[0], `127.0.0.1:${d.nodes[0].ports.kv}`);
        for (const row of vbs.vBucketMap) {
          assert.equal(row.length, vbs.numReplicas + 1);
          assert.notEqual(row[0], row[1]);
          for (const s of row) assert.ok(s >= -1 && s < 3);
        }

        assert.equal((await c.request(0x0a)).status, 0);
      } finally {
        c.close();
      }
    });
  }
});

describe('framing', () => {
  async function bootstrapped() {
    const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
    await c.authenticate('PLAIN', d.username, d.password);
    return c;
  }

  test('many requests in one write are answered in order with their opaques', async () => {
    const c = await bootstrapped();
    const opaques = [7, 0xfffffffe, 3, 99];
    c.send(Buffer.concat([
      frame({ opcode: 0x0a, opaque: opaques[0] }),
      frame({ opcode: 0xb5, opaque: opaques[1] }),
      frame({ opcode: 0x0a, opaque: opaques[2] }),
      frame({ opcode: 0x20, opaque: opaques[3] }),
    ]));
    const replies = [];
    for (let i = 0; i < 4; i++) replies.push(await c.next());
    assert.deepEqual(replies.map((r) => [r.magic, r.opcode, r.opaque]), [
      [0x81, 0x0a, 7], [0x81, 0xb5, 0xfffffffe], [0x81, 0x0a, 3], [0x81, 0x20, 99],
    ]);
    c.close();
  });

  test('a request split into single bytes is answered once', async () => {
    const c = await bootstrapped();
    const bytes = frame({ opcode: 0x89, key: 'default', opaque: 42 });
    for (const b of bytes) {
      c.send(Buffer.from([b]));
      await new Promise((r) => setImmediate(r));
    }
    const reply = await c.next();
    assert.deepEqual([reply.opcode, reply.opaque, reply.status], [0x89, 42, 0]);
    assert.equal(await c.next(100), null);
    c.close();
  });

  test('a request with framing extras (magic 0x08) is understood', async () => {
    const c = await bootstrapped();
    c.send(frame({ opcode: 0x0a, framingExtras: Buffer.from([0x00]), opaque: 5 }));
    const reply = await c.next();
    assert.deepEqual([reply.magic, reply.opcode, reply.opaque, reply.status], [0x81, 0x0a, 5, 0]);
    c.close();
  });

  test('an unknown opcode gets unknown_command', async () => {
    const c = await bootstrapped();
    assert.equal((await c.request(0x07)).status, 0x81);
    c.close();
  });

  test('a frame whose key is longer than its body ends the connection', async () => {
    const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
    const bad = frame({ opcode: 0x0a, value: 'ab' });
    bad.writeUInt16BE(9, 2);
    c.send(bad);
    assert.equal(await c.next(), null);
  });
});

describe('authentication failures', () => {
  for (const mechanism of ['SCRAM-SHA512', 'SCRAM-SHA256', 'SCRAM-SHA1', 'PLAIN']) {
    test(`${mechanism} with a wrong password gets auth_error`, async () => {
      const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
      const reply = await c.authenticate(mechanism, d.username, 'wrong');
      assert.equal(reply.status, 0x20);
      assert.equal((await c.request(0xb5)).status, 0x24, 'unauthenticated config fetch is refused');
      c.close();
    });
  }

  test('a SCRAM client-final with a nonce other than the combined one fails', async () => {
    const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
    const scram = new ScramClient('SCRAM-SHA256', d.username, d.password);
    const first = await c.request(0x21, { key: 'SCRAM-SHA256', value: scram.first() });
    const tampered = first.value.toString().replace(/^r=/, 'r=x');
    const final = await c.request(0x22, { key: 'SCRAM-SHA256', value: scram.final(tampered) });
    assert.equal(final.status, 0x20);
    c.close();
  });
});
