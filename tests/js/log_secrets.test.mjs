// No secret a caller gives reaches a log line, at any level, the protocol log, or an error's text:
// a child process logs everything (TWPPLOGLEVEL=trace, read when the module loads) and writes the
// protocol log while it connects with a secret in every place that takes one, queries and shuts
// down. A telemetry endpoint whose host part is no host name is refused with one warning and never
// dialled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { useTestCluster } from './helpers/cluster.mjs';
import { lastJsonLine, runModuleScript } from './helpers/child.mjs';

// Each secret is its own, so that a finding names where it came from.
const secrets = {
  password: 'Wq4rPlover71',
  wrongPassword: 'Tz8mHeron52',
  userInfo: 'Bk3vFinch09',
  passwordParameter: 'Jd6sOwl44',
  tokenParameter: 'Ny2cWren38',
  escapedKey: 'Lp5gKite27',
  endpointUserInfo: 'Hm9xRail63',
  endpointSecureUserInfo: 'Qf7bTern15',
  endpointToken: 'Vr1kSwift86',
  escapedEndpoint: 'Cs4nDove92',
  // the forms of the second test
  endpointUser: 'UsrTok91',
  endpointLocalUser: 'UsrTok47',
  endpointQuery: 'QryTok72',
  endpointAccessToken: 'QryTok18',
  endpointSecondPair: 'QryTok33',
  endpointFragment: 'FrgTok64',
  networkPassword: 'SeCr3tN4',
  networkRawPassword: 'SeCr3tN6',
  userAgentPassword: 'SeCr3tN2',
  apiKey: 'SeCr3tJ1',
  passphrase: 'SeCr3tJ5',
};

const cluster = useTestCluster(['--nodes', '1', '--password', secrets.password], { reset: false });

// The bytes of every hex dump in the protocol log, one after the other ("0000: 47 45 54 ...  GET"),
// so that a secret split over the lines of a dump, or over dumps, is found too.
const dumpLine = /^[0-9a-fA-F]{4}: [0-9a-f]{2}( |$)/;
function dumpedBytes(text) {
  const bytes = [];
  for (const line of text.split('\n')) {
    if (!dumpLine.test(line)) continue;
    for (const pair of line.slice(6).split('  ')[0].split(' ')) bytes.push(parseInt(pair, 16));
  }
  return Buffer.from(bytes).toString('latin1');
}

