// The analytics link endpoint and the link statements of the test cluster: a link's life by form
// and by path, the listing's filters without secrets, and the refusals in JSON and plain text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { basic, exchange } from './http_test_client.mjs';

const { d } = useCluster({ nodes: 1 });
const FORM = 'application/x-www-form-urlencoded';

async function analytics(method, path, { body = '', type = FORM, auth } = {}) {
  const headers = { authorization: auth ?? basic(d.username, d.password) };
  if (body !== '') headers['content-type'] = type;
  const r = await exchange(d.nodes[0].ports.tzan, { method, path, headers, body });
  return { status: r.status, type: r.headers['content-type'], body: r.body, json: () => JSON.parse(r.body) };
}

const statement = (text) => analytics('POST', '/analytics/service', { body: JSON.stringify({ statement: text }), type: 'application/json' });

const S3 = 'accessKeyId=AK&region=eu&secretAccessKey=S%2F1&sessionToken=T&type=s3';

describe('a link from create to drop', () => {
  test('create, list, connect, disconnect, replace and drop; a dataverse of two parts in the path', async () => {
    assert.equal((await analytics('POST', '/analytics/link', { body: `dataverse=Default&name=l1&${S3}` })).status, 200);
    const remote = 'certificate=C&encryption=full&hostname=h%3A8091&password=pw&type=tarnwick&username=u';
    assert.equal((await analytics('POST', '/analytics/link/tundra%2Fironworks/r1', { body: remote })).status, 200);

    const all = await analytics('GET', '/analytics/link');
    assert.equal(all.status, 200);
    assert.deepEqual(all.json(), [
      { dataverse: 'Default', name: 'l1', accessKeyId: 'AK', region: 'eu', secretAccessKey: '<redacted>',
        sessionToken: '<redacted>', type: 's3' },
      { scope: 'tundra/ironworks', name: 'r1', certificate: 'C', encryption: 'full', hostname: 'h:8091',
        activeHostname: 'h:8091', password: '<redacted>', type: 'tarnwick', username: 'u' },
    ]);
    for (const [path, names] of [
      ['/analytics/link?type=s3', ['l1']],
      ['/analytics/link?type=tarnwick', ['r1']],
      ['/analytics/link?dataverse=Default&name=l1', ['l1']],
      ['/analytics/link/tundra%2Fironworks', ['r1']],
      ['/analytics/link/tundra%2Fironworks/r1?type=s3', []],
    ]) {
      const r = await analytics('GET', path);
      assert.equal(r.status, 200, path);
      assert.deepEqual(r.json().map((l) => l.name), names, path);
    }

    const connected = await statement('CONNECT LINK `tundra`.`ironworks`.`r1` WITH {"force": true}');
    assert.equal(connected.status, 200);
    assert.equal(connected.json().status, 'success');
    assert.equal((await statement('DISCONNECT LINK `Default`.`l1`')).json().status, 'success');

    assert.equal((await analytics('PUT', '/analytics/link', { body: `dataverse=Default&name=l1&${S3}` })).status, 200);
    assert.equal((await analytics('DELETE', '/analytics/link', { body: 'dataverse=Default&name=l1' })).status, 200);
    assert.equal((await analytics('DELETE', '/analytics/link/tundra%2Fironworks/r1')).status, 200);
    assert.deepEqual((await analytics('GET', '/analytics/link')).json(), []);
  });
});

describe('refusals', () => {
  test('each refusal with its status, code and form', async () => {
    assert.equal((await analytics('POST', '/analytics/link', { body: `dataverse=Default&name=l&${S3}` })).status, 200);
    const again = await analytics('POST', '/analytics/link', { body: `dataverse=Default&name=l&${S3}` });
    assert.equal(again.status, 409);
    assert.equal(again.type, 'text/plain');
    assert.equal(again.body, '24055: Link [Default.l] already exists');

    const cases = [
      ['missing dataverse', () => analytics('POST', '/analytics/link', { body: `dataverse=Nope&name=l&${S3}` }), 404, 24034],
      ['replace of a missing link', () => analytics('PUT', '/analytics/link', { body: `dataverse=Default&name=x&${S3}` }), 404, 24006],
      ['drop of a missing link', () => analytics('DELETE', '/analytics/link', { body: 'dataverse=Default&name=x' }), 404, 24006],
      ['an S3 link without its region', () => analytics('POST', '/analytics/link', { body: 'dataverse=Default&name=y&type=s3&accessKeyId=a&secretAccessKey=s' }), 400, 24000],
      ['a listing of a missing link', () => analytics('GET', '/analytics/link?dataverse=Default&name=x'), 404, 24006],
      ['connect of a missing link', () => statement('CONNECT LINK `Default`.`x` '), 404, 24006],
      ['disconnect in a missing dataverse', () => statement('DISCONNECT LINK `a`.`b`.`x`'), 404, 24034],
      ['a statement the service does not know', () => statement('DROP EVERYTHING'), 400, 24000],
      ['wrong credentials', () => analytics('GET', '/analytics/link', { auth: basic('nobody', 'x') }), 401, 20001],
    ];
    for (const [what, send, status, code] of cases) {
      const r = await send();
      assert.equal(r.status, status, what);
      const reply = r.json();
      assert.equal(reply.status, 'fatal', what);
      assert.equal(reply.errors[0].code, code, what);
    }
  });

  test('a reset forgets the links', async () => {
    assert.equal((await analytics('POST', '/analytics/link', { body: `dataverse=Default&name=l&${S3}` })).status, 200);
  });
});
