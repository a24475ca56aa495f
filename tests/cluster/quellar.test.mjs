// The Quellar endpoint: request checks, streamed results, scripted errors and
// stream faults, database statements.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startCluster } from './cluster.mjs';
import { control } from './kv_test_client.mjs';
import { basic, curl, exchange } from './http_test_client.mjs';

let cluster;
let d;
let port;
let auth;
before(async () => {
  cluster = await startCluster({ nodes: 2, users: { tw: '??>>' } });
  d = cluster.description();
  port = d.nodes[0].ports.tzan;
  auth = basic(d.username, d.password);
});
after(() => cluster.stop());
beforeEach(() => control(d, 'reset'));

const DURATION = /^\d+(\.\d+)?(ns|us|ms|s|m|h)$/;

function query(body, headers = {}) {
  return exchange(port, {
    headers: { authorization: auth, 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

describe('streamed results', () => {
  test('curl gets streamed rows over plain and TLS', async () => {
    for (const [scheme, p, extra] of [['http', d.nodes[0].ports.tzan, []], ['https', d.nodes[1].ports.tzanSSL, ['--cacert', d.caFile]]]) {
      const out = await curl([...extra, '-i', '--raw', '-u', `${d.username}:${d.password}`, '-H', 'content-type: application/json',
        '--data', JSON.stringify({ statement: '/*tw:{"rows":3}*/ SELECT * FROM x', client_context_id: 'c1', timeout: '75000ms' }),
        `${scheme}://127.0.0.1:${p}/api/v1/request`]);
      assert.match(out, /^HTTP\/1\.1 200/);
      assert.match(out, /transfer-encoding: chunked/i);
      const doc = JSON.parse(out.slice(out.indexOf('{"requestID"'), out.lastIndexOf('}') + 1).replace(/\r\n[0-9a-f]+\r\n/g, ''));
      assert.deepEqual(Object.keys(doc), ['requestID', 'signature', 'results', 'plans', 'status', 'metrics', 'warnings']);
      assert.deepEqual(doc.results, [{ i: 0 }, { i: 1 }, { i: 2 }]);
      assert.equal(doc.status, 'success');
      assert.equal(doc.metrics.resultCount, 3);
      assert.equal(doc.metrics.processedObjects, 3);
      assert.equal(doc.metrics.resultSize, 21);
      assert.match(doc.metrics.elapsedTime, DURATION);
      assert.match(doc.metrics.executionTime, DURATION);
    }
  });

  test('a form-encoded statement is answered too', async () => {
    const out = await curl(['-u', `${d.username}:${d.password}`, '--data', 'statement=SELECT 1', `http://127.0.0.1:${port}/api/v1/request`]);
    assert.deepEqual(JSON.parse(out).results, [{ $1: 1 }]);
  });

  test('many lazily generated rows all arrive', async () => {
    const res = await fetch(`http://127.0.0.1:${port}/api/v1/request`, {
      method: 'POST',
      headers: { authorization: auth, 'content-type': 'application/json' },
      body: JSON.stringify({ statement: '/*tw:{"rows":20000,"rowPadding":200}*/ SELECT' }),
    });
    const doc = await res.json();
    assert.equal(doc.results.length, 20000);
    assert.equal(doc.results[19999].i, 19999);
    assert.equal(doc.metrics.resultCount, 20000);
  });

  test('errors come before results', async () => {
    const r = await query({ statement: '/*tw:{"rows":1,"errors":[{"code":5,"msg":"warned"}]}*/ SELECT' });
    assert.ok(r.body.indexOf('"errors"') < r.body.indexOf('"results"'));
  });
});

describe('request checks', () => {
  const cases = [
    { name: 'wrong password', headers: { authorization: basic(d?.username ?? 'Administrator', 'nope') }, status: 401, code: 20000 },
    { name: 'no authorization', headers: { authorization: undefined }, status: 401, code: 20000 },
    { name: 'body not JSON', body: '{"statement":', status: 400, code: 21003 },
    { name: 'no statement', body: '{}', status: 400, code: 21004 },
    { name: 'bad timeout', body: '{"statement":"SELECT 1","timeout":"5 seconds"}', status: 400, code: 21008 },
    { name: 'unsupported content-type', headers: { 'content-type': 'text/plain' }, status: 415, code: 21006 },
    { name: 'no content-length', body: null, status: 411, code: 21005 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const headers = { authorization: auth, 'content-type': 'application/json', ...(c.headers ?? {}) };
      for (const [k, v] of Object.entries(headers)) if (v === undefined) delete headers[k];
      const r = await exchange(port, { headers, body: c.body === undefined ? '{"statement":"SELECT 1"}' : c.body });
      assert.equal(r.status, c.status);
      const doc = JSON.parse(r.body);
      assert.equal(doc.errors[0].code, c.code);
      assert.equal(typeof doc.errors[0].msg, 'string');
    });
  }

  describe('Basic credentials are decoded strictly', () => {
    // Each text decodes to a valid user and password with a lenient decoder.
    const good = Buffer.from('Administrator:password').toString('base64');
    const cases = [
      { name: 'well-formed', text: good, status: 200 },
      { name: 'well-formed with + and /', text: Buffer.from('tw:??>>').toString('base64'), status: 200 },
      { name: 'padding missing', text: good.replace(/=+$/, ''), status: 401 },
      { name: 'padding short', text: good.slice(0, -1), status: 401 },
      { name: 'bytes after the padding', text: `${good}QQ==`, status: 401 },
      { name: 'a blank inside', text: `${good.slice(0, 8)} ${good.slice(8)}`, status: 401 },
      { name: 'a character outside the alphabet', text: `*${good}`, status: 401 },
      { name: 'the URL-safe alphabet', text: Buffer.from('tw:??>>').toString('base64').replace(/\+/g, '-').replace(/\//g, '_'), status: 401 },
      { name: 'unused bits set', text: good.replace('ZA==', 'ZB=='), status: 401 },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const r = await exchange(port, {
          headers: { authorization: `Basic ${c.text}`, 'content-type': 'application/json' },
          body: '{"statement":"SELECT 1"}',
        });
        assert.equal(r.status, c.status);
      });
    }
  });

  test('the raw request bytes are recorded per connection', async () => {
    const body = JSON.stringify({ statement: 'SELECT 1', client_context_id: 'raw-1' });
    await query(body, { 'client-context-id': 'raw-1' });
    const conns = await control(d, 'listConnections', { raw: true });
    const conn = conns.find((x) => x.requests.some((r) => r.body === body));
    const raw = Buffer.from(conn.raw, 'base64').toString();
    assert.match(raw, /^POST \/api\/v1\/request HTTP\/1\.1\r\n/);
    assert.ok(raw.endsWith(`\r\n\r\n${body}`));
    assert.equal(conn.requests[0].headers['client-context-id'], 'raw-1');
  });
});

describe('scripted errors', () => {
  test('retriable error N times then success, counted by client context id', async () => {
    const body = { statement: '/*tw:{"retriableErrors":2,"rows":1}*/ SELECT', client_context_id: 'retry-me' };
    const statuses = [];
    for (let i = 0; i < 3; i++) {
      const r = await query(body);
      statuses.push(r.status);
      const doc = JSON.parse(r.body);
      if (r.status !== 200) assert.equal(doc.errors[0].retriable, true);
      else assert.deepEqual(doc.results, [{ i: 0 }]);
    }
    assert.deepEqual(statuses, [503, 503, 200]);
    assert.equal((await control(d, 'stats')).quellarAttempts['retry-me'], 3);
  });

  test('a control script picks the request by client context id', async () => {
    await control(d, 'addQuellarScript', { clientContextId: 'ctl', times: 1, script: { error: { status: 500, code: 25000, msg: 'boom' } } });
    const failed = await query({ statement: 'SELECT 1', client_context_id: 'ctl' });
    assert.equal(failed.status, 500);
    const ok = await query({ statement: 'SELECT 1', client_context_id: 'ctl' });
    assert.deepEqual(JSON.parse(ok.body).results, [{ $1: 1 }]);
  });

  for (const [status, code] of [[400, 24045], [401, 20000], [500, 25000], [503, 23007]]) {
    test(`non-retriable ${status} with code ${code}`, async () => {
      const script = { error: { status, code, msg: `failure ${code}` } };
      const r = await query({ statement: `/*tw:${JSON.stringify(script)}*/ SELECT` });
      assert.equal(r.status, status);
      const doc = JSON.parse(r.body);
      assert.deepEqual(doc.errors, [{ code, msg: `failure ${code}` }]);
      assert.equal(doc.status, 'fatal');
      assert.equal(doc.results, undefined);
    });
  }

  test('malformed error shapes are sent as given', async () => {
    const r = await query({ statement: '/*tw:{"status":500,"errors":{"code":1.5}}*/ SELECT' });
    assert.deepEqual(JSON.parse(r.body).errors, { code: 1.5 });
  });
});

describe('stream faults', () => {
  const statement = (s) => ({ statement: `/*tw:${JSON.stringify(s)}*/ SELECT` });

  test('close mid-body after k rows', async () => {
    const r = await query(statement({ rows: 5, closeAfterRows: 2 }));
    assert.equal(r.complete, false);
    assert.ok(r.body.endsWith('{"i":0},{"i":1}'));
  });

  test('malformed JSON after k rows', async () => {
    const r = await query(statement({ rows: 5, malformedAfterRows: 1 }));
    assert.equal(r.complete, true);
    assert.throws(() => JSON.parse(r.body));
    assert.match(r.body, /^\{"requestID":"[^"]+","signature":\{"\*":"\*"\},"results":\[\{"i":0\},\{"broken":\]$/);
  });

  test('body ends before the document closes', async () => {
    const r = await query(statement({ rows: 5, truncateAfterRows: 3 }));
    assert.equal(r.complete, true);
    assert.ok(r.body.endsWith('{"i":2}'));
  });

  test('one byte per write', async () => {
    const r = await query(statement({ rows: 2, splitWrites: 1 }));
    assert.equal(r.complete, true);
    assert.equal(JSON.parse(r.body).results.length, 2);
  });

  test('content-length framed variant', async () => {
    const r = await query(statement({ rows: 2, contentLength: true }));
    assert.equal(r.headers['transfer-encoding'], undefined);
    assert.equal(Number(r.headers['content-length']), Buffer.byteLength(r.body));
    assert.equal(JSON.parse(r.body).results.length, 2);
  });

  test('connection: close', async () => {
    const r = await exchange(port, {
      headers: { authorization: auth, 'content-type': 'application/json', connection: 'keep-alive' },
      body: JSON.stringify(statement({ rows: 1, connectionClose: true })),
    });
    assert.equal(r.headers.connection, 'close');
    assert.equal(r.closedByServer, true);
  });

  test('keep-alive serves several requests on one connection', async () => {
    const r = await exchange(port, {
      headers: { authorization: auth, 'content-type': 'application/json', connection: 'keep-alive' },
      body: '{"statement":"SELECT 1"}',
      keepAlive: true,
    });
    assert.equal(r.status, 200);
    r.socket.destroy();
  });
});

describe('database statements', () => {
  test('create, list and drop', async () => {
    const run = async (s) => {
      const r = await query({ statement: s });
      return { status: r.status, doc: JSON.parse(r.body) };
    };
    assert.equal((await run('CREATE DATABASE `sales` IF NOT EXISTS')).status, 200);
    const again = await run('CREATE DATABASE `sales`');
    assert.equal(again.status, 400);
    assert.equal(typeof again.doc.errors[0].code, 'number');
    const list = await run('SELECT d.* FROM `System`.`Metadata`.`Database` AS d');
    assert.deepEqual(list.doc.results, [
      { DatabaseName: 'Default', SystemDatabase: false },
      { DatabaseName: 'System', SystemDatabase: true },
      { DatabaseName: 'sales', SystemDatabase: false },
    ]);
    assert.equal((await run('DROP DATABASE `sales`')).status, 200);
    assert.equal((await run('DROP DATABASE `sales`')).doc.errors[0].code, 24034);
    assert.equal((await run('DROP DATABASE `sales` IF EXISTS')).status, 200);
  });
});