// Runs the plan in a child at trace level with the protocol logger on: each connection string of
// `refused` must make connect throw; each of `queried` connects, queries and shuts down, after
// setting the cluster's SCRAM exchange to its `scram`, when it has one; then one connection with
// the wrong password, when the plan has one. Answers the child's result, its
// report, the protocol log with the bytes of its dumps, and the places to look through.
async function runPlan(plan) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'twpp-log-secrets-'));
  const protocolLog = path.join(dir, 'protocol');
  const script = `
    const { inspect } = require('node:util');
    const plan = ${JSON.stringify({ ...plan, protocolLog, control: cluster.description.control })};
    const setScram = (options) => fetch(plan.control + '/control/setScram', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(options),
    });
    const texts = [];
    const record = (error) => {
      if (error) texts.push(error.message, String(error.message_and_ctx ?? ''), inspect(error));
    };
    const run = (connectionString, credentials) => new Promise((resolve) => {
      const c = new binding.Connection();
      record(c.connect(connectionString, credentials, null, null));
      c.query({ statement: 'SELECT 1', timeout: 3000 }, (error) => {
        record(error);
        c.shutdown(() => resolve(error ? 'failed' : 'ok'));
      });
    });
    (async () => {
      const opened = binding.enableProtocolLogger(plan.protocolLog);
      const refused = plan.refused.map((given) => {
        try {
          new binding.Connection().connect(given, plan.credentials, null, null);
          return 'connected';
        } catch (error) {
          record(error);
          return 'thrown';
        }
      });
      const queried = [];
      for (const { connectionString, mechanisms, scram } of plan.queried) {
        if (scram) await setScram(scram);
        const credentials = { ...plan.credentials, allowed_sasl_mechanisms: mechanisms };
        queried.push(await run(connectionString, credentials));
      }
      const wrongPassword = plan.wrongPassword
        ? await run(plan.queried[0].connectionString.split('?')[0], plan.wrongPassword)
        : null;
      binding.shutdownLogger();
      console.log(JSON.stringify({ opened, refused, queried, wrongPassword, texts }));
    })();
  `;
  try {
    const result = await runModuleScript(script, { env: { TWPPLOGLEVEL: 'trace' } });
    assert.equal(result.status, 0, result.stderr.slice(-4000));
    const out = lastJsonLine(result.stdout);
    assert.equal(out.opened, null);
    const logFiles = fs.readdirSync(dir).filter((name) => name.startsWith('protocol'));
    assert.ok(logFiles.length > 0, `files: ${fs.readdirSync(dir)}`);
    const protocol = logFiles.map((name) => fs.readFileSync(path.join(dir, name), 'latin1')).join('\n');
    const bytes = dumpedBytes(protocol);
    // where a secret must not be
    const places = {
      'standard error': result.stderr,
      'standard output': result.stdout,
      'the protocol log': protocol,
      "the protocol log's dumps": bytes,
      'the errors': out.texts.join('\n'),
    };
    return { result, out, protocol, bytes, places };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The text without the lines of its hex dumps.
function withoutDumps(text) {
  return text
    .split('\n')
    .filter((line) => !dumpLine.test(line))
    .join('\n');
}

// None of the secrets, in any form, in any of the places; `wire` names the secrets that are sent
// as given (the user agent is), which the protocol log's dumps of the bytes sent hold, in its file
// and on the console at trace level, and no other line.
function assertNoSecret(names, { username }, places, wire = []) {
  for (const name of names) {
    const secret = secrets[name];
    // also as the HTTP basic authorization and the escaped form a connection string holds
    const forms = [secret, Buffer.from(`${username}:${secret}`).toString('base64'), encodeURIComponent(`:${secret}@`)];
    for (const [where, given] of Object.entries(places)) {
      const text = wire.includes(name) ? withoutDumps(given) : given;
      if (wire.includes(name) && where === "the protocol log's dumps") continue;
      for (const form of forms) assert.ok(!text.includes(form), `${name} (${form}) in ${where}`);
    }
  }
}

test('no secret of the credentials, the connection string or the telemetry endpoint is logged', async () => {
  const { username } = cluster.credentials;
  const good = cluster.description.connectionString;
  const endpoint = (url) => `${good}?app_telemetry_endpoint=${encodeURIComponent(url)}`;
  const plan = {
    credentials: { username, password: secrets.password },
    // each refused by connect: thrown
    refused: [
      `tarnwick://${username}:${secrets.userInfo}@127.0.0.1`,
      `${good}?password=${secrets.passwordParameter}&api_token=${secrets.tokenParameter}`,
      `${good}?pass%77ord=${secrets.escapedKey}&region=north7`,
      `${good}?network=north 7&app_telemetry_endpoint=${encodeURIComponent(`ws://u:${secrets.escapedEndpoint}@h:9/x`)}`,
    ],
    // each connects and queries; the endpoints are refused with a warning
    queried: [
      { connectionString: endpoint(`ws://u:${secrets.endpointUserInfo}@127.0.0.1:9/x`), mechanisms: ['PLAIN'] },
      { connectionString: endpoint(`wss://u:${secrets.endpointSecureUserInfo}@127.0.0.1:9/x`) },
      { connectionString: endpoint(`ws://127.0.0.1:9/x?token=${secrets.endpointToken}`), mechanisms: ['PLAIN'] },
    ],
    // the cluster refuses this password: the query fails
    wrongPassword: { username, password: secrets.wrongPassword },
  };
  const { result, out, protocol, bytes, places } = await runPlan(plan);
  assert.deepEqual(out.refused, ['thrown', 'thrown', 'thrown', 'thrown']);
  assert.deepEqual(out.queried, ['ok', 'ok', 'ok']);
  assert.equal(out.wrongPassword, 'failed');
  // the refusals quote what they can of the text, and the wrong password is told as such
  const refusals = out.texts.filter((text) => !text.startsWith('Error: ') && !text.startsWith('['));
  for (const trailer of ['"***@127.0.0.1"', '"pass%77ord=***&region=north7"', '" 7&app_telemetry_endpoint=***"']) {
    assert.ok(refusals.some((text) => text.includes(`trailer: ${trailer}`)), trailer);
  }
  assert.ok(refusals.some((text) => text.includes('with auth_error (0x20) during the bootstrap')), refusals.join('\n'));
  // what was looked through holds what it should: the warnings, the key-value and HTTP traffic
  for (const warning of ['ws://***@127.0.0.1:9/x', 'wss://***@127.0.0.1:9/x', 'ws://127.0.0.1:9/x?token=***']) {
    assert.ok(result.stderr.includes(`unable to use "${warning}" as a app telemetry endpoint`), warning);
  }
  assert.match(protocol, /\[MCBP, OUT\]/);
  assert.match(protocol, /\[HTTP, OUT\]/);
  assert.ok(bytes.includes('POST /api/v1/request'), 'the dumps are read');
  const first = [
    'password',
    'wrongPassword',
    'userInfo',
    'passwordParameter',
    'tokenParameter',
    'escapedKey',
    'endpointUserInfo',
    'endpointSecureUserInfo',
    'endpointToken',
    'escapedEndpoint',
  ];
  assertNoSecret(first, { username }, places);
});

test('endpoints that are no host name, URL-valued options and the names of secrets show no secret', async () => {
  const { username } = cluster.credentials;
  const good = cluster.description.connectionString;
  const endpoint = (url) => `${good}?app_telemetry_endpoint=${encodeURIComponent(url)}`;
  const refusedEndpoints = [
    // the text given, and how its warning shows it
    [`ws://${secrets.endpointUser}@127.0.0.1:9/x`, 'ws://***@127.0.0.1:9/x'],
    [`ws://${secrets.endpointLocalUser}@localhost`, 'ws://***@localhost'],
    [`ws://127.0.0.1?token=${secrets.endpointQuery}`, 'ws://127.0.0.1?token=***'],
    [`ws://127.0.0.1?access_token=${secrets.endpointAccessToken}`, 'ws://127.0.0.1?access_token=***'],
    [`ws://127.0.0.1?x=1&secret=${secrets.endpointSecondPair}`, 'ws://127.0.0.1?x=1&secret=***'],
    [`ws://127.0.0.1:9#token=${secrets.endpointFragment}`, 'ws://127.0.0.1:9#token=***'],
  ];
  const urlWith = (password) => encodeURIComponent(`ws://u:${password}@h`);
  const plan = {
    credentials: { username, password: secrets.password },
    refused: [
      `${good}?api_key=${secrets.apiKey}`,
      `${good}?passphrase=${secrets.passphrase}`,
      `${good}?ip_protocol=sideways`,
    ],
    queried: [
      ...refusedEndpoints.map(([given]) => ({ connectionString: endpoint(given) })),
      // the network is taken as written, escapes and all
      { connectionString: `${good}?network=${urlWith(secrets.networkPassword)}` },
      { connectionString: `${good}?network=ws://u:${secrets.networkRawPassword}@h` },
      { connectionString: `${good}?user_agent_extra=${urlWith(secrets.userAgentPassword)}` },
      // a host name: dialled, and shown (nothing listens there)
      { connectionString: endpoint('ws://localhost:9/x') },
    ],
  };
  const { result, out, protocol, bytes, places } = await runPlan(plan);
  assert.deepEqual(out.refused, ['thrown', 'thrown', 'thrown']);
  assert.deepEqual(out.queried, plan.queried.map(() => 'ok'));
  for (const name of ['api_key', 'passphrase']) {
    assert.ok(
      out.texts.some((text) => text.includes(`unknown parameter "${name}" in connection string (value "***")`)),
      name,
    );
  }
  // a known parameter that names no secret still has its bad value quoted
  assert.ok(out.texts.some((text) => text.includes('(value "sideways" is not a valid IP protocol preference)')));

  // each endpoint refused by one warning, masked, and never dialled; the host name dialled
  const lines = result.stderr.split('\n');
  for (const [given, shown] of refusedEndpoints) {
    const warning = `unable to use "${shown}" as a app telemetry endpoint (expected ws:// and hostname)`;
    assert.equal(lines.filter((line) => line.includes(warning)).length, 1, given);
  }
  const dialled = lines.filter((line) => line.includes('connecting app telemetry WebSocket.'));
  assert.ok(dialled.some((line) => line.includes('{"hostname":"localhost"}')), dialled.join('\n'));
  for (const line of dialled) assert.match(line, /\{"hostname":"(localhost|127\.0\.0\.1)"\}$/);

  // the options as the open's line shows them, and the network as its lines do
  for (const shown of ['"network":"***"', '"network":"ws://***@h"', '"user_agent_extra":"ws://***@h"']) {
    assert.ok(result.stderr.includes(shown), shown);
  }
  for (const network of ['***', 'ws://***@h']) {
    for (const line of [
      `requested network "${network}" is not found, fallback to "default" host`,
      `replace list of bootstrap nodes with addresses of alternative network "${network}"`,
    ]) {
      assert.ok(result.stderr.includes(line), line);
    }
  }
  assert.ok(/user_agent=\{[^}]*;ws:\/\/\*\*\*@h\)/.test(result.stderr), 'the bootstrap line');
  // the user agent is sent as given: the key-value hello and the HTTP header hold it
  assert.ok(bytes.includes(`ws://u:${secrets.userAgentPassword}@h`), 'the user agent on the wire');

  const second = [
    'password',
    'endpointUser',
    'endpointLocalUser',
    'endpointQuery',
    'endpointAccessToken',
    'endpointSecondPair',
    'endpointFragment',
    'networkPassword',
    'networkRawPassword',
    'userAgentPassword',
    'apiKey',
    'passphrase',
  ];
  assertNoSecret(second, { username }, places, ['userAgentPassword']);
});

