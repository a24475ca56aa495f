// The IPv6 loopback: every node listens on ::1 with its own ports, the "ipv6"
// host mode names the nodes "::1" in the map, the HTTP services refuse an
// unbracketed IPv6 literal in the "host" header, and without ::1 the cluster
// runs on IPv4 alone and says so.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { hasIpv6Loopback } from './cluster.mjs';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control } from './kv_test_client.mjs';
import { exchange } from './http_test_client.mjs';

const { d } = useCluster({ nodes: 2 });

const machineHasIpv6 = await hasIpv6Loopback();
const skip = () => (machineHasIpv6 ? false : 'the machine has no IPv6 loopback (::1)');

// Connects over ::1, authenticates and fetches the bucket map; TLS is verified
// against the address, so the certificate must carry IP:::1.
async function bootstrap(port, secure) {
  const c = await KvClient.connect({ host: '::1', port, tls: secure, caFile: d.caFile, servername: null });
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  assert.equal((await c.request(0x89, { key: 'default' })).status, 0);
  const map = JSON.parse((await c.request(0xb5)).value);
  const local = `[${c.socket.localAddress}]:${c.socket.localPort}`;
  c.close();
  const record = (await control(d, 'listConnections', {})).find((x) => x.remote === local);
  return { map, record };
}

describe('IPv6 loopback', () => {
  test('the description names ::1 with the nodes own ports', { skip: skip() }, () => {
    assert.ok(d.ipv6, 'the cluster found no ::1 where the machine has one');
    assert.equal(d.ipv6.hostname, '::1');
    assert.equal(d.ipv6.connectionString, `tarnwick://[::1]:${d.nodes[0].ports.kv},[::1]:${d.nodes[1].ports.kv}`);
    assert.equal(d.ipv6.connectionStringTls, `tarnwicks://[::1]:${d.nodes[0].ports.kvSSL},[::1]:${d.nodes[1].ports.kvSSL}`);
    for (const node of d.nodes) assert.deepEqual(node.ipv6, { hostname: '::1', ports: node.ports });
  });

  for (const secure of [false, true]) {
    test(`key-value over ${secure ? 'verified TLS' : 'TCP'} on ::1 is served and recorded as IPv6`, { skip: skip() }, async () => {
      const node = d.nodes[1];
      const { map, record } = await bootstrap(secure ? node.ports.kvSSL : node.ports.kv, secure);
      assert.equal(map.name, 'default');
      assert.deepEqual([record.family, record.node, record.tls, record.network], ['IPv6', 1, secure, 'default']);
      assert.match(record.local, /^\[::1\]:\d+$/);
    });
  }

  test('the ipv6 host mode names the nodes ::1 in both maps, bracketed in the server list', { skip: skip() }, async () => {
    await control(d, 'changeMap', { hostMode: 'ipv6' });
    assert.equal((await control(d, 'description')).hostMode, 'ipv6');
    const { map } = await bootstrap(d.nodes[0].ports.kv, false);
    assert.deepEqual(map.nodesExt.map((n) => [n.hostname, n.services.kv]), d.nodes.map((n) => ['::1', n.ports.kv]));
    assert.deepEqual(map.vBucketServerMap.serverList, d.nodes.map((n) => `[::1]:${n.ports.kv}`));
    await control(d, 'reset');
    assert.equal((await bootstrap(d.nodes[0].ports.kv, false)).map.nodesExt[0].hostname, '127.0.0.1');
  });

  test('refused connections close the ::1 listeners too, and reopening restores them', { skip: skip() }, async () => {
    const port = d.nodes[0].ports.kv;
    await control(d, 'refuseConnections', { node: 0, service: 'kv' });
    await assert.rejects(KvClient.connect({ host: '::1', port }), /ECONNREFUSED/);
    await control(d, 'refuseConnections', { node: 0, service: 'kv', refuse: false });
    assert.equal((await bootstrap(port, false)).map.name, 'default');
  });

  // "host" header → status, over ::1 (plain and TLS) and over IPv4.
  const hostCases = [
    { host: '[::1]:PORT', status: 200 },
    { host: '[::1]', status: 200 },
    { host: '::1:PORT', status: 400 },
    { host: '::1', status: 400 },
    { host: '[::1', status: 400 },
    { host: '[::1]PORT', status: 400 },
    { host: '[::1]:', status: 400 },
    { host: '[not-an-address]:PORT', status: 400 },
    { host: '127.0.0.1:PORT', status: 200 },
    { host: 'localhost:PORT', status: 200 },
    { host: 'localhost', status: 200 },
  ];
  for (const secure of [false, true]) {
    test(`the HTTP services check the host header over ${secure ? 'TLS' : 'TCP'} on ::1`, { skip: skip() }, async () => {
      const port = d.nodes[0].ports[secure ? 'ftsSSL' : 'fts'];
      for (const { host, status } of hostCases) {
        const r = await exchange(port, {
          host: '::1',
          caFile: secure ? d.caFile : undefined,
          method: 'GET',
          path: '/api/ping',
          headers: { host: host.replace('PORT', String(port)) },
          body: '',
        });
        assert.equal(r.status, status, host);
      }
    });
  }
});

test('the host header rule holds on IPv4 as well', async () => {
  const port = d.nodes[0].ports.mgmt;
  const ask = async (host) => (await exchange(port, { method: 'GET', path: '/', headers: { host }, body: '' })).status;
  assert.equal(await ask(`[::1]:${port}`), 200);
  assert.equal(await ask(`::1:${port}`), 400);
  const errors = (await control(d, 'listConnections', {})).flatMap((c) => c.errors);
  assert.ok(errors.some((e) => e.includes(`::1:${port}`)), JSON.stringify(errors));
});

describe('without IPv6', () => {
  const v4 = useCluster({ nodes: 1, ipv6: false, hostMode: 'ipv6' }, { reset: false });

  test('no ::1 listeners, the description says so and the map stays on IPv4', async () => {
    const desc = v4.cluster.description();
    assert.equal(desc.ipv6, null);
    assert.equal(desc.nodes[0].ipv6, null);
    assert.equal(desc.hostMode, 'ip');
    await assert.rejects(v4.cluster.changeMap({ hostMode: 'ipv6' }), /no IPv6 loopback/);
    assert.equal(v4.cluster.mapFor(null).nodesExt[0].hostname, '127.0.0.1');
    if (machineHasIpv6) {
      // the machine has ::1, and still nothing of this cluster listens there
      const refused = await new Promise((resolve) => {
        const s = net.connect({ host: '::1', port: desc.nodes[0].ports.kv });
        s.on('connect', () => { s.destroy(); resolve(false); });
        s.on('error', (err) => resolve(err.code === 'ECONNREFUSED'));
      });
      assert.ok(refused);
    }
  });
});
