// Failures of the open that say what failed, at once: a trust file, a trust text or a client
// certificate chain or key that cannot be read (connect's answer and every later query name the
// file or the option and the reason) and a host name that does not resolve (the query's error is
// the core's resolve_failure, with the resolver's text and the host in its context, one longer than
// any DNS name by its start and size), all long before the query's deadline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTestCluster, useTestCluster } from './helpers/cluster.mjs';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();
const cluster = useTestCluster(['--nodes', '1'], { reset: false });
const { credentials } = cluster;
// The deadline the answers must come well before.
const queryTimeoutMs = 30000;
const atOnceMs = 10000;

function shutdown(connection) {
  return new Promise((resolve) => connection.shutdown(resolve));
}

// The query's error as the caller gets it: the one from query's answer when it could not start,
// else the callback's; with how long it took, and whether the two agreed.
async function queryError(connection) {
  const start = Date.now();
  const { started, error } = await new Promise((resolve) => {
    let started;
    started = connection.query({ statement: 'SELECT 1', timeout: queryTimeoutMs }, (e) => resolve({ started, error: e }));
  });
  const elapsed = Date.now() - start;
  if (started.cppQueryErr) assert.equal(started.cppQueryErr.message, error.message);
  return { error, elapsed };
}

// connect's answer names what failed (`said`) and its reason (the whole text, or a pattern for the
// TLS library's or the file system's); then two queries, the second after the open has tried again
// (every 500 ms), are each refused at once with the same words.
async function expectRefusedOpen(connection, answer, label, said, expected) {
  assert.ok(answer instanceof Error, label);
  assert.equal(answer.code, 3, label);
  assert.ok(answer.message.startsWith(`invalid_argument (3): ${said}`), `${label}: ${answer.message}`);
  const reason = answer.message.slice(`invalid_argument (3): ${said}`.length);
  if (typeof expected === 'string') assert.equal(reason, expected, label);
  else assert.match(reason, expected, label);
  for (const round of [1, 2]) {
    const { error, elapsed } = await queryError(connection);
    assert.ok(error instanceof Error, label);
    assert.equal(error.client_err_code, 'invalid_argument', `${label}: ${error.message_and_ctx}`);
    assert.equal(error.code, 2, label);
    assert.ok(error.message.includes(`bootstrap_error.message=${said}${reason}, `), `${label}: ${error.message}`);
    assert.deepEqual(JSON.parse(error.ctx), { bootstrap_error: { message: `${said}${reason}` } }, label);
    assert.ok(elapsed < atOnceMs, `${label}, query ${round}: answered after ${elapsed} ms`);
    if (round === 1) await new Promise((resolve) => setTimeout(resolve, 700));
  }
}

test('a trust file that cannot be read is named with its reason by connect and by every query', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-trust-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const notPem = path.join(folder, 'not-a-certificate.pem');
  fs.writeFileSync(notPem, 'this file holds no certificate\n');
  const missing = path.join(folder, 'missing.pem');
  const cases = [
    { name: 'a missing file', file: missing, reason: 'No such file or directory' },
    { name: 'a directory', file: folder, reason: 'Is a directory' },
    { name: 'a file without a certificate', file: notPem, reason: /\S/ },
    // no file name: string conversion gives "true", relative to the working folder, and ""
    { name: 'a flag', value: true, file: 'true', reason: 'No such file or directory' },
    { name: 'an empty name', value: '', file: '', reason: 'No such file or directory' },
  ];
  for (const c of cases) {
    const said = `unable to load the trust file ${JSON.stringify(c.file)}: `;
    // plain and TLS alike: the file is read for either
    for (const connectionString of [cluster.description.connectionString, cluster.description.connectionStringTls]) {
      const label = `${c.name}, ${connectionString.split(':')[0]}`;
      const connection = new binding.Connection();
      const answer = connection.connect(connectionString, credentials, { trustOnlyPemFile: c.value ?? c.file }, null);
      await expectRefusedOpen(connection, answer, label, said, c.reason);
      await shutdown(connection);
    }
  }
});