// A text of the test's own, as a SCRAM nonce may hold it: printable, no comma.
function token(prefix) {
  return prefix + crypto.randomBytes(12).toString('base64url');
}

// The forms in which a value of the exchange could show: as sent, and its bytes in hex, plain or
// as the core renders bytes ("0x1f 0x8b ...").
function formsOf(text, binary) {
  if (!binary) return [text];
  const bytes = Buffer.from(text, 'base64');
  return [text, bytes.toString('hex'), [...bytes].map((b) => `0x${b.toString(16).padStart(2, '0')}`).join(' ')];
}

test('no value of a SCRAM exchange is logged, whether the login succeeds or fails', async () => {
  const { username } = cluster.credentials;
  const good = cluster.description.connectionString;
  // a salt and a server nonce of the test's own for each login
  const login = (mechanism, extra = {}) => ({
    connectionString: good,
    mechanisms: [mechanism],
    scram: { serverNonce: token('SrvNc'), salt: crypto.randomBytes(16).toString('base64'), ...extra },
  });
  const undecodable = login('SCRAM-SHA256');
  // a comma in the server's nonce: the rest of it reads as a key of many characters
  undecodable.scram.serverNonce = `${token('SrvNcA')},${token('SrvNcB')}=x`;
  const plan = {
    credentials: { username, password: secrets.password },
    refused: [],
    queried: [
      login('SCRAM-SHA512'),
      login('SCRAM-SHA256'),
      login('SCRAM-SHA1'),
      // the server's signature is not the one the password gives
      login('SCRAM-SHA512', { finalMode: 'wrong-signature' }),
      undecodable,
    ],
  };
  let run;
  try {
    run = await runPlan(plan);
  } finally {
    await cluster.control('setScram', {});
  }
  const { result, out, places } = run;
  assert.deepEqual(out.queried, ['ok', 'ok', 'ok', 'failed', 'failed']);

  // every exchange of these logins as the cluster saw it, the attempts after a failure among them
  const nonces = new Set(plan.queried.map((q) => q.scram.serverNonce));
  const exchanges = (await cluster.control('listConnections'))
    .map((c) => c.scram)
    .filter((scram) => scram && nonces.has(scram.serverNonce));
  assert.ok(exchanges.length >= plan.queried.length, JSON.stringify(exchanges));
  for (const serverNonce of nonces) assert.ok(exchanges.some((e) => e.serverNonce === serverNonce), serverNonce);
  const values = [];
  for (const e of exchanges) {
    values.push(['client nonce', e.clientNonce], ['combined nonce', e.clientNonce + e.serverNonce]);
    // the undecodable nonce's parts too ("x" after its "=" is no value of the test's)
    for (const part of e.serverNonce.split(/[,=]/)) if (part.length >= 8) values.push(['server nonce', part]);
    for (const form of formsOf(e.salt, true)) values.push(['salt', form]);
    for (const name of ['proof', 'signature']) {
      if (e[name]) for (const form of formsOf(e[name], true)) values.push([name, form]);
    }
    if (e.reply?.startsWith('v=')) for (const form of formsOf(e.reply.slice(2), true)) values.push(['sent signature', form]);
  }
  // the exchanges that got as far as the proof
  assert.ok(exchanges.filter((e) => e.signature).length >= 4, JSON.stringify(exchanges));
  for (const [name, value] of values) {
    for (const [where, text] of Object.entries(places)) assert.ok(!text.includes(value), `the ${name} (${value}) in ${where}`);
  }
  assertNoSecret(['password'], { username }, places);
  // the lines name the keys and lengths of what was refused and what was read
  assert.ok(result.stderr.includes('incorrect ServerKey received'), 'the signature refused');
  assert.match(result.stderr, /decode attribute list of \d+ bytes failed at byte \d+: no key is multichar/);
  assert.match(result.stderr, /decoded attribute list of \d+ bytes: \[i \(4 bytes\), r \(\d+ bytes\), s \(24 bytes\)\]/);
});
