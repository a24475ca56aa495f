// Bootstrap failures as the queries waiting for the cluster are told of them, each in the core's
// own codes and naming the host, long before the query's deadline, and again after the open has
// tried once more: a DNS SRV lookup that fails (a nameserver that never answers, one that answers
// garbage, a name DNS cannot carry), outside text that such an error quotes (the target an SRV
// answer names, a nameserver's address), a node that does not speak the key-value protocol, and a
// TLS node that refuses the client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import net from 'node:net';
import { startTestCluster } from './helpers/cluster.mjs';
import { loadModule } from './helpers/module.mjs';
import { bindUdp, bindUdpTcpPair, closeUdp, listen } from './helpers/ports.mjs';

const binding = loadModule();
const credentials = { username: 'Quartermaster', password: 'password' };
// The deadline the answers must come well before.
const queryTimeoutMs = 30000;
const atOnceMs = 5000;

function shutdown(connection) {
  return new Promise((resolve) => connection.shutdown(resolve));
}

// The query's error with how long it took.
async function queryError(connection) {
  const start = Date.now();
  const error = await new Promise((resolve) => {
    connection.query({ statement: 'SELECT 1', timeout: queryTimeoutMs }, resolve);
  });
  return { error, elapsed: Date.now() - start };
}

// Connects and asks twice, the second time after the open has tried again (every 500 ms):
// answers both errors, checked to be alike, answered at once and in the core's own code.
async function twoQueryErrors(connectionString, creds, security, dns) {
  const connection = new binding.Connection();
  assert.equal(connection.connect(connectionString, creds, security, dns), null);
  const errors = [];
  try {
    for (const round of [1, 2]) {
      const { error, elapsed } = await queryError(connection);
      assert.ok(error instanceof Error, `query ${round}`);
      assert.equal(error.client_err_code, undefined, error.message_and_ctx);
      assert.ok(elapsed < atOnceMs, `query ${round}: answered after ${elapsed} ms`);
      const { bootstrap_error: bootstrap, ...rest } = JSON.parse(error.ctx);
      assert.deepEqual(rest, {});
      assert.ok(error.message.includes(`bootstrap_error.message=${bootstrap.message}, `), error.message);
      errors.push({ error, bootstrap });
      if (round === 1) await new Promise((resolve) => setTimeout(resolve, 700));
    }
  } finally {
    await shutdown(connection);
  }
  assert.equal(errors[1].error.core_err_code, errors[0].error.core_err_code);
  return errors;
}

