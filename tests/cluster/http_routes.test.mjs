// The route table of the HTTP services: strict decoding of path segments and
// query strings, route matching with 404 and 405, and the same answers from
// the cluster process to hostile request targets.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BadEscape, RouteTable, parseQuery, percentDecode, splitTarget } from './http_routes.mjs';
import { useTestCluster } from '../js/helpers/cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';

describe('decoding', () => {
  test('path segments: escapes become bytes of UTF-8, a bad escape is refused', () => {
    const cases = [
      ['plain', 'plain'],
      ['a%20b', 'a b'],
      ['a+b', 'a+b'],
      ['a%2Fb', 'a/b'],
      ['%2e%2E', '..'],
      ['%00', '\u0000'],
      ['%C3%A9t%C3%A9', 'été'],
      ['%e2%82%ac', '€'],
      ['100%25', '100%'],
      ['été', 'été'],
      ['%', BadEscape],
      ['%4', BadEscape],
      ['a%zzb', BadEscape],
      ['%%41', BadEscape],
      ['%+1', BadEscape],
      ['%C3', BadEscape],
      ['%C3%28', BadEscape],
      ['%FF', BadEscape],
      ['%ED%A0%80', BadEscape],
      ['%C0%AF', BadEscape],
    ];
    for (const [input, expected] of cases) {
      if (expected === BadEscape) assert.throws(() => percentDecode(input), BadEscape, input);
      else assert.equal(percentDecode(input), expected, input);
    }
  });

  test('query strings: pairs in order with repeats, "+" as a blank, a bad escape refused', () => {
    const cases = [
      ['', []],
      ['a=1', [['a', '1']]],
      ['a=1&b=x+y&a=2', [['a', '1'], ['b', 'x y'], ['a', '2']]],
      ['flag&=v&k=', [['flag', ''], ['', 'v'], ['k', '']]],
      ['a=1&&b=2&', [['a', '1'], ['b', '2']]],
      ['k=a=b', [['k', 'a=b']]],
      ['n%61me=%26%3D%2B', [['name', '&=+']]],
      ['k=%zz', BadEscape],
      ['%=v', BadEscape],
    ];
    for (const [input, expected] of cases) {
      if (expected === BadEscape) assert.throws(() => parseQuery(input), BadEscape, input);
      else assert.deepEqual(parseQuery(input), expected, input);
    }
  });

  test('request targets split into the path and the query as sent', () => {
    assert.deepEqual(splitTarget('/a/b?x=1&y'), { path: '/a/b', query: 'x=1&y' });
    assert.deepEqual(splitTarget('/a/../b'), { path: '/a/../b', query: '' });
    assert.deepEqual(splitTarget('/a?b?c#frag'), { path: '/a', query: 'b?c' });
    assert.deepEqual(splitTarget('//host/x'), { path: '//host/x', query: '' });
  });
});