test('a trust text that holds no certificate is named with its reason by connect and by every query', { timeout: 60000 }, async (t) => {
  const connections = [];
  t.after(() => Promise.all(connections.map(shutdown)));
  const ca = fs.readFileSync(cluster.description.caFile, 'utf8');
  // base64 that decodes, but to no certificate
  const badBody = '-----BEGIN CERTIFICATE-----\nAAAAAAAAAAAAAAAAAAAAAAAA\n-----END CERTIFICATE-----\n';
  const noCertificate = 'it holds no certificate';
  // `reason`: the whole reason, or a pattern for the TLS library's; null: connect takes it (an
  // empty text is set as none, an empty entry passed over, as before)
  const cases = [
    { name: 'a garbage PEM string', security: { trustOnlyPemString: 'garbage' }, text: 'trustOnlyPemString',
      reason: noCertificate },
    { name: 'a PEM string with a bad body', security: { trustOnlyPemString: badBody }, text: 'trustOnlyPemString',
      reason: /^(?!it holds no certificate$)\S/ },
    { name: 'a good certificate, then a bad block', security: { trustOnlyPemString: ca + badBody },
      text: 'trustOnlyPemString', reason: /^(?!it holds no certificate$)\S/ },
    { name: 'a garbage entry among good ones', security: { trustOnlyCertificates: [ca, 'garbage', ca] },
      text: 'trustOnlyCertificates[1]', reason: noCertificate },
    { name: 'an entry with a bad body', security: { trustOnlyCertificates: [badBody] },
      text: 'trustOnlyCertificates[0]', reason: /^(?!it holds no certificate$)\S/ },
    { name: 'an empty PEM string', security: { trustOnlyPemString: '' }, reason: null },
    { name: 'an empty entry', security: { trustOnlyCertificates: ['', ca] }, reason: null },
  ];
  for (const c of cases) {
    // plain and TLS alike: the trust is set up for either
    for (const connectionString of [cluster.description.connectionString, cluster.description.connectionStringTls]) {
      const label = `${c.name}, ${connectionString.split(':')[0]}`;
      const connection = new binding.Connection();
      connections.push(connection);
      const answer = connection.connect(connectionString, credentials, c.security, null);
      if (c.reason === null) {
        assert.equal(answer, null, label);
        continue;
      }
      await expectRefusedOpen(connection, answer, label, `unable to load the trust text ${c.text}: `, c.reason);
    }
  }
});