test('a DNS SRV lookup that fails is resolve_failure naming the host, with what went wrong', async (t) => {
  // never answers; nothing listens for TCP on its port, so the fall-back connection is refused
  const silent = dgram.createSocket('udp4');
  let silentQueries = 0;
  silent.on('message', () => (silentQueries += 1));
  // answers every query with its ID and bytes that are no DNS message
  const garbage = dgram.createSocket('udp4');
  garbage.on('message', (query, from) => {
    garbage.send(Buffer.concat([query.subarray(0, 2), Buffer.from('not a DNS answer')]), from.port, from.address);
  });
  // never answers over UDP, and takes the TCP connection of the fall-back but never answers there
  let mute = null;
  const muteSockets = new Set();
  const muteTcp = net.createServer((socket) => {
    muteSockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => muteSockets.delete(socket));
  });
  // closed however far the setup got
  t.after(async () => {
    for (const socket of muteSockets) socket.destroy();
    muteTcp.close();
    await Promise.all([silent, garbage, mute].filter(Boolean).map(closeUdp));
  });
  await bindUdp(silent, 0, '127.0.0.1');
  await bindUdp(garbage, 0, '127.0.0.1');
  // the fall-back connects over TCP to the port it asked over UDP
  mute = await bindUdpTcpPair(() => dgram.createSocket('udp4'), muteTcp);

  const refused = /Connection refused$/;
  const cases = [
    { name: 'a nameserver that never answers', host: 'cluster.example.test', nameserver: silent, reason: refused },
    { name: 'a nameserver that answers garbage', host: 'cluster.example.test', nameserver: garbage, reason: refused },
    // its silence is the lookup's failure, not a timeout that would read as the query's deadline
    { name: 'a nameserver that never answers over UDP or TCP', host: 'cluster.example.test', nameserver: mute,
      reason: /unambiguous_timeout \(14\)$/ },
    // no name DNS can carry: refused before anything is sent
    {
      name: 'a label of 64 bytes',
      host: `${'n'.repeat(64)}.invalid`,
      nameserver: silent,
      reason: /a label of the name is longer than the 63 bytes DNS allows$/,
      unsent: true,
    },
    {
      // 243 bytes, too long once "_tarnwick._tcp." is in front
      name: 'a name too long for the SRV question',
      host: Array(4).fill('m'.repeat(60)).join('.'),
      nameserver: silent,
      reason: /the name is longer than the 255 bytes DNS allows$/,
      unsent: true,
    },
  ];
  for (const c of cases) {
    const port = c.nameserver.address().port;
    const queriesBefore = silentQueries;
    const errors = await twoQueryErrors(`tarnwick://${c.host}`, credentials, null, {
      nameserver: '127.0.0.1',
      port,
      dnsSrvTimeout: 500,
    });
    for (const { error, bootstrap } of errors) {
      assert.equal(error.core_err_code, 'resolve_failure (1001)', `${c.name}: ${error.message_and_ctx}`);
      assert.equal(error.code, 1001, c.name);
      assert.deepEqual(Object.keys(bootstrap).sort(), ['host', 'message'], c.name);
      assert.equal(bootstrap.host, c.host, c.name);
      const said = `DNS SRV lookup of "${c.host}" at nameserver 127.0.0.1:${port} failed: `;
      assert.ok(bootstrap.message.startsWith(said), `${c.name}: ${bootstrap.message}`);
      assert.match(bootstrap.message.slice(said.length), c.reason, c.name);
    }
    if (c.unsent) assert.equal(silentQueries, queriesBefore, `${c.name}: a query was sent`);
  }
});

// A DNS answer to `query` (its ID and its question) with one SRV record: `port` at the target of
// the labels `target`, Buffers of any bytes.
function srvAnswer(query, target, port) {
  // the question ends after its name's zero octet, its type and its class
  let end = 12;
  while (end < query.length && query[end] !== 0) end += query[end] + 1;
  const question = query.subarray(12, end + 5);
  const header = Buffer.alloc(12);
  query.copy(header, 0, 0, 2);
  // a response to a recursive query, without error; one question, one answer
  header.writeUInt16BE(0x8180, 2);
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(1, 6);
  const name = Buffer.concat([...target.flatMap((label) => [Buffer.from([label.length]), label]), Buffer.from([0])]);
  // priority and weight 0, then the port
  const fixed = Buffer.alloc(6);
  fixed.writeUInt16BE(port, 4);
  const record = Buffer.alloc(12);
  record.writeUInt16BE(0xc00c, 0); // the question's name
  record.writeUInt16BE(33, 2); // SRV
  record.writeUInt16BE(1, 4); // IN
  record.writeUInt32BE(60, 6);
  record.writeUInt16BE(fixed.length + name.length, 10);
  return Buffer.concat([header, question, record, fixed, name]);
}

