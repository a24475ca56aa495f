// Alternate addresses: every node is reachable as the alternate host on ports
// of its own, the map names both sets, the node certificate names the host,
// and the connection records tell which set a client used.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control } from './kv_test_client.mjs';

const { d } = useCluster({ nodes: 2, alternateAddresses: true });

// Connects, authenticates and fetches the bucket map over one address set.
async function bootstrap(host, port, secure) {
  // Verified by the address itself: the certificate must name the host.
  const c = await KvClient.connect({ host, port, tls: secure, caFile: d.caFile, servername: null });
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  assert.equal((await c.request(0x89, { key: 'default' })).status, 0);
  const map = JSON.parse((await c.request(0xb5)).value);
  const local = `${c.socket.localAddress}:${c.socket.localPort}`;
  c.close();
  return { map, local };
}

describe('alternate addresses', () => {
  test('the map names both sets and the alternate ports differ from the default ones', async () => {
    const { map } = await bootstrap('127.0.0.1', d.nodes[0].ports.kv, false);
    for (const [i, node] of map.nodesExt.entries()) {
      const external = node.alternateAddresses.external;
      assert.equal(external.hostname, '127.0.0.2');
      assert.deepEqual(Object.keys(external.ports).sort(), Object.keys(node.services).sort());
      assert.deepEqual(external.ports, d.nodes[i].alternate.ports);
      for (const [key, port] of Object.entries(node.services)) assert.notEqual(external.ports[key], port, key);
    }
  });

  const sets = [
    { network: 'default', host: '127.0.0.1', ports: (n) => n.ports },
    { network: 'external', host: '127.0.0.2', ports: (n) => n.alternate.ports },
  ];
  for (const { network, host, ports } of sets) {
    for (const secure of [false, true]) {
      test(`${network} set over ${secure ? 'verified TLS' : 'TCP'} is served and recorded as such`, async () => {
        const node = d.nodes[1];
        const { map, local } = await bootstrap(host, secure ? ports(node).kvSSL : ports(node).kv, secure);
        assert.equal(map.name, 'default');
        const conn = (await control(d, 'listConnections', {})).find((x) => x.remote === local);
        assert.deepEqual([conn.network, conn.node, conn.tls], [network, 1, secure]);
      });
    }
  }

  test('a dropped service leaves both sets, and refused connections close both', async () => {
    await control(d, 'changeMap', { dropService: { node: 1, service: 'analytics' } });
    const { map } = await bootstrap('127.0.0.2', d.nodes[0].alternate.ports.kv, false);
    assert.equal(map.nodesExt[1].alternateAddresses.external.ports.tzan, undefined);
    assert.ok(map.nodesExt[0].alternateAddresses.external.ports.tzan);

    await control(d, 'refuseConnections', { node: 0, service: 'kv' });
    await assert.rejects(KvClient.connect({ host: '127.0.0.2', port: d.nodes[0].alternate.ports.kv }), /ECONNREFUSED/);
    await control(d, 'refuseConnections', { node: 0, service: 'kv', refuse: false });
    const again = await bootstrap('127.0.0.2', d.nodes[0].alternate.ports.kv, false);
    assert.equal(again.map.name, 'default');
  });
});
