// What the HTTP services took, as tests read it back (httpRequests), and the
// scripted answers: any status and body, a delay, a connection closed before
// the answer, after its head or within its body, trailer fields after a
// chunked body, raw bytes in place of an answer, and a node that refuses.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { useTestCluster } from '../js/helpers/cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';

const cluster = useTestCluster(['--nodes', '2', '--no-fixtures']);
const d = cluster.description;
const port = (node, key = 'mgmt') => d.nodes[node].ports[key];

describe('request records', () => {
  test('a record keeps the request as it came: headers in their order and case, the query and the body', async () => {
    const auth = basic(d.username, d.password);
    const body = 'name=rec-one&ramQuotaMB=100&flushEnabled=1';
    const headers = { 'User-Agent': 'probe/1', authorization: auth, 'Content-Type': 'application/x-www-form-urlencoded', 'X-Twice': 'a' };
    const r = await exchange(port(1), { method: 'POST', path: '/pools/default/buckets?trace=%41&x', headers, body });
    assert.equal(r.status, 202);
    const records = await cluster.control('httpRequests', {});
    assert.equal(records.length, 1);
    // the connection that carried it, by the id of its connection record
    const [carrier] = (await cluster.control('listConnections', {})).filter((c) => c.node === 1 && c.service === 'mgmt');
    assert.deepEqual(carrier.requests.map((r) => [r.method, r.path]), [['POST', '/pools/default/buckets?trace=%41&x']]);
    assert.deepEqual(records[0], {
      node: 1,
      service: 'mgmt',
      connection: carrier.id,
      method: 'POST',
      path: '/pools/default/buckets',
      query: 'trace=%41&x',
      headers: [
        ['host', `127.0.0.1:${port(1)}`],
        ['User-Agent', 'probe/1'],
        ['authorization', auth],
        ['Content-Type', 'application/x-www-form-urlencoded'],
        ['X-Twice', 'a'],
        ['content-length', String(body.length)],
        ['connection', 'close'],
      ],
      body,
      bodySize: body.length,
      rule: false,
      status: 202,
    });
  });

  test('records come in order, filtered by node, service, method and path; a reset clears them', async () => {
    const sent = [
      [0, 'mgmt', 'GET', '/'],
      [1, 'fts', 'GET', '/api/ping'],
      [0, 'mgmt', 'GET', '/pools/default'],
      [1, 'mgmt', 'DELETE', '/pools/default/buckets/nope'],
      [0, 'tzan', 'GET', '/admin/ping'],
      [1, 'mgmt', 'GET', '/'],
    ];
    for (const [node, key, method, path] of sent) {
      await exchange(port(node, key), { method, path, headers: { authorization: basic(d.username, d.password) } });
    }
    const all = await cluster.control('httpRequests', {});
    assert.deepEqual(all.map((r) => [r.node, r.service, r.method, r.path, r.status]), [
      [0, 'mgmt', 'GET', '/', 200],
      [1, 'search', 'GET', '/api/ping', 200],
      [0, 'mgmt', 'GET', '/pools/default', 200],
      [1, 'mgmt', 'DELETE', '/pools/default/buckets/nope', 404],
      [0, 'analytics', 'GET', '/admin/ping', 200],
      [1, 'mgmt', 'GET', '/', 200],
    ]);
    const filters = [
      [{ node: 1 }, [1, 3, 5]],
      [{ service: 'mgmt' }, [0, 2, 3, 5]],
      [{ service: 'mgmt', node: 0 }, [0, 2]],
      [{ method: 'DELETE' }, [3]],
      [{ path: '/' }, [0, 5]],
      [{ path: '/pools' }, []],
      [{ service: 'eventing' }, []],
    ];
    for (const [filter, indexes] of filters) {
      assert.deepEqual(await cluster.control('httpRequests', filter), indexes.map((i) => all[i]), JSON.stringify(filter));
    }
    await cluster.control('reset');
    assert.deepEqual(await cluster.control('httpRequests', {}), []);
  });

  test('a body that is not UTF-8 is kept in base64 as well', async () => {
    const bytes = Buffer.from([0x66, 0xff, 0x00, 0xc3]);
    const socket = net.connect({ port: port(0), host: '127.0.0.1' });
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(Buffer.concat([Buffer.from(`PUT /x HTTP/1.1\r\nhost: h\r\nconnection: close\r\ncontent-length: ${bytes.length}\r\n\r\n`), bytes]));
    socket.resume();
    await new Promise((resolve) => socket.once('close', resolve));
    const [record] = await cluster.control('httpRequests', { path: '/x' });
    assert.equal(record.bodyBase64, bytes.toString('base64'));
    assert.equal(record.bodySize, 4);
    assert.equal(record.status, 404);
  });
});