test('outside text that a bootstrap error quotes is shown with its control characters and bytes that are no UTF-8 escaped', async (t) => {
  // answers every question with one target whose labels hold a terminal's escapes and bytes that
  // are no UTF-8; the resolver refuses such a name without asking anyone
  const target = [Buffer.from('evil\n\x1b[31mFAKE\x1b[0m', 'latin1'), Buffer.from([0x66, 0xff, 0xfe, 0x67])];
  const nameserver = dgram.createSocket('udp4');
  nameserver.on('message', (query, from) => nameserver.send(srvAnswer(query, target, 11210), from.port, from.address));
  t.after(() => closeUdp(nameserver));
  const port = await bindUdp(nameserver, 0, '127.0.0.1');

  const cases = [
    {
      name: 'the target an SRV answer names, as the host of its node',
      nameserver: '127.0.0.1',
      host: String.raw`evil\n\x1b[31mFAKE\x1b[0m.f\xff\xfeg`,
      port: '11210',
    },
    {
      name: 'a nameserver given with control characters',
      nameserver: '127.0.0.1\u001b[2J\u0000\n',
      host: 'cluster.example.test',
      message: String.raw`DNS SRV lookup of "cluster.example.test" at nameserver 127.0.0.1\x1b[2J\x00\n:${port} failed: `,
    },
  ];
  for (const c of cases) {
    const errors = await twoQueryErrors('tarnwick://cluster.example.test', credentials, null, {
      nameserver: c.nameserver,
      port,
      dnsSrvTimeout: 500,
    });
    for (const { error, bootstrap } of errors) {
      assert.equal(error.core_err_code, 'resolve_failure (1001)', `${c.name}: ${error.message_and_ctx}`);
      assert.equal(bootstrap.host, c.host, c.name);
      assert.equal(bootstrap.port, c.port, c.name);
      if (c.message) assert.ok(bootstrap.message.startsWith(c.message), `${c.name}: ${bootstrap.message}`);
      // nothing that a terminal or a log would act on, nor bytes that had to be replaced
      for (const key of ['message', 'ctx', 'message_and_ctx']) {
        assert.doesNotMatch(error[key], /[\u0000-\u001f\u007f\ufffd]/u, `${c.name}: ${key}`);
      }
    }
  }
});

test('a node that does not speak the key-value protocol is protocol_error naming it', async (t) => {
  // an HTTP server on the key-value port
  const sockets = new Set();
  let connections = 0;
  const server = net.createServer((socket) => {
    connections += 1;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    socket.once('data', () => socket.end('HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n'));
  });
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    server.close();
  });
  await listen(server, 0, '127.0.0.1');
  const port = String(server.address().port);
  const errors = await twoQueryErrors(`tarnwick://127.0.0.1:${port}`, credentials, null, null);
  for (const { error, bootstrap } of errors) {
    assert.equal(error.core_err_code, 'protocol_error (1004)', error.message_and_ctx);
    assert.equal(error.code, 1004);
    assert.deepEqual(bootstrap, {
      host: '127.0.0.1',
      port,
      message: `127.0.0.1:${port} did not answer in the key-value protocol`,
    });
  }
  // the open kept trying the node
  assert.ok(connections >= 2, `${connections} connections`);
});

test('a TLS node that refuses the client says what the TLS layer said', async (t) => {
  let strict = null;
  let other = null;
  // each stopped, also when the other failed to start
  t.after(() => Promise.all([strict?.stop(), other?.stop()]));
  strict = await startTestCluster(['--nodes', '1', '--tls-client-cert']);
  // a cluster of another certificate authority, for a client certificate the first does not know
  other = await startTestCluster(['--nodes', '1']);
  const { description } = strict;
  const port = String(description.nodes[0].ports.kvSSL);
  const security = { trustOnlyPemFile: description.caFile };

  // no client certificate: the node's alert arrives and is named
  for (const { error, bootstrap } of await twoQueryErrors(
    description.connectionStringTls,
    { username: description.username, password: description.password },
    security,
    null,
  )) {
    assert.equal(error.core_err_code, 'handshake_failure (1003)', error.message_and_ctx);
    assert.equal(error.code, 1003);
    assert.equal(bootstrap.host, '127.0.0.1');
    assert.equal(bootstrap.port, port);
    const said = `the TLS session with 127.0.0.1:${port} failed during the bootstrap: `;
    assert.ok(bootstrap.message.startsWith(said), bootstrap.message);
    assert.match(bootstrap.message, /certificate required/);
  }

  // a certificate of another authority: the node closes, often before its alert leaves, so what
  // the client hears is the alert or the end of the connection, named either way
  const foreign = { certificate_path: other.description.clientCertFile, key_path: other.description.clientKeyFile };
  for (const { error, bootstrap } of await twoQueryErrors(description.connectionStringTls, foreign, security, null)) {
    assert.ok([1003, 1007].includes(error.code), error.message_and_ctx);
    assert.equal(bootstrap.port, port);
    assert.match(bootstrap.message, new RegExp(`127\\.0\\.0\\.1:${port} (failed|ended) during the bootstrap: \\S`));
  }
});
