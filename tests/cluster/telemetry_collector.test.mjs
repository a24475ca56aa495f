// The app telemetry collector of the management ports, driven by a raw
// WebSocket client written here: the upgrade checks, report requests, pings,
// the fault modes and the handshake modes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import { useCluster } from './use_cluster.mjs';
import { control } from './kv_test_client.mjs';
import { acceptValue } from './telemetry_collector.mjs';

const { d } = useCluster({ nodes: 2 });

function maskedFrame(opcode, payload) {
  const data = Buffer.from(payload);
  const mask = crypto.randomBytes(4);
  const masked = Buffer.from(data.map((b, i) => b ^ mask[i % 4]));
  return Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | data.length]), mask, masked]);
}

// Server frames as [{ fin, rsv, opcode, payload }]; stops at an incomplete one.
function parseFrames(bytes) {
  const frames = [];
  let at = 0;
  while (at + 2 <= bytes.length) {
    const length = bytes[at + 1] & 0x7f;
    if (at + 2 + length > bytes.length) break;
    frames.push({
      fin: (bytes[at] & 0x80) !== 0,
      rsv: bytes[at] & 0x70,
      opcode: bytes[at] & 0x0f,
      payload: bytes.subarray(at + 2, at + 2 + length),
    });
    at += 2 + length;
  }
  return frames;
}

// Opens a connection to the collector of node 0 and sends the upgrade request.
function connect({ auth = `${d.username}:${d.password}`, key = crypto.randomBytes(16).toString('base64'), extra = '', node = 0 } = {}) {
  const socket = net.connect({ port: d.nodes[node].ports.mgmt, host: '127.0.0.1' });
  const client = { socket, key, received: Buffer.alloc(0), closed: false };
  socket.on('data', (chunk) => {
    client.received = Buffer.concat([client.received, chunk]);
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    client.closed = true;
  });
  const authorization = auth === null ? '' : `authorization: Basic ${Buffer.from(auth).toString('base64')}\r\n`;
  socket.write(
    `GET /_appTelemetry HTTP/1.1\r\nhost: 127.0.0.1\r\nupgrade: websocket\r\nconnection: Upgrade\r\n${authorization}` +
      `sec-websocket-version: 13\r\nsec-websocket-key: ${key}\r\n${extra}\r\n`,
  );
  return client;
}

