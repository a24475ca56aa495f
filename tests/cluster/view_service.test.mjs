// The views service: scripted design documents, the query-string options, keys
// in the body, and the 400 and 404 replies.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { control } from './kv_test_client.mjs';
import { exchange } from './http_test_client.mjs';

const { d } = useCluster({ nodes: 1 });
beforeEach(async () => {
  await control(d, 'setViewDesignDocument', {
    bucket: 'default',
    name: 'dev_baits',
    views: {
      by_name: {
        rows: [
          { id: 'a', key: 'ale', value: 1 },
          { id: 'b', key: 'bock', value: 2 },
          { id: 'c', key: 'cider', value: 3 },
        ],
      },
    },
  });
});

const view = async (path, body = '{}', method = 'POST') => {
  const r = await exchange(d.nodes[0].ports.tapi, { method, path, headers: { 'content-type': 'application/json' }, body });
  return { status: r.status, json: JSON.parse(r.body) };
};

describe('view queries', () => {
  test('rows with the total, limited, skipped and reversed', async () => {
    const all = await view('/default/_design/dev_baits/_view/by_name?');
    assert.equal(all.status, 200);
    assert.equal(all.json.total_rows, 3);
    assert.deepEqual(all.json.rows.map((r) => r.id), ['a', 'b', 'c']);
    const some = await view('/default/_design/dev_baits/_view/by_name?skip=1&limit=1&descending=true');
    assert.deepEqual(some.json.rows.map((r) => r.id), ['b']);
  });

  test('a key in the query string and keys in the body select rows', async () => {
    const byKey = await view(`/default/_design/dev_baits/_view/by_name?key=${encodeURIComponent('"bock"')}`);
    assert.deepEqual(byKey.json.rows.map((r) => r.id), ['b']);
    const byKeys = await view('/default/_design/dev_baits/_view/by_name?', JSON.stringify({ keys: ['cider', 'ale'] }));
    assert.deepEqual(byKeys.json.rows.map((r) => r.id), ['a', 'c']);
  });

  test('debug=true adds the debug information', async () => {
    const r = await view('/default/_design/dev_baits/_view/by_name?debug=true', '{}', 'GET');
    assert.equal(r.json.debug_info.query, '/default/_design/dev_baits/_view/by_name?debug=true');
  });
});

describe('view errors', () => {
  const cases = [
    ['an unknown bucket', '/nobucket/_design/dev_baits/_view/by_name?', 404, 'not_found'],
    ['an unknown design document', '/default/_design/baits/_view/by_name?', 404, 'not_found'],
    ['an unknown view', '/default/_design/dev_baits/_view/other?', 404, 'not_found'],
    ['a limit that is no number', '/default/_design/dev_baits/_view/by_name?limit=x', 400, 'query_parse_error'],
    ['a key that is no JSON', '/default/_design/dev_baits/_view/by_name?key=%7B', 400, 'query_parse_error'],
    ['an unknown stale value', '/default/_design/dev_baits/_view/by_name?stale=maybe', 400, 'query_parse_error'],
  ];
  for (const [name, path, status, error] of cases) {
    test(name, async () => {
      const r = await view(path);
      assert.equal(r.status, status);
      assert.equal(r.json.error, error);
      assert.equal(typeof r.json.reason, 'string');
    });
  }

  test('keys that are no array', async () => {
    const r = await view('/default/_design/dev_baits/_view/by_name?', JSON.stringify({ keys: 'ale' }));
    assert.equal(r.status, 400);
  });
});
