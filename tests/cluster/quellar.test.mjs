// The Quellar endpoint: request checks, streamed results, scripted errors and
// stream faults, database statements.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { control } from './kv_test_client.mjs';
import { basic, curl, exchange } from './http_test_client.mjs';
import { parseDurationNs } from './duration.mjs';

let port;
let auth;
const { d } = useCluster(
  { nodes: 2, users: { tw: '??>>' } },
  {
    onStart: ({ d: started }) => {
      port = started.nodes[0].ports.tzan;
      auth = basic(started.username, started.password);
    },
  },
);

const DURATION = /^\d+(\.\d+)?(ns|us|ms|s|m|h)$/;

function query(body, headers = {}) {
  return exchange(port, {
    headers: { authorization: auth, 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

describe('streamed results', () => {
  // In the regular layout: its sizes are known and its chunk framing can be cut out by pattern.
  test('curl gets streamed rows over plain and TLS', async () => {
    for (const [scheme, p, extra] of [['http', d.nodes[0].ports.tzan, []], ['https', d.nodes[1].ports.tzanSSL, ['--cacert', d.caFile]]]) {
      const out = await curl([...extra, '-i', '--raw', '-u', `${d.username}:${d.password}`, '-H', 'content-type: application/json',
        '--data', JSON.stringify({ statement: '/*tw:{"rows":3,"regular":true}*/ SELECT * FROM x', client_context_id: 'c1', timeout: '75000ms' }),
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
    { name: 'wrong password', headers: { authorization: basic(d?.username ?? 'Quartermaster', 'nope') }, status: 401, code: 20000 },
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
    const good = Buffer.from('Quartermaster:password').toString('base64');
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
  // Each fault in the regular layout, byte for byte, and in irregular ones, where the same text
  // is left once the white space is gone (these rows hold none of their own).
  const layouts = [
    { name: 'regular', script: { regular: true } },
    ...['f1', 'f2', 'f3', 'f4'].map((seed) => ({ name: `irregular, seed ${seed}`, script: { seed } })),
  ];
  const compact = (text) => text.replace(/[ \t\r\n]/g, '');
  const bodyOf = (r, layout) => {
    if (layout.script.regular) assert.equal(compact(r.body), r.body);
    return compact(r.body);
  };

  for (const layout of layouts) {
    describe(layout.name, () => {
      test('close mid-body after k rows', async () => {
        const r = await query(statement({ rows: 5, closeAfterRows: 2, ...layout.script }));
        assert.equal(r.complete, false);
        assert.ok(bodyOf(r, layout).endsWith('{"i":0},{"i":1}'));
      });

      test('errors after the rows, with a fatal status unless the script gives one', async () => {
        const trailerErrors = [{ code: 25000, msg: 'Internal error' }];
        for (const [extra, status] of [[{}, 'fatal'], [{ resultStatus: 'timeout' }, 'timeout'], [{ trailerErrors: [] }, 'success']]) {
          const r = await query(statement({ rows: 2, trailerErrors, ...extra, ...layout.script }));
          assert.equal(r.complete, true);
          const doc = JSON.parse(r.body);
          assert.deepEqual(doc.results, [{ i: 0 }, { i: 1 }]);
          const keys = Object.keys(doc);
          assert.ok(keys.indexOf('errors') > keys.indexOf('results'), keys.join());
          assert.deepEqual(doc.errors, extra.trailerErrors ?? trailerErrors);
          assert.equal(doc.status, status);
        }
      });

      test('close before the rows', async () => {
        const r = await query(statement({ rows: 5, closeBeforeRows: true, ...layout.script }));
        assert.equal(r.complete, false);
        assert.match(bodyOf(r, layout), /^\{"requestID":"[^"]+","signature":\{"\*":"\*"\}$/);
      });

      test('malformed JSON after k rows', async () => {
        const r = await query(statement({ rows: 5, malformedAfterRows: 1, ...layout.script }));
        assert.equal(r.complete, true);
        assert.throws(() => JSON.parse(r.body));
        assert.match(bodyOf(r, layout), /^\{"requestID":"[^"]+","signature":\{"\*":"\*"\},"results":\[\{"i":0\},\{"broken":\]$/);
      });

      test('body ends before the document closes', async () => {
        const r = await query(statement({ rows: 5, truncateAfterRows: 3, ...layout.script }));
        assert.equal(r.complete, true);
        assert.ok(bodyOf(r, layout).endsWith('{"i":2}'));
      });
    });
  }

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

describe('irregular layout', () => {
  const seeds = (prefix, n) => Array.from({ length: n }, (_, i) => `${prefix}-${i}`);
  const run = (script, id) => query({ statement: `/*tw:${JSON.stringify(script)}*/ SELECT`, client_context_id: id });
  // Byte offsets where one chunk ends and the next begins.
  const boundaries = (r) => {
    const result = [];
    let offset = 0;
    for (const n of r.chunkSizes.slice(0, -1)) result.push((offset += n));
    return result;
  };

  test('rows span chunk boundaries at varied offsets', async () => {
    const offsets = new Set();
    for (const seed of seeds('rows', 8)) {
      const r = await run({ rows: 2000 }, seed);
      assert.deepEqual(JSON.parse(r.body).results, Array.from({ length: 2000 }, (_, i) => ({ i })));
      const rows = [...r.body.matchAll(/\{\s*"i"\s*:\s*\d+\s*\}/g)].map((m) => [m.index, m.index + m[0].length]);
      assert.equal(rows.length, 2000);
      const cuts = boundaries(r);
      const inside = cuts.filter((b) => rows.some(([start, end]) => start < b && b < end));
      assert.ok(inside.length > 0, `${seed}: no chunk ends inside a row`);
      for (const b of inside) offsets.add(b - rows.find(([start, end]) => start < b && b < end)[0]);
      // and not one row per chunk: some chunk holds several whole rows
      const ends = [0, ...cuts, r.bytes.length];
      const whole = (from, to) => rows.filter(([start, end]) => from <= start && end <= to).length;
      assert.ok(ends.slice(1).some((to, k) => whole(ends[k], to) >= 2), `${seed}: no chunk holds two rows`);
    }
    assert.ok(offsets.size >= 5, `chunks end at only ${offsets.size} offsets inside a row`);
  });

  test('chunks are cut through multi-byte characters', async () => {
    const rows = Array.from({ length: 60 }, (_, i) => ({ s: `\u00b5\u03bc\u20ac\u{1f600}-${i}` }));
    let inside = 0;
    for (const seed of seeds('utf8', 6)) {
      const r = await run({ rows }, seed);
      assert.deepEqual(JSON.parse(r.body).results, rows);
      inside += boundaries(r).filter((b) => (r.bytes[b] & 0xc0) === 0x80).length;
    }
    assert.ok(inside > 0, 'no chunk begins inside a UTF-8 sequence');
  });

  test('white space stands between tokens, after "[" and around the document', async () => {
    const regular = JSON.parse((await run({ rows: 20, regular: true }, 'spaces')).body);
    const seen = { ' ': 0, '\t': 0, '\n': 0, '\r': 0 };
    const places = {
      'after "["': /"results"\s*:\s*\[\s/,
      'before the document': /^\s/,
      'after the document': /\}\s+$/,
      'inside a row': /\{\s+"i"|"i"\s+:|:\s+\d+\s*\}|\d\s+\}/,
      'around a comma between rows': /\}\s+,|,\s+\{/,
      'around a colon of the document': /"(requestID|signature|results|plans|status|metrics|warnings)"\s+:|"(requestID|signature|results|plans|status|metrics|warnings)":\s/,
    };
    const found = new Set();
    for (const seed of seeds('spaces', 12)) {
      const r = await run({ rows: 20 }, seed);
      const doc = JSON.parse(r.body);
      assert.deepEqual(Object.keys(doc), Object.keys(regular));
      assert.deepEqual(doc.results, regular.results);
      for (const c of r.body) if (c in seen) seen[c] += 1;
      for (const [name, pattern] of Object.entries(places)) if (pattern.test(r.body)) found.add(name);
    }
    for (const [c, n] of Object.entries(seen)) assert.ok(n > 0, `${JSON.stringify(c)} never appears`);
    assert.deepEqual([...found].sort(), Object.keys(places).sort());
  });

  test('metric durations take every form and still tell the time', async () => {
    const texts = [];
    for (const seed of seeds('durations', 60)) {
      const { metrics } = JSON.parse((await run({ rows: 1 }, seed)).body);
      const elapsed = parseDurationNs(metrics.elapsedTime);
      const execution = parseDurationNs(metrics.executionTime);
      assert.ok(elapsed !== null && execution !== null, `${metrics.elapsedTime} / ${metrics.executionTime}`);
      assert.ok(elapsed > 0 && elapsed < 60e9, metrics.elapsedTime);
      assert.ok(execution <= elapsed + 2, `${metrics.executionTime} after ${metrics.elapsedTime}`);
      texts.push(metrics.elapsedTime, metrics.executionTime);
    }
    const forms = {
      'micro sign U+00B5': /\u00b5s/,
      'Greek mu U+03BC': /\u03bcs/,
      us: /\dus/,
      'several units': /^[+0-9.]+(h|m|s|ms|us|\u00b5s|\u03bcs|ns)[0-9.]/,
      'no digit before the full stop': /(^|[^0-9])\.[0-9]/,
      'no digit after the full stop': /[0-9]\.[^0-9]/,
      'a plus sign': /^\+/,
      'minutes or hours': /[0-9](m|h)$/,
    };
    for (const [name, pattern] of Object.entries(forms)) {
      assert.ok(texts.some((t) => pattern.test(t)), `no duration with ${name} among ${texts.join(' ')}`);
    }
  });

  describe('a layout can be laid out again', () => {
    // The document before its metrics, with its request id blanked.
    const prefix = (r) => {
      const end = r.body.indexOf('"metrics"');
      const cuts = boundaries(r).filter((b) => b < end);
      return { text: r.body.slice(0, end).replace(/"[0-9a-f-]{36}"/, '"id"'), cuts };
    };

    test('by the same client context id, or by that id given as the seed', async () => {
      const first = prefix(await run({ rows: 200 }, 'replay-me'));
      assert.deepEqual(prefix(await run({ rows: 200 }, 'replay-me')), first);
      assert.deepEqual(prefix(await run({ rows: 200, seed: 'replay-me' }, 'another-id')), first);
      await control(d, 'setQuellarBehaviour', { seed: 'replay-me' });
      assert.deepEqual(prefix(await run({ rows: 200 }, 'a-third-id')), first);
      await control(d, 'reset');
      assert.notDeepEqual(prefix(await run({ rows: 200 }, 'a-third-id')), first);
    });

    test('content-length framed, in pieces', async () => {
      const r = await run({ rows: 300, contentLength: true }, 'framed');
      assert.equal(Number(r.headers['content-length']), r.raw.length - r.raw.indexOf('\r\n\r\n') - 4);
      assert.equal(JSON.parse(r.body).results.length, 300);
      assert.notEqual(r.body, JSON.stringify(JSON.parse(r.body)));
    });
  });

  describe('the regular layout: compact, one chunk per row', () => {
    const cases = [
      { name: 'by directive', script: { regular: true } },
      { name: 'by control', behaviour: { regular: true } },
      { name: 'the directive wins over a seed', behaviour: { seed: 'x' }, script: { regular: true } },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        if (c.behaviour) await control(d, 'setQuellarBehaviour', c.behaviour);
        const r = await run({ rows: 3, ...(c.script ?? {}) }, 'regular');
        const pieces = [];
        for (let k = 0, offset = 0; k < r.chunkSizes.length; offset += r.chunkSizes[k++]) {
          pieces.push(r.bytes.subarray(offset, offset + r.chunkSizes[k]).toString());
        }
        assert.match(pieces[0], /^\{"requestID":"[0-9a-f-]{36}","signature":\{"\*":"\*"\}$/);
        assert.deepEqual(pieces.slice(1, 6), [',"results":[', '{"i":0}', ',{"i":1}', ',{"i":2}', ']']);
        assert.deepEqual(pieces.slice(6, 8), [',"plans":{}', ',"status":"success"']);
        assert.match(pieces[8], /^,"metrics":\{"elapsedTime":"[0-9.]+(ns|us|ms|s)","executionTime":"[0-9.]+(ns|us|ms|s)","resultCount":3,"resultSize":21,"processedObjects":3\}$/);
        assert.deepEqual(pieces.slice(9), [',"warnings":[]', '}']);
      });
    }

    test('a directive turns the irregular layout back on', async () => {
      await control(d, 'setQuellarBehaviour', { regular: true });
      const r = await run({ rows: 50, regular: false }, 'irregular-again');
      assert.notEqual(r.chunkSizes.length, 50 + 8);
    });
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