async function until(predicate, what) {
  const limit = Date.now() + 10000;
  while (!predicate()) {
    if (Date.now() > limit) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function head(client) {
  const text = client.received.toString('latin1');
  const end = text.indexOf('\r\n\r\n');
  return end < 0 ? null : { text: text.slice(0, end), rest: client.received.subarray(end + 4) };
}

async function opened(options) {
  const client = connect(options);
  await until(() => head(client) !== null, 'the upgrade answer');
  assert.match(head(client).text, /^HTTP\/1\.1 101 /);
  return client;
}

describe('upgrade', () => {
  test('a valid request is upgraded with the accept value of its key', async () => {
    const client = await opened();
    assert.match(head(client).text, new RegExp(`sec-websocket-accept: ${acceptValue(client.key).replace(/[+/]/g, '\\$&')}`));
    const [session] = await control(d, 'waitTelemetry', { upgraded: 1 });
    assert.equal(session.authorized, true);
    assert.equal(session.node, 0);
    assert.equal(session.path, '/_appTelemetry');
    client.socket.destroy();
  });

  test('an upgrade request elsewhere is answered as a plain one, and the next request after it too', async () => {
    const socket = net.connect({ port: d.nodes[0].ports.mgmt, host: '127.0.0.1' });
    let received = '';
    socket.on('data', (chunk) => {
      received += chunk.toString('latin1');
    });
    socket.write(
      'GET /elsewhere HTTP/1.1\r\nhost: 127.0.0.1\r\nupgrade: websocket\r\nconnection: Upgrade\r\n\r\n' +
        'GET / HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n',
    );
    await until(() => (received.match(/HTTP\/1\.1 /g) ?? []).length === 2, 'two answers');
    assert.deepEqual(received.match(/HTTP\/1\.1 \d+/g), ['HTTP/1.1 404', 'HTTP/1.1 200']);
    socket.destroy();
  });

  const refused = [
    ['wrong password', { auth: `${'Quartermaster'}:nope` }, 401, 'authorization'],
    ['no authorization', { auth: null }, 401, 'authorization'],
    ['a key that is not 16 bytes', { key: 'c2hvcnQ=' }, 400, 'key header'],
  ];
  for (const [name, options, status, error] of refused) {
    test(`${name} is refused with ${status}`, async () => {
      const client = connect(options);
      await until(() => client.closed, 'the close');
      assert.match(head(client).text, new RegExp(`^HTTP/1\\.1 ${status} `));
      const sessions = await control(d, 'telemetrySessions');
      assert.deepEqual(sessions.at(-1).errors, [error]);
    });
  }
});

describe('report requests and pings', () => {
  test('a request reaches the open session; its report and pings are recorded, pings answered', async () => {
    const client = await opened();
    await control(d, 'waitTelemetry', { open: 1 });
    assert.deepEqual(await control(d, 'telemetryRequest', {}), { sent: 1 });
    await until(() => parseFrames(head(client).rest).length === 1, 'the request');
    const [request] = parseFrames(head(client).rest);
    assert.equal(request.opcode, 2);
    assert.deepEqual([...request.payload], [0x00]);
    client.socket.write(maskedFrame(2, Buffer.from('\x00sdk_kv_r_total{node_uuid="n"} 1 2\n', 'latin1')));
    client.socket.write(maskedFrame(9, 'hi'));
    const [session] = await control(d, 'waitTelemetry', { reports: 1, pings: 1 });
    assert.deepEqual(session.reports, ['sdk_kv_r_total{node_uuid="n"} 1 2\n']);
    await until(() => parseFrames(head(client).rest).length === 2, 'the pong');
    const pong = parseFrames(head(client).rest)[1];
    assert.equal(pong.opcode, 10);
    assert.equal(pong.payload.toString(), 'hi');
    client.socket.destroy();
    await control(d, 'waitTelemetry', { closed: 1 });
  });

  test('silence: no pong with pong off', async () => {
    await control(d, 'setTelemetryBehaviour', { pong: false });
    const client = await opened();
    client.socket.write(maskedFrame(9, 'x'));
    await control(d, 'waitTelemetry', { pings: 1 });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(parseFrames(head(client).rest).length, 0);
    client.socket.destroy();
  });

  const faults = [
    ['text', [{ opcode: 1, fin: true, rsv: 0 }]],
    ['close', [{ opcode: 8, fin: true, rsv: 0 }]],
    ['fragmented', [{ opcode: 2, fin: false, rsv: 0 }, { opcode: 9, fin: true, rsv: 0 }, { opcode: 0, fin: true, rsv: 0 }]],
    ['malformed', [{ opcode: 2, fin: true, rsv: 0x40 }]],
    ['emptyBinary', [{ opcode: 2, fin: true, rsv: 0 }]],
    ['unknownCode', [{ opcode: 2, fin: true, rsv: 0 }]],
  ];
  for (const [fault, expected] of faults) {
    test(`fault ${fault}`, async () => {
      const client = await opened();
      await control(d, 'waitTelemetry', { open: 1 });
      await control(d, 'telemetryRequest', { fault });
      await until(() => parseFrames(head(client).rest).length === expected.length, 'the frames');
      const frames = parseFrames(head(client).rest).map(({ opcode, fin, rsv }) => ({ opcode, fin, rsv }));
      assert.deepEqual(frames, expected);
      client.socket.destroy();
    });
  }
});

describe('handshake modes', () => {
  test('reject, close, badAccept, noUpgrade and silent', async () => {
    const check = async (handshake, verify) => {
      await control(d, 'setTelemetryBehaviour', { node: 1, handshake });
      const client = connect({ node: 1 });
      await verify(client);
      client.socket.destroy();
    };
    await check('reject', async (c) => {
      await until(() => c.closed, 'close');
      assert.match(head(c).text, /^HTTP\/1\.1 403 /);
    });
    await check('close', async (c) => {
      await until(() => c.closed, 'close');
      assert.equal(c.received.length, 0);
    });
    await check('badAccept', async (c) => {
      await until(() => head(c) !== null, 'answer');
      assert.doesNotMatch(head(c).text, new RegExp(acceptValue(c.key).replace(/[+/]/g, '\\$&')));
    });
    await check('noUpgrade', async (c) => {
      await until(() => head(c) !== null, 'answer');
      assert.doesNotMatch(head(c).text, /upgrade: websocket/i);
    });
    await check('silent', async (c) => {
      await control(d, 'waitTelemetry', { node: 1, sessions: 5 });
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.equal(c.received.length, 0);
      assert.equal(c.closed, false);
    });
    // node 0 is unaffected
    (await opened()).socket.destroy();
  });
});
