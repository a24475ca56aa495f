// No secret a caller gives reaches a log line, at any level, the protocol log, or an error's text:
// a child process logs everything (TWPPLOGLEVEL=trace, read when the module loads) and writes the
// protocol log while it connects with a secret in every place that takes one, queries and shuts
// down.
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
};

const cluster = useTestCluster(['--nodes', '1', '--password', secrets.password], { reset: false });

// The bytes of every hex dump in the protocol log, one after the other ("0000: 47 45 54 ...  GET"),
// so that a secret split over the lines of a dump, or over dumps, is found too.
function dumpedBytes(text) {
  const bytes = [];
  for (const line of text.split('\n')) {
    if (!/^[0-9a-fA-F]{4}: [0-9a-f]{2}( |$)/.test(line)) continue;
    for (const pair of line.slice(6).split('  ')[0].split(' ')) bytes.push(parseInt(pair, 16));
  }
  return Buffer.from(bytes).toString('latin1');
}

test('no secret of the credentials, the connection string or the telemetry endpoint is logged', async () => {
  const { username } = cluster.credentials;
  const good = cluster.description.connectionString;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'twpp-log-secrets-'));
  const protocolLog = path.join(dir, 'protocol');
  const endpoint = (url) => `${good}?app_telemetry_endpoint=${encodeURIComponent(url)}`;
  const plan = {
    protocolLog,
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
  const script = `
    const { inspect } = require('node:util');
    const plan = ${JSON.stringify(plan)};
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
      for (const { connectionString, mechanisms } of plan.queried) {
        const credentials = { ...plan.credentials, allowed_sasl_mechanisms: mechanisms };
        queried.push(await run(connectionString, credentials));
      }
      const wrongPassword = await run(plan.queried[0].connectionString.split('?')[0], plan.wrongPassword);
      binding.shutdownLogger();
      console.log(JSON.stringify({ opened, refused, queried, wrongPassword, texts }));
    })();
  `;
  try {
    const result = await runModuleScript(script, { env: { TWPPLOGLEVEL: 'trace' } });
    assert.equal(result.status, 0, result.stderr.slice(-4000));
    const out = lastJsonLine(result.stdout);
    assert.equal(out.opened, null);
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
    const logFiles = fs.readdirSync(dir).filter((name) => name.startsWith('protocol'));
    assert.ok(logFiles.length > 0, `files: ${fs.readdirSync(dir)}`);
    const protocol = logFiles.map((name) => fs.readFileSync(path.join(dir, name), 'latin1')).join('\n');
    assert.match(protocol, /\[MCBP, OUT\]/);
    assert.match(protocol, /\[HTTP, OUT\]/);
    const bytes = dumpedBytes(protocol);
    assert.ok(bytes.includes('POST /api/v1/request'), 'the dumps are read');
    const places = {
      'standard error': result.stderr,
      'standard output': result.stdout,
      'the protocol log': protocol,
      "the protocol log's dumps": bytes,
      'the errors': out.texts.join('\n'),
    };
    for (const [name, secret] of Object.entries(secrets)) {
      // also as the HTTP basic authorization and the escaped form a connection string holds
      const forms = [secret, Buffer.from(`${username}:${secret}`).toString('base64'), encodeURIComponent(`:${secret}@`)];
      for (const [where, text] of Object.entries(places)) {
        for (const form of forms) assert.ok(!text.includes(form), `${name} (${form}) in ${where}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
