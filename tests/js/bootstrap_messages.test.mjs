// What a query waiting for the cluster is told of a bootstrap that fails, in words that name the
// node that failed and what it did: a node that accepts and never answers (a plain port, or a TLS
// port that stalls in its handshake), a node that refuses a request of the bootstrap, and two
// nodes that fail one after the other, where the node named is the last one, the one whose
// failure is told.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startTestCluster } from './helpers/cluster.mjs';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();
const credentials = { username: 'Quartermaster', password: 'password' };
// The query's own deadline, which the answers must come well before.
const queryTimeoutMs = 30000;
const answeredWithinMs = 10000;
// A test that fails ends red instead of hanging.
const testTimeout = { timeout: 90000 };

function shutdown(connection) {
  return new Promise((resolve) => connection.shutdown(resolve));
}

// A TCP server that accepts every connection and never sends a byte; close() drops them all.
function silentServer(t) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(() => resolve()));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(String(server.address().port)));
  });
}

// A test cluster of its own process, stopped after the test whatever happens.
async function cluster(t, args) {
  let started = null;
  t.after(() => started?.stop());
  started = await startTestCluster(args);
  return started;
}

// Connects and asks twice, the second time after the open has tried again (every 500 ms): the
// two errors, each answered well before the query's deadline, with the time it took.
async function queryErrors(connectionString, creds, security) {
  const connection = new binding.Connection();
  const errors = [];
  try {
    assert.equal(connection.connect(connectionString, creds, security, null), null);
    for (const round of [1, 2]) {
      const start = Date.now();
      const error = await new Promise((resolve) => {
        connection.query({ statement: 'SELECT 1', timeout: queryTimeoutMs }, resolve);
      });
      const elapsed = Date.now() - start;
      assert.ok(error instanceof Error, `query ${round}`);
      assert.ok(elapsed < answeredWithinMs, `query ${round}: answered after ${elapsed} ms`);
      const { bootstrap_error: bootstrap, ...rest } = JSON.parse(error.ctx);
      assert.deepEqual(rest, {}, error.message_and_ctx);
      assert.ok(error.message.includes(`bootstrap_error.message=${bootstrap.message}, `), error.message);
      errors.push({ error, bootstrap, elapsed });
      if (round === 1) await new Promise((resolve) => setTimeout(resolve, 700));
    }
  } finally {
    await shutdown(connection);
  }
  return errors;
}

// Checks both queries' errors against the expected code (the start of core_err_code, which may go
// on with possible reasons) and bootstrap error.
function expectErrors(t, name, errors, { coreErrCode, code, bootstrap }) {
  for (const [i, { error, bootstrap: told, elapsed }] of errors.entries()) {
    t.diagnostic(`${name}, query ${i + 1}: ${error.core_err_code} ${JSON.stringify(told)} after ${elapsed} ms`);
    assert.ok(error.core_err_code.startsWith(coreErrCode), `${name}: ${error.message_and_ctx}`);
    assert.equal(error.code, code, name);
    assert.deepEqual(told, bootstrap, name);
  }
}

test('a node that accepts and never answers is named, with that it did not answer in time', testTimeout, async (t) => {
  const cases = [
    { name: 'a silent plain node', scheme: 'tarnwick', port: await silentServer(t) },
    // the TLS client's hello goes unanswered: the handshake stalls
    { name: 'a TLS node stalled in its handshake', scheme: 'tarnwicks', port: await silentServer(t) },
  ];
  for (const c of cases) {
    const errors = await queryErrors(`${c.scheme}://127.0.0.1:${c.port}`, credentials, null);
    expectErrors(t, c.name, errors, {
      coreErrCode: 'no_endpoints_left (1002)',
      code: 1002,
      bootstrap: {
        host: '127.0.0.1',
        port: c.port,
        message: `Reached end of list of bootstrap nodes. (last failure: 127.0.0.1:${c.port} did not answer in time)`,
      },
    });
  }
});

