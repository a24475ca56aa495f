// The eventing service's functions and status: a function's life from store to drop in its
// scope, the refusals as error bodies by name, masked secrets, and credentials.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';

const { d } = useCluster({ nodes: 2 });

async function eventing(method, path, { body, auth } = {}) {
  const headers = { authorization: auth ?? basic(d.username, d.password) };
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  if (text !== '') headers['content-type'] = 'application/json';
  const r = await exchange(d.nodes[0].ports.eventingAdminPort, { method, path, headers, body: text });
  return { status: r.status, body: r.body, json: () => JSON.parse(r.body) };
}

function definition(name, overrides = {}) {
  return {
    appname: name,
    appcode: 'function OnUpdate(doc, meta) { log(meta.id); }',
    depcfg: {
      source_bucket: 'default',
      source_scope: 'ironworks',
      source_collection: 'hovels',
      metadata_bucket: 'default',
      curl: [{ value: 'api', hostname: 'https://h', allow_cookies: false, validate_ssl_certificate: true,
        auth_type: 'bearer', bearer_key: 'k3y' }],
      ...(overrides.depcfg ?? {}),
    },
    settings: { deployment_status: false, processing_status: false, ...(overrides.settings ?? {}) },
    ...(overrides.top ?? {}),
  };
}

const errorName = async (reply) => {
  const r = await reply;
  return [r.status, r.status === 200 ? null : r.json().name];
};

describe('a function from store to drop', () => {
  test('stored in its scope, deployed, paused, resumed, undeployed and dropped, with the status following', async () => {
    const scoped = '?bucket=default&scope=ironworks';
    assert.equal((await eventing('POST', `/api/v1/functions/f1${scoped}`, { body: definition('f1') })).status, 200);
    assert.equal((await eventing('POST', '/api/v1/functions/f1', { body: definition('f1') })).status, 200);

    const listed = (await eventing('GET', '/api/v1/functions')).json();
    assert.deepEqual(listed.map((f) => f.function_scope), [
      { bucket: 'default', scope: 'ironworks' },
      { bucket: '*', scope: '*' },
    ]);
    assert.equal(listed[0].depcfg.curl[0].bearer_key, '*****', 'secrets never come back');
    assert.equal(typeof listed[0].version, 'string');

    assert.equal((await eventing('POST', `/api/v1/functions/f1/deploy${scoped}`)).status, 200);
    assert.deepEqual(await errorName(eventing('POST', `/api/v1/functions/f1/deploy${scoped}`)), [406, 'ERR_APP_ALREADY_DEPLOYED']);
    assert.deepEqual(await errorName(eventing('DELETE', `/api/v1/functions/f1${scoped}`)), [406, 'ERR_APP_NOT_UNDEPLOYED']);
    assert.deepEqual(await errorName(eventing('POST', `/api/v1/functions/f1${scoped}`, { body: definition('f1') })),
      [406, 'ERR_APP_NOT_UNDEPLOYED']);
    assert.equal((await eventing('POST', `/api/v1/functions/f1/pause${scoped}`)).status, 200);
    const again = await eventing('POST', `/api/v1/functions/f1/pause${scoped}`);
    assert.equal(again.json().name, 'ERR_APP_NOT_DEPLOYED');
    assert.match(again.json().runtime_info.info, /already in paused state/);

    let status = (await eventing('GET', '/api/v1/status')).json();
    assert.equal(status.num_eventing_nodes, 2);
    assert.deepEqual(status.apps.map((a) => [a.name, a.composite_status, a.num_deployed_nodes, a.processing_status]),
      [['f1', 'paused', 2, false], ['f1', 'undeployed', 0, false]]);

    assert.equal((await eventing('POST', `/api/v1/functions/f1/resume${scoped}`)).status, 200);
    assert.equal((await eventing('POST', `/api/v1/functions/f1/undeploy${scoped}`)).status, 200);
    assert.deepEqual(await errorName(eventing('POST', `/api/v1/functions/f1/undeploy${scoped}`)), [406, 'ERR_APP_NOT_DEPLOYED']);
    assert.deepEqual(await errorName(eventing('POST', `/api/v1/functions/f1/pause${scoped}`)), [406, 'ERR_APP_NOT_DEPLOYED']);
    assert.equal((await eventing('DELETE', `/api/v1/functions/f1${scoped}`)).status, 200);
    assert.deepEqual(await errorName(eventing('GET', `/api/v1/functions/f1${scoped}`)), [404, 'ERR_APP_NOT_FOUND_TS']);
    assert.equal((await eventing('GET', '/api/v1/functions/f1')).json().appname, 'f1', 'the other scope keeps its own');
    status = (await eventing('GET', '/api/v1/status')).json();
    assert.equal(status.apps.length, 1);
  });
});

describe('refusals', () => {
  test('each faulty definition is refused by its name, and nothing is stored', async () => {
    const cases = [
      ['not JSON', 'f', '{', 'ERR_INVALID_CONFIG'],
      ['another appname', 'f', definition('g'), 'ERR_INVALID_CONFIG'],
      ['code that does not compile', 'f', definition('f', { top: { appcode: 'function OnUpdate( {' } }), 'ERR_HANDLER_COMPILATION'],
      ['a missing bucket', 'f', definition('f', { depcfg: { source_bucket: 'nope' } }), 'ERR_BUCKET_MISSING'],
      ['a missing collection', 'f', definition('f', { depcfg: { source_collection: 'nope' } }), 'ERR_COLLECTION_MISSING'],
      ['the same keyspaces', 'f', definition('f', { depcfg: { source_scope: undefined, source_collection: undefined } }),
        'ERR_SRC_MB_SAME'],
      ['a basic binding without a password', 'f',
        definition('f', { depcfg: { curl: [{ value: 'a', hostname: 'h', auth_type: 'basic', username: 'u' }] } }),
        'ERR_INVALID_CONFIG'],
      ['a bucket binding with access "w"', 'f',
        definition('f', { depcfg: { buckets: [{ alias: 'b', bucket_name: 'default', access: 'w' }] } }), 'ERR_INVALID_CONFIG'],
    ];
    for (const [what, name, body, expected] of cases) {
      const r = await eventing('POST', `/api/v1/functions/${name}`, { body });
      assert.notEqual(r.status, 200, what);
      const error = r.json();
      assert.equal(error.name, expected, what);
      assert.equal(typeof error.code, 'number', what);
      assert.equal(typeof error.description, 'string', what);
    }
    assert.deepEqual((await eventing('GET', '/api/v1/functions')).json(), []);
  });

  test('every route needs credentials', async () => {
    for (const [method, path] of [['GET', '/api/v1/functions'], ['GET', '/api/v1/status'], ['POST', '/api/v1/functions/f/deploy']]) {
      assert.equal((await eventing(method, path, { auth: basic(d.username, 'wrong') })).status, 401, path);
    }
  });
});
