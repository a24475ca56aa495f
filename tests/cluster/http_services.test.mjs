// Ping paths, echo mode, scripted HTTP rules, idle keep-alive closing, the
// connection fixtures and the client-certificate mode.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control } from './kv_test_client.mjs';
import { basic, curl, exchange } from './http_test_client.mjs';

const { d } = useCluster({ nodes: 1 });

describe('ping paths', () => {
  const cases = [['tzan', '/admin/ping'], ['qryx', '/admin/ping'], ['fts', '/api/ping'], ['tapi', '/'], ['mgmt', '/'], ['eventingAdminPort', '/']];
  for (const [key, path] of cases) {
    test(`${key} ${path}`, async () => {
      const r = await exchange(d.nodes[0].ports[key], { method: 'GET', path, body: '' });
      assert.equal(r.status, 200);
      const wrong = await exchange(d.nodes[0].ports[key], { method: 'GET', path: '/nowhere', body: '' });
      assert.equal(wrong.status, 404);
    });
  }

  test('over TLS', async () => {
    const out = await curl(['--cacert', d.caFile, '-o', '/dev/null', '-w', '%{http_code}', `https://localhost:${d.nodes[0].ports.ftsSSL}/api/ping`]);
    assert.equal(out, '200');
  });
});

describe('echo and rules', () => {
  test('echo mode returns method, path, headers and body, with a status override', async () => {
    await control(d, 'setHttpBehaviour', { service: 'search', echo: true, echoStatus: 207 });
    const r = await exchange(d.nodes[0].ports.fts, { method: 'PUT', path: '/api/index/x?a=1', headers: { 'x-probe': 'yes' }, body: 'hello' });
    assert.equal(r.status, 207);
    const echo = JSON.parse(r.body);
    assert.equal(echo.method, 'PUT');
    assert.equal(echo.path, '/api/index/x?a=1');
    assert.equal(echo.headers['x-probe'], 'yes');
    assert.equal(echo.body, 'hello');
  });

  test('a rule answers a matching request once', async () => {
    await control(d, 'addHttpRule', { service: 'mgmt', path: '/', times: 1, status: 503, body: { down: true } });
    const port = d.nodes[0].ports.mgmt;
    assert.equal((await exchange(port, { method: 'GET', path: '/', body: '' })).status, 503);
    assert.equal((await exchange(port, { method: 'GET', path: '/', body: '' })).status, 200);
  });

  test('idle keep-alive connections are closed by the server', async () => {
    await control(d, 'setHttpBehaviour', { idleCloseMs: 20 });
    const r = await exchange(d.nodes[0].ports.tapi, { method: 'GET', path: '/', body: '', headers: { connection: 'keep-alive' }, keepAlive: true });
    assert.equal(r.status, 200);
    await new Promise((resolve) => r.socket.once('close', resolve));
  });
});

describe('connection fixtures', () => {
  test('refused port', async () => {
    await assert.rejects(
      new Promise((resolve, reject) => net.connect({ port: d.fixtures.refusedPort, host: '127.0.0.1' }, resolve).once('error', reject)),
      /ECONNREFUSED/,
    );
  });

  test('a TLS port that never finishes its handshake', async () => {
    const socket = tls.connect({ port: d.fixtures.tlsStallPort, host: '127.0.0.1', ca: fs.readFileSync(d.caFile), servername: 'localhost' });
    socket.on('error', () => {});
    const connected = await new Promise((resolve) => {
      socket.once('secureConnect', () => resolve(true));
      setTimeout(() => resolve(false), 200);
    });
    assert.equal(connected, false);
    socket.destroy();
  });

  test('a listener that never accepts', async () => {
    const socket = net.connect({ port: d.fixtures.neverAcceptPort, host: '127.0.0.1' });
    socket.on('error', () => {});
    const connected = await new Promise((resolve) => {
      socket.once('connect', () => resolve(true));
      setTimeout(() => resolve(false), 300);
    });
    assert.equal(connected, false);
    socket.destroy();
  });
});

describe('client certificate mode', () => {
  const { d: cd } = useCluster({ nodes: 1, tlsClientCert: true, fixtures: false }, { reset: false });

  test('a KV connection with the client certificate is authenticated without SASL', async () => {
    const c = await KvClient.connect({
      port: cd.nodes[0].ports.kvSSL, tls: true, caFile: cd.caFile,
      cert: fs.readFileSync(cd.clientCertFile), key: fs.readFileSync(cd.clientKeyFile),
    });
    await c.hello('agent', [0x07]);
    assert.equal((await c.request(0x89, { key: 'default' })).status, 0);
    assert.equal((await c.request(0xb5)).status, 0);
    c.close();
  });

  test('a TLS connection without a certificate is refused', async () => {
    const c = await KvClient.connect({ port: cd.nodes[0].ports.kvSSL, tls: true, caFile: cd.caFile }).catch(() => null);
    if (c) {
      c.send(Buffer.alloc(24));
      assert.equal(await c.next(), null);
    }
  });

  test('Quellar accepts the certificate in place of a password', async () => {
    const out = await curl(['--cacert', cd.caFile, '--cert', cd.clientCertFile, '--key', cd.clientKeyFile,
      '-H', `authorization: ${basic('', '')}`, '-H', 'content-type: application/json', '--data', '{"statement":"SELECT 7"}',
      `https://127.0.0.1:${cd.nodes[0].ports.tzanSSL}/api/v1/request`]);
    assert.deepEqual(JSON.parse(out).results, [{ $1: 7 }]);
  });
});

describe('a node shut down by a map change', () => {
  const { d: td } = useCluster({ nodes: 2, fixtures: false }, { reset: false });

  test('removeNode with shutdown answers while a client holds idle keep-alive connections to it', async () => {
    const node = td.nodes[1];
    const held = [];
    for (const key of ['tapi', 'qryx', 'tzan']) {
      const r = await exchange(node.ports[key], { method: 'GET', path: key === 'tapi' ? '/' : '/admin/ping', body: '', headers: { connection: 'keep-alive' }, keepAlive: true });
      assert.equal(r.status, 200);
      assert.equal(r.closedByServer, false);
      held.push(new Promise((resolve) => r.socket.once('close', resolve)));
    }
    const answer = control(td, 'changeMap', { removeNode: 1, shutdown: true });
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve('no answer'), 5000); });
    const outcome = await Promise.race([answer, late]);
    clearTimeout(timer);
    assert.notEqual(outcome, 'no answer');
    assert.equal(typeof outcome.rev, 'number');
    // the held connections were cut, not left open
    await Promise.all(held);
    await assert.rejects(
      new Promise((resolve, reject) => net.connect({ port: node.ports.tapi, host: '127.0.0.1' }, resolve).once('error', reject)),
      /ECONNREFUSED/,
    );
  });
});