test('a client certificate or key that cannot be read is named by connect and every query, and works once it can', async (t) => {
  // A cluster whose TLS ports ask for the client's certificate and check it.
  const certified = await startTestCluster(['--nodes', '1', '--tls-client-cert']);
  t.after(() => certified.stop());
  const { connectionStringTls, caFile, clientCertFile, clientKeyFile } = certified.description;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-client-cert-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const notPem = path.join(folder, 'not-pem.pem');
  fs.writeFileSync(notPem, 'this file holds no PEM block\n');
  const missing = path.join(folder, 'missing.pem');
  const cases = [
    { name: 'a missing certificate', cert: missing, key: clientKeyFile, what: 'client certificate chain', file: missing,
      reason: 'No such file or directory' },
    { name: 'a certificate without PEM', cert: notPem, key: clientKeyFile, what: 'client certificate chain', file: notPem,
      reason: /\S/ },
    { name: 'a missing key', cert: clientCertFile, key: missing, what: 'private key', file: missing,
      reason: 'No such file or directory' },
    { name: 'a key without PEM', cert: clientCertFile, key: notPem, what: 'private key', file: notPem, reason: /\S/ },
  ];
  for (const c of cases) {
    const said = `unable to load the ${c.what} ${JSON.stringify(c.file)}: `;
    const connection = new binding.Connection();
    const answer = connection.connect(connectionStringTls, { certificate_path: c.cert, key_path: c.key },
      { trustOnlyPemFile: caFile }, null);
    await expectRefusedOpen(connection, answer, c.name, said, c.reason);
    await shutdown(connection);
  }

  // Files that appear after connect: the open tries them again and the connection then works.
  const laterCert = path.join(folder, 'later-client.pem');
  const laterKey = path.join(folder, 'later-client.key');
  const connection = new binding.Connection();
  const answer = connection.connect(connectionStringTls, { certificate_path: laterCert, key_path: laterKey },
    { trustOnlyPemFile: caFile }, null);
  assert.ok(answer instanceof Error);
  assert.equal(answer.message, `invalid_argument (3): unable to load the client certificate chain ${JSON.stringify(laterCert)}: No such file or directory`);
  fs.copyFileSync(clientKeyFile, laterKey);
  fs.copyFileSync(clientCertFile, laterCert);
  // Until the next attempt has read them, queries are still told the old reason.
  const firstRow = () => new Promise((resolve) => {
    const started = connection.query({ statement: 'SELECT 42', timeout: queryTimeoutMs }, (error) => {
      if (error) return resolve({ error });
      started.cppQueryResult.nextRow((row, e) => resolve({ row, error: e }));
    });
  });
  let outcome;
  for (let attempt = 0; attempt < 20; attempt++) {
    outcome = await firstRow();
    if (!outcome.error) break;
    assert.ok(outcome.error.message.includes('unable to load the client certificate chain'), outcome.error.message_and_ctx);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  assert.equal(outcome.error, null, outcome.error?.message_and_ctx);
  assert.deepEqual(JSON.parse(outcome.row), { $1: 42 });
  await shutdown(connection);
});

test('a host name that does not resolve fails the query at once as resolve_failure, naming the host', async () => {
  // A label longer than DNS allows (63 bytes): the system's resolver refuses it without asking
  // any server. No DNS SRV lookup either.
  const host = `${'n'.repeat(64)}.invalid`;
  const connection = new binding.Connection();
  assert.equal(connection.connect(`tarnwick://${host}?enable_dns_srv=false`, credentials, null, null), null);
  for (const round of [1, 2]) {
    const { error, elapsed } = await queryError(connection);
    assert.ok(error instanceof Error, `query ${round}`);
    assert.equal(error.core_err_code, 'resolve_failure (1001)', error.message_and_ctx);
    assert.equal(error.code, 1001);
    assert.equal(error.client_err_code, undefined);
    const { bootstrap_error: bootstrap, ...rest } = JSON.parse(error.ctx);
    assert.deepEqual(rest, {});
    assert.equal(bootstrap.host, host);
    assert.equal(bootstrap.port, '11210');
    // the resolver's own text, which the category's message is not
    assert.match(bootstrap.message, /\S/);
    assert.notEqual(bootstrap.message, 'resolve_failure (1001)');
    assert.ok(error.message.includes(`bootstrap_error.message=${bootstrap.message}, `), error.message);
    assert.ok(elapsed < atOnceMs, `query ${round}: answered after ${elapsed} ms`);
  }
  await shutdown(connection);
});

test('a host longer than any DNS name is quoted by its start and size, a real one whole', { timeout: 120000 }, async (t) => {
  // The DNS SRV road asks a nameserver of the test's own, which never answers: a label longer
  // than DNS allows is refused before anything is sent anyway.
  const nameserver = dgram.createSocket('udp4');
  t.after(() => nameserver.close());
  await new Promise((resolve) => nameserver.bind(0, '127.0.0.1', resolve));
  const dns = () => ({ nameserver: '127.0.0.1', port: nameserver.address().port });
  const connections = [];
  t.after(() => Promise.all(connections.map(shutdown)));

  const huge = 'a'.repeat(64 * 1024 * 1024);
  const hugeShown = `${'a'.repeat(64)}… (${huge.length} bytes)`;
  // 253 bytes, the most DNS allows, with a label too long to be asked for
  const longest = `${'n'.repeat(64)}.${'m'.repeat(180)}.invalid`;
  assert.equal(longest.length, 253);
  const cases = [
    { name: 'a 64 MiB host, resolved', host: huge, query: '?enable_dns_srv=false', shown: hugeShown, port: '11210' },
    { name: 'a 64 MiB host, DNS SRV lookup', host: huge, query: '', shown: hugeShown, port: undefined },
    { name: 'the longest DNS name, resolved', host: longest, query: '?enable_dns_srv=false', shown: longest,
      port: '11210' },
  ];
  for (const c of cases) {
    const connection = new binding.Connection();
    connections.push(connection);
    // Copying and resolving 64 MiB takes a second here, ten or more under a thread sanitizer: the
    // bootstrap's own deadline (10 s by default) is set past that, so that it is not what answers.
    const parameters = `${c.query}${c.query ? '&' : '?'}timeout.connect_timeout=60s`;
    assert.equal(connection.connect(`tarnwick://${c.host}${parameters}`, credentials, null, dns()), null, c.name);
    const { error, elapsed } = await queryError(connection);
    assert.ok(error instanceof Error, c.name);
    assert.equal(error.core_err_code, 'resolve_failure (1001)', `${c.name}: ${error.message_and_ctx.slice(0, 2000)}`);
    // a few hundred bytes beside the host as shown
    for (const key of ['message', 'ctx', 'message_and_ctx']) {
      assert.ok(error[key].length < 2000, `${c.name}: ${key} holds ${error[key].length} characters`);
    }
    const { bootstrap_error: bootstrap } = JSON.parse(error.ctx);
    assert.equal(bootstrap.host, c.shown, c.name);
    assert.equal(bootstrap.port, c.port, c.name);
    if (c.query === '') assert.ok(bootstrap.message.startsWith(`DNS SRV lookup of "${c.shown}" at nameserver `), bootstrap.message);
    assert.ok(error.message.includes(`bootstrap_error.message=${bootstrap.message}, `), c.name);
    // before the query's deadline, as the resolver's failure and not the deadline's
    assert.ok(elapsed < queryTimeoutMs, `${c.name}: answered after ${elapsed} ms`);
    t.diagnostic(`${c.name}: answered after ${elapsed} ms`);
    await shutdown(connection);
  }
});
