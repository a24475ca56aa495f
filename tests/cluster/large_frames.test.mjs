// Large key-value frames and HTTP bodies: a 20 MiB value arrives intact while
// other connections keep being served, and what exceeds the bounds is refused.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import { useCluster } from './use_cluster.mjs';
import { KvClient, control, frame } from './kv_test_client.mjs';
import { decode, exchange } from './http_test_client.mjs';

const VALUE_SIZE = 20 * 1024 * 1024;

const { d } = useCluster({ nodes: 1 });

// Writes `bytes` in pieces, calling `between` once after the first half went out.
async function writeInPieces(socket, bytes, between) {
  const piece = 256 * 1024;
  const half = Math.floor(bytes.length / 2 / piece) * piece;
  for (let at = 0; at < bytes.length; at += piece) {
    if (at === half) await between();
    if (!socket.write(bytes.subarray(at, at + piece))) await new Promise((resolve) => socket.once('drain', resolve));
  }
}

async function authenticated() {
  const c = await KvClient.connect({ port: d.nodes[0].ports.kv });
  assert.equal((await c.authenticate('PLAIN', d.username, d.password)).status, 0);
  return c;
}

describe('key-value', () => {
  test('a 20 MiB value arrives intact while another connection is answered', async () => {
    const big = await authenticated();
    const other = await authenticated();
    const value = crypto.randomBytes(VALUE_SIZE);
    const events = [];
    const bigReply = big.next().then((reply) => {
      events.push('big');
      return reply;
    });
    await writeInPieces(big.socket, frame({ opcode: 0x01, key: 'large', value, opaque: 7 }), async () => {
      const reply = await other.request(0x0a);
      assert.equal(reply.status, 0);
      events.push('other');
    });
    const reply = await bigReply;
    assert.deepEqual([reply.opcode, reply.opaque], [0x01, 7]);
    assert.deepEqual(events, ['other', 'big'], 'the small request was answered while the large one streamed');
    const [conn] = (await control(d, 'listConnections', {})).filter((x) => x.lastFrame?.opaque === 7);
    assert.equal(conn.lastFrame.valueLength, VALUE_SIZE);
    assert.equal(conn.lastFrame.valueSha256, crypto.createHash('sha256').update(value).digest('hex'));
    assert.equal((await big.request(0x0a)).status, 0, 'the frame after it is cut where it starts');
    big.close();
    other.close();
  });
});

describe('HTTP', () => {
  test('a 20 MiB body arrives intact while another connection is answered', async () => {
    await control(d, 'setHttpBehaviour', { service: 'search', echo: true });
    const port = d.nodes[0].ports.fts;
    const body = crypto.randomBytes(VALUE_SIZE / 2).toString('hex');
    const socket = net.connect({ port, host: '127.0.0.1' });
    await new Promise((resolve) => socket.once('connect', resolve));
    const chunks = [];
    const response = new Promise((resolve) => {
      socket.on('data', (c) => {
        chunks.push(c);
        const r = decode(Buffer.concat(chunks));
        if (r.complete) resolve(r);
      });
    });
    const events = [];
    response.then(() => events.push('big'));
    const head = `PUT /big HTTP/1.1\r\nhost: x\r\ncontent-length: ${body.length}\r\n\r\n`;
    await writeInPieces(socket, Buffer.from(head + body), async () => {
      const other = await exchange(port, { method: 'GET', path: '/small', body: '' });
      assert.equal(other.status, 200);
      events.push('other');
    });
    const r = await response;
    assert.equal(r.status, 200);
    assert.deepEqual(events, ['other', 'big']);
    assert.equal(JSON.parse(r.body).body === body, true, 'the echoed body is the one sent');
    socket.destroy();
  });

  const refused = [
    { name: 'a content-length above 32 MiB', headers: { 'content-length': String(32 * 1024 * 1024 + 1) }, body: '' },
    { name: 'a chunk that takes the body above 32 MiB', headers: { 'transfer-encoding': 'chunked' }, body: `${(32 * 1024 * 1024 + 1).toString(16)}\r\n` },
    { name: 'a malformed content-length', headers: { 'content-length': '12abc' }, body: '', status: 400 },
  ];
  for (const { name, headers, body, status = 413 } of refused) {
    test(`${name} is refused at once`, async () => {
      const r = await exchange(d.nodes[0].ports.mgmt, { method: 'POST', path: '/', headers, body });
      assert.equal(r.status, status);
      assert.equal(r.closedByServer, true);
    });
  }
});
