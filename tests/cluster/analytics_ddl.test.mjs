// The analytics service's dataverse, dataset and index statements over the model, the Metadata
// selections answered from it and the pending-mutation statistics, as a client sends them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';

const { d, control } = useCluster({ nodes: 1, buckets: ['default', 'tundra'] });

async function statement(text, { auth } = {}) {
  const r = await exchange(d.nodes[0].ports.tzan, {
    method: 'POST',
    path: '/analytics/service',
    headers: { authorization: auth ?? basic(d.username, d.password), 'content-type': 'application/json' },
    body: JSON.stringify({ statement: text }),
  });
  return { status: r.status, json: JSON.parse(r.body) };
}

async function remaining() {
  const r = await exchange(d.nodes[0].ports.tzan, {
    method: 'GET',
    path: '/analytics/node/agg/stats/remaining',
    headers: { authorization: basic(d.username, d.password) },
    body: null,
  });
  return { status: r.status, json: JSON.parse(r.body) };
}

const LIST_DATASETS =
  'SELECT d.* FROM Metadata.`Dataset` d WHERE d.DataverseName <> "Metadata" AND d.DatasetType = "INTERNAL"';
const LIST_INDEXES = 'SELECT d.* FROM Metadata.`Index` d WHERE d.DataverseName <> "Metadata"';

describe('statements over the model', () => {
  test('a dataverse, its dataset and an index from create to drop, with the codes of each refusal', async () => {
    // [statement, HTTP status, code of the one error (none: success)]
    const steps = [
      ['CREATE DATAVERSE `tw`.`sales` ', 200],
      ['CREATE DATAVERSE `tw`.`sales` ', 400, 24039],
      ['CREATE DATAVERSE `tw`.`sales` IF NOT EXISTS', 200],
      ['CREATE DATASET  `nowhere`.`orders` ON `default` ', 400, 24034],
      ['CREATE DATASET  `tw`.`sales`.`orders` ON `missing` ', 400, 24086],
      ['CREATE DATASET  `tw`.`sales`.`orders` ON `default` WHERE `kind` = "order"', 200],
      ['CREATE DATASET  `tw`.`sales`.`orders` ON `default` ', 400, 24040],
      ['CREATE DATASET IF NOT EXISTS `tw`.`sales`.`orders` ON `default` ', 200],
      ['CREATE INDEX `by_city`  ON `tw`.`sales`.`orders` (`address`.`city`:string,`total`:double)', 200],
      ['CREATE INDEX `by_city`  ON `tw`.`sales`.`orders` (`total`:double)', 400, 24048],
      ['CREATE INDEX `by_city` IF NOT EXISTS ON `tw`.`sales`.`orders` (`total`:double)', 200],
      ['CREATE INDEX `other`  ON `tw`.`sales`.`nothing` (`total`:double)', 400, 24025],
      ['CREATE INDEX `other`  ON `tw`.`sales`.`orders` (`total`:text)', 400, 24000],
      ['DROP INDEX `tw`.`sales`.`orders`.`by_city` ', 200],
      ['DROP INDEX `tw`.`sales`.`orders`.`by_city` ', 400, 24047],
      ['DROP INDEX `tw`.`sales`.`orders`.`by_city` IF EXISTS', 200],
      ['DROP DATASET `tw`.`sales`.`orders` ', 200],
      ['DROP DATASET `tw`.`sales`.`orders` ', 400, 24025],
      ['DROP DATASET `tw`.`sales`.`orders` IF EXISTS', 200],
      ['DROP DATAVERSE `tw`.`sales` ', 200],
      ['DROP DATAVERSE `tw`.`sales` ', 400, 24034],
      ['DROP DATAVERSE `tw`.`sales` IF EXISTS', 200],
    ];
    for (const [text, status, code] of steps) {
      const r = await statement(text);
      assert.equal(r.status, status, text);
      if (code === undefined) {
        assert.equal(r.json.status, 'success', text);
      } else {
        assert.equal(r.json.status, 'fatal', text);
        assert.equal(r.json.errors.length, 1, text);
        assert.equal(r.json.errors[0].code, code, text);
        assert.equal(typeof r.json.errors[0].msg, 'string');
      }
    }
  });

  test('the Metadata selections list datasets and indexes, primary ones included; dropping a dataverse drops them', async () => {
    await statement('CREATE DATAVERSE `a`.`b` ');
    await statement('CREATE DATASET  `a`.`b`.`x/y` ON `tundra` ');
    await statement('CREATE DATASET  `Default`.`baits` ON `default` WHERE `type` = "bait"');
    await statement('CREATE INDEX `i`  ON `a`.`b`.`x/y` (`n`:int64)');
    const datasets = await statement(LIST_DATASETS);
    assert.equal(datasets.status, 200);
    assert.deepEqual(
      datasets.json.results.map((r) => [r.DataverseName, r.DatasetName, r.LinkName, r.BucketName, r.DatasetType]),
      [['a/b', 'x/y', 'Local', 'tundra', 'INTERNAL'], ['Default', 'baits', 'Local', 'default', 'INTERNAL']],
    );
    const indexes = await statement(LIST_INDEXES);
    assert.deepEqual(
      indexes.json.results.map((r) => [r.DataverseName, r.DatasetName, r.IndexName, r.IsPrimary, r.SearchKeyType]),
      [['a/b', 'x/y', 'x/y', true, []], ['Default', 'baits', 'baits', true, []], ['a/b', 'x/y', 'i', false, ['int64']]],
    );
    assert.equal((await statement('DROP DATAVERSE `a`.`b` ')).status, 200);
    assert.deepEqual((await statement(LIST_DATASETS)).json.results.map((r) => r.DatasetName), ['baits']);
    assert.deepEqual((await statement(LIST_INDEXES)).json.results.map((r) => r.IndexName), ['baits']);
  });

  test('reset forgets the model', async () => {
    await statement('CREATE DATAVERSE `gone` ');
    await control('reset');
    assert.equal((await statement('DROP DATAVERSE `gone` ')).json.errors[0].code, 24034);
  });

  test('credentials are checked; statements of other shapes are left to other routes', async () => {
    const r = await statement('CREATE DATAVERSE `x` ', { auth: basic(d.username, 'wrong') });
    assert.equal(r.status, 401);
    assert.equal(r.json.status, 'fatal');
    // the analytics service's own statement route answers them: not understood
    for (const other of ['SELECT 1', 'CREATE DATAVERSE x']) {
      const answer = await statement(other);
      assert.equal(answer.status, 400, other);
      assert.equal(answer.json.errors[0].code, 24000, other);
    }
  });
});

describe('pending mutations', () => {
  test('each dataset counts the live documents of its bucket, under its dataverse', async () => {
    assert.deepEqual((await remaining()).json, {});
    await statement('CREATE DATAVERSE `tw`.`sales` ');
    await statement('CREATE DATASET  `tw`.`sales`.`orders` ON `default` ');
    await statement('CREATE DATASET  `Default`.`trips` ON `tundra` ');
    await control('setDocuments', {
      documents: [{ key: 'a', value: '{}' }, { key: 'b', value: '{}' }, { key: 'c', value: '{}', deleted: true }],
    });
    const r = await remaining();
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, { 'tw/sales': { orders: 2 }, Default: { trips: 0 } });
  });
});