describe('scripted answers', () => {
  const mgmtGet = (node = 0, path = '/pools/default') =>
    exchange(port(node), { method: 'GET', path, headers: { authorization: basic(d.username, d.password) } });

  test('a rule answers any status, headers and body, and its record says so', async () => {
    await cluster.control('addHttpRule', {
      service: 'mgmt', node: 1, path: '/pools/default', times: 1, status: 429, headers: { 'retry-after': '1' }, body: 'Limit(s) exceeded [num_concurrent_requests]',
    });
    assert.equal((await mgmtGet(0)).status, 200, 'the rule is for node 1');
    const scripted = await mgmtGet(1);
    assert.deepEqual([scripted.status, scripted.headers['retry-after'], scripted.body], [429, '1', 'Limit(s) exceeded [num_concurrent_requests]']);
    assert.equal((await mgmtGet(1)).status, 200, 'once');
    const records = await cluster.control('httpRequests', { path: '/pools/default' });
    assert.deepEqual(records.map((r) => [r.node, r.rule, r.status]), [[0, false, 200], [1, true, 429], [1, false, 200]]);
  });

  test('a delay holds the answer back', async () => {
    await cluster.control('addHttpRule', { service: 'mgmt', path: '/pools/default', times: 1, delayMs: 300, status: 200, body: {} });
    const started = Date.now();
    assert.equal((await mgmtGet()).status, 200);
    assert.ok(Date.now() - started >= 290);
  });

  test('a close before the answer, after its head, or after some of its body', async () => {
    const body = JSON.stringify({ errors: { name: 'x'.repeat(100) } });
    const cases = [
      [{ close: true }, { head: false, bytes: 0 }],
      [{ closeAfterHead: true }, { head: true, bytes: 0 }],
      [{ closeAfterBodyBytes: 10 }, { head: true, bytes: 10 }],
      [{ closeAfterBodyBytes: 10, splitWrites: 3 }, { head: true, bytes: 10 }],
    ];
    for (const [rule, expected] of cases) {
      await cluster.control('addHttpRule', { service: 'mgmt', path: '/pools/default', times: 1, status: 400, body, ...rule });
      const r = await exchange(port(0), { method: 'GET', path: '/pools/default', keepAlive: true, headers: { authorization: basic(d.username, d.password) } });
      assert.equal(r.closedByServer, true, JSON.stringify(rule));
      const headEnd = r.raw.indexOf('\r\n\r\n');
      assert.equal(headEnd >= 0, expected.head, JSON.stringify(rule));
      if (expected.head) {
        assert.equal(r.status, 400);
        assert.equal(r.headers['content-length'], String(body.length), 'the head announces the whole body');
        assert.equal(r.raw.subarray(headEnd + 4).toString(), body.slice(0, expected.bytes));
      } else {
        assert.equal(r.raw.length, 0);
      }
    }
  });

  test('a chunked body with trailer fields of a given size after its last chunk', async () => {
    await cluster.control('addHttpRule', { service: 'mgmt', path: '/pools/default', times: 1, body: '{"a":1}', trailerBytes: 300 });
    const r = await mgmtGet();
    assert.deepEqual([r.status, r.headers['transfer-encoding'], r.body], [200, 'chunked', '{"a":1}']);
    const last = r.raw.indexOf('\r\n0\r\n') + 5;
    const trailer = r.raw.subarray(last).toString();
    assert.match(trailer, /^x-trailer: t+\r\n\r\n$/);
    assert.equal(trailer.length - 2, 300, 'the fields without the blank line that ends them');
  });

  test('raw bytes in place of an answer, a list of them apart', async () => {
    // read as they come: bytes that are not HTTP are not decoded
    const rawGet = () => new Promise((resolve, reject) => {
      const socket = net.connect({ port: port(0), host: '127.0.0.1' });
      const arrivals = [];
      socket.on('data', (data) => arrivals.push({ at: Date.now(), data }));
      socket.on('close', () => resolve(arrivals));
      socket.on('error', reject);
      socket.write(`GET /pools/default HTTP/1.1\r\nhost: 127.0.0.1\r\nauthorization: ${basic(d.username, d.password)}\r\nconnection: close\r\n\r\n`);
    });
    const pieces = ['HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\n{}\r\n', 'zz\r\n\xff'];
    for (const raw of ['not an HTTP answer\r\n', pieces]) {
      await cluster.control('addHttpRule', { service: 'mgmt', path: '/pools/default', times: 1, raw });
      const arrivals = await rawGet();
      const bytes = Buffer.concat(arrivals.map((a) => a.data));
      assert.deepEqual(bytes, Buffer.from([raw].flat().join(''), 'latin1'), JSON.stringify(raw));
      if (Array.isArray(raw)) assert.ok(arrivals.at(-1).at - arrivals[0].at >= 40, 'the second text comes later');
    }
    assert.equal((await mgmtGet()).status, 200, 'once');
  });

  test('a refusal on one node while the other serves', async () => {
    await cluster.control('refuseConnections', { node: 1, service: 'mgmt' });
    await assert.rejects(mgmtGet(1), /ECONNREFUSED/);
    assert.equal((await mgmtGet(0)).status, 200);
    await cluster.control('refuseConnections', { node: 1, service: 'mgmt', refuse: false });
    assert.equal((await mgmtGet(1)).status, 200);
  });
});