describe('matching', () => {
  const table = new RouteTable('mgmt').addAll([
    ['GET', '/pools/default', 'pool'],
    ['GET', '/pools/default/buckets/{name}', 'get'],
    ['POST', '/pools/default/buckets/{name}', 'update'],
    ['DELETE', '/pools/default/buckets/{name}', 'drop'],
    ['POST', '/pools/default/buckets/{name}/controller/doFlush', 'flush'],
    ['*', '/any', 'any'],
    ['GET', '/guarded', 'guarded', { when: (r) => r.headers.upgrade !== undefined }],
    ['GET', '/', 'root'],
    ['GET', '/t/{a}/{b}', 'two'],
  ]);
  const match = (method, target, headers = {}) => {
    const m = table.match({ method, target, headers });
    return m.route ? { handler: m.route.handler, params: m.params } : m;
  };

  test('a route takes its method and path; named segments come decoded', () => {
    const cases = [
      ['GET', '/pools/default', { handler: 'pool', params: {} }],
      ['GET', '/pools/default?x=%zz', { handler: 'pool', params: {} }],
      ['GET', '/pools/default/buckets/tundra', { handler: 'get', params: { name: 'tundra' } }],
      ['POST', '/pools/default/buckets/my%20bucket', { handler: 'update', params: { name: 'my bucket' } }],
      ['DELETE', '/pools/default/buckets/a%2Fb', { handler: 'drop', params: { name: 'a/b' } }],
      ['GET', '/pools/default/buckets/..', { handler: 'get', params: { name: '..' } }],
      ['POST', '/pools/default/buckets/x/controller/doFlush', { handler: 'flush', params: { name: 'x' } }],
      ['PATCH', '/any', { handler: 'any', params: {} }],
      ['GET', '/', { handler: 'root', params: {} }],
      ['GET', '/guarded', { handler: 'guarded', params: {} }, { upgrade: 'websocket' }],
      ['GET', '/t/pools/x', { handler: 'two', params: { a: 'pools', b: 'x' } }],
      ['GET', '/t/%2F/%3F', { handler: 'two', params: { a: '/', b: '?' } }],
    ];
    for (const [method, target, expected, headers] of cases) assert.deepEqual(match(method, target, headers), expected, `${method} ${target}`);
  });

  test('what no route takes: 404, 405 with the methods the path has, 400 for a bad escape or target', () => {
    const cases = [
      ['GET', '/pools', 404],
      ['GET', '/pools/default/', 404],
      ['GET', '/pools/default/buckets/', 404],
      ['GET', '/pools/default/buckets//controller/doFlush', 404],
      ['GET', '/pools/default/buckets/x/y', 404],
      ['GET', '/Pools/default', 404],
      ['GET', '/guarded', 404],
      ['GET', '/nowhere/at/all/x', 404],
      // a bad escape where no route's literals match is a path no one serves
      ['GET', '/po%zzols/default', 404],
      ['PUT', '/pools/default/buckets/x', 405, ['DELETE', 'GET', 'POST']],
      ['GET', '/pools/default/buckets/x/controller/doFlush', 405, ['POST']],
      ['POST', '/pools/default', 405, ['GET']],
      ['GET', '/pools/default/buckets/%zz', 400],
      ['GET', '/pools/default/buckets/%C3', 400],
      ['GET', '/pools/default/buckets/a%', 400],
      ['GET', '*', 400],
      ['GET', 'http://host/pools/default', 400],
    ];
    for (const [method, target, status, allow] of cases) {
      const m = match(method, target);
      assert.equal(m.status, status, `${method} ${target}: ${JSON.stringify(m)}`);
      assert.deepEqual(m.allow, allow, `${method} ${target}`);
    }
  });

  test('patterns are checked when routes are added', () => {
    for (const pattern of ['pools', '/a/{b', '/a/{b}{c}', '/{x}/{x}', '/a/{1b}']) {
      assert.throws(() => new RouteTable('x').add('GET', pattern, () => {}), /route|segment/, pattern);
    }
  });
});

describe('over the wire', () => {
  const cluster = useTestCluster(['--nodes', '1', '--no-fixtures']);
  const d = cluster.description;
  const ask = async (key, method, path, headers = {}) => {
    const r = await exchange(d.nodes[0].ports[key], { method, path, headers: { authorization: basic(d.username, d.password), ...headers } });
    return { status: r.status, headers: r.headers, body: r.body };
  };

  test('hostile targets are answered with 400, 404 or 405 and the node keeps serving', async () => {
    const cases = [
      ['mgmt', 'GET', '/pools/default/buckets/%zz', 400],
      ['mgmt', 'GET', '/pools/default/buckets/%C3%28', 400],
      ['mgmt', 'GET', '/pools/default/buckets/%', 400],
      ['mgmt', 'GET', '/pools/default/buckets/..', 404],
      ['mgmt', 'GET', '/pools/default/buckets/%2e%2e', 404],
      ['mgmt', 'GET', '/pools/default/buckets/default/../tundra', 404],
      ['mgmt', 'GET', '/pools/default/buckets/%00', 404],
      ['mgmt', 'GET', `/pools/default/buckets/${'%41'.repeat(10000)}`, 404],
      ['mgmt', 'GET', '//pools/default', 404],
      ['mgmt', 'GET', '/pools/default/buckets/default?bucket_uuid=%zz', 400],
      ['mgmt', 'PUT', '/pools/default/buckets', 405, 'GET, POST'],
      ['mgmt', 'PATCH', '/pools/default/buckets/default', 405, 'DELETE, GET, POST'],
      ['mgmt', 'GET', '/nowhere', 404],
      ['search', 'GET', '/api/index/x/query', 405, 'POST'],
      ['search', 'POST', '/api/index/%zz/query', 400],
      ['views', 'DELETE', '/default/_design/d/_view/v', 405, 'GET, POST'],
      ['views', 'GET', '/default/_design/d/_view/v?limit=%zz', 400],
      ['query', 'POST', '/admin/ping', 405, 'GET'],
    ];
    const keys = { mgmt: 'mgmt', search: 'fts', views: 'tapi', query: 'qryx' };
    for (const [service, method, path, status, allow] of cases) {
      const r = await ask(keys[service], method, path);
      assert.equal(r.status, status, `${service} ${method} ${path.slice(0, 60)}: ${r.body}`);
      assert.equal(r.headers.allow, allow, `${service} ${method} ${path.slice(0, 60)}`);
    }
    assert.equal((await ask('mgmt', 'GET', '/pools/default/buckets/default')).status, 200);
    assert.equal((await ask('mgmt', 'GET', '/')).status, 200);
  });
});