test('a node that refuses a request of the bootstrap is named with the request and the status, in the code of the request', testTimeout, async (t) => {
  const { description, control } = await cluster(t, ['--nodes', '1']);
  const kv = String(description.nodes[0].ports.kv);
  const kvTls = String(description.nodes[0].ports.kvSSL);
  const cases = [
    {
      // the node's TLS port asks for no certificate, so the client is never authenticated and
      // its configuration request is refused
      name: 'a client certificate given to a TLS node that does not use certificates',
      connectionString: description.connectionStringTls,
      creds: { certificate_path: description.clientCertFile, key_path: description.clientKeyFile },
      security: { trustOnlyPemFile: description.caFile },
      port: kvTls,
      said: 'get_cluster_config (0xb5) with no_access (0x24)',
    },
    {
      // a status of no table is named by its number
      name: 'a configuration request answered with a status the client does not know',
      rules: [{ opcode: 0xb5, status: 0x7f }],
      port: kv,
      said: 'get_cluster_config (0xb5) with unknown (0x7f)',
    },
    {
      name: 'an error map request refused',
      rules: [{ opcode: 0xfe, status: 0x04 }],
      port: kv,
      said: 'get_error_map (0xfe) with invalid (0x04)',
    },
    // the first request of all: its refusal fails the handshake
    {
      name: 'a hello refused',
      rules: [{ opcode: 0x1f, status: 0x84 }],
      port: kv,
      said: 'hello (0x1f) with internal (0x84)',
      coreErrCode: 'handshake_failure (1003)',
      code: 1003,
    },
    {
      name: 'the list of login mechanisms refused',
      rules: [{ opcode: 0x20, status: 0x84 }],
      port: kv,
      said: 'sasl_list_mechs (0x20) with internal (0x84)',
      coreErrCode: 'authentication_failure (6)',
      code: 6,
    },
    // a limit's status is told as that limit, whichever request it answers
    {
      name: 'a configuration request over its rate limit',
      rules: [{ opcode: 0xb5, status: 0x30 }],
      port: kv,
      message: 'unable to bootstrap MCBP session (bucket=, opcode=get_cluster_config (0xb5), ' +
        'status=rate_limited_network_ingress (0x30)), the user has reached rate limit',
      coreErrCode: 'rate_limited (21)',
      code: 21,
    },
  ];
  for (const c of cases) {
    await control('reset');
    if (c.rules) await control('setKvRules', { rules: c.rules });
    const errors = await queryErrors(c.connectionString ?? description.connectionString, c.creds ?? credentials,
      c.security ?? null);
    expectErrors(t, c.name, errors, {
      coreErrCode: c.coreErrCode ?? 'protocol_error (1004)',
      code: c.code ?? 1004,
      bootstrap: {
        host: '127.0.0.1',
        port: c.port,
        message: c.message ?? `127.0.0.1:${c.port} answered ${c.said} during the bootstrap`,
      },
    });
  }
});

test('of two nodes that fail one after the other, the one named is the last, whose failure is told', testTimeout, async (t) => {
  const { description, control } = await cluster(t, ['--nodes', '2']);
  const [first, second] = description.nodes.map((node) => String(node.ports.kv));
  const connectionString = `tarnwick://127.0.0.1:${first},127.0.0.1:${second}?preserve_bootstrap_nodes_order=true`;
  const cases = [
    {
      // both refuse the login, which sends the bootstrap on to the next node: the same code twice
      name: 'the first refuses the SASL authentication, the second the list of mechanisms',
      rules: [
        { opcode: 0x21, node: 0, status: 0x20 },
        { opcode: 0x20, node: 1, status: 0x20 },
      ],
      said: 'sasl_list_mechs (0x20) with auth_error (0x20)',
    },
    {
      name: 'the first ends the handshake, the second refuses the SASL authentication',
      rules: [
        { opcode: 0x1f, node: 0, close: true },
        { opcode: 0x21, node: 1, status: 0x20 },
      ],
      said: 'sasl_auth (0x21) with auth_error (0x20)',
    },
  ];
  for (const c of cases) {
    await control('reset');
    await control('setKvRules', { rules: c.rules });
    const errors = await queryErrors(connectionString, credentials, null);
    expectErrors(t, c.name, errors, {
      coreErrCode: 'authentication_failure (6)',
      code: 6,
      bootstrap: { host: '127.0.0.1', port: second, message: `127.0.0.1:${second} answered ${c.said} during the bootstrap` },
    });
  }
});
