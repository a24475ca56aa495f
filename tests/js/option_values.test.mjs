// Option values that name nothing in their field: a scan consistency that is no value of the
// exported table, a DNS port outside 16 bits, a negative DNS SRV timeout. Each is refused with a
// RangeError naming the option, before anything is sent; the values that do name something keep
// the conversions they always had (number conversion, null for the default).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useTestCluster } from './helpers/cluster.mjs';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();
const connection = new binding.Connection();
const cluster = useTestCluster(['--nodes', '1'], { reset: false, connect: [connection] });
const { credentials } = cluster;
const { not_bounded: notBounded, request_plus: requestPlus } = binding.quellar_query_scan_consistency;

async function quellarBodies() {
  const records = await cluster.control('httpRequests', { service: 'analytics', path: '/api/v1/request' });
  return records.map((record) => JSON.parse(record.body));
}

test('scan_consistency takes the values of quellar_query_scan_consistency and refuses the rest', async () => {
  // sent: what the request body's "scan_consistency" holds, null for no member; or the refusal.
  const refused = { name: 'RangeError', message: /"scan_consistency"/ };
  const cases = [
    { value: notBounded, sent: 'not_bounded' },
    { value: requestPlus, sent: 'request_plus' },
    { value: null, sent: 'not_bounded' },
    { value: undefined, sent: null },
    // number conversion, as before
    { value: '1', sent: 'request_plus' },
    { value: true, sent: 'request_plus' },
    { value: -0, sent: 'not_bounded' },
    // names nothing: refused, where it used to read as 0 or as its low 8 bits
    { value: 'request_plus', refused },
    { value: 'not_bounded', refused },
    { value: 257, refused },
    { value: 256, refused },
    { value: 2, refused },
    { value: -1, refused },
    { value: 1.5, refused },
    { value: NaN, refused },
    { value: Infinity, refused },
    { value: {}, refused },
  ];
  for (const { value, sent, refused: refusal } of cases) {
    const label = `scan_consistency ${typeof value === 'string' ? JSON.stringify(value) : String(value)}`;
    const before = (await quellarBodies()).length;
    const options = { statement: 'SELECT 7', scan_consistency: value };
    if (refusal) {
      let called = false;
      assert.throws(() => connection.query(options, () => (called = true)), refusal, label);
      // nothing reached the cluster, and no callback is left to come
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.equal((await quellarBodies()).length, before, label);
      assert.equal(called, false, label);
      continue;
    }
    const error = await new Promise((resolve) => {
      const started = connection.query(options, resolve);
      assert.equal(started.cppQueryErr, null, label);
    });
    assert.equal(error, null, label);
    const bodies = await quellarBodies();
    assert.equal(bodies.length, before + 1, label);
    assert.equal(bodies.at(-1).scan_consistency ?? null, sent, label);
  }
});

test('the DNS object refuses a port outside 0 to 65535 and a negative DNS SRV timeout', async () => {
  const port = { name: 'RangeError', message: /"port"/ };
  const timeout = { name: 'RangeError', message: /"dnsSrvTimeout"/ };
  // taken: the object as connect completes it; or the refusal.
  const cases = [
    { dns: { port: 5353, dnsSrvTimeout: 20 }, taken: { port: 5353, dnsSrvTimeout: 20 } },
    { dns: { port: 0, dnsSrvTimeout: 0 }, taken: { port: 0, dnsSrvTimeout: 0 } },
    { dns: { port: 65535 }, taken: { port: 65535, dnsSrvTimeout: 500 } },
    { dns: { port: '53', dnsSrvTimeout: '1s' }, taken: { port: '53', dnsSrvTimeout: 1000 } },
    { dns: { port: null, dnsSrvTimeout: null }, taken: { port: 53, dnsSrvTimeout: 500 } },
    // a fraction is cut, as before
    { dns: { port: 53.9, dnsSrvTimeout: 2.5 }, taken: { port: 53.9, dnsSrvTimeout: 2.5 } },
    // used to be cut to 16 bits: 70000 became 4464, -1 became 65535
    { dns: { port: 65536 }, refused: port },
    { dns: { port: 70000 }, refused: port },
    { dns: { port: -1 }, refused: port },
    { dns: { port: 'dns' }, refused: port },
    { dns: { port: NaN }, refused: port },
    { dns: { port: Infinity }, refused: port },
    // used to be taken as it came
    { dns: { dnsSrvTimeout: -1 }, refused: timeout },
    { dns: { dnsSrvTimeout: -Infinity }, refused: timeout },
    { dns: { dnsSrvTimeout: NaN }, refused: timeout },
    { dns: { dnsSrvTimeout: {} }, refused: timeout },
    // a duration text keeps the parser's own refusal
    { dns: { dnsSrvTimeout: '-5ms' }, refused: { message: /^Invalid option\. Unable to parse duration .*negative durations/ } },
  ];
  for (const { dns, taken, refused } of cases) {
    const label = JSON.stringify(dns, (key, value) => (typeof value === 'number' && !Number.isFinite(value) ? String(value) : value));
    const c = new binding.Connection();
    if (refused) {
      assert.throws(() => c.connect(cluster.description.connectionString, credentials, null, dns), refused, label);
      // nothing was created
      assert.throws(() => c.shutdown(() => {}), { message: 'Connection is not connected' }, label);
      continue;
    }
    assert.equal(c.connect(cluster.description.connectionString, credentials, null, dns), null, label);
    const { nameserver, ...rest } = dns;
    assert.equal(typeof nameserver, 'string', label);
    assert.deepEqual(rest, taken, label);
    await new Promise((resolve) => c.shutdown(resolve));
  }
});
