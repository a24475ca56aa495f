// The management service's access control: a group's and a user's life, the
// user's credentials on the other services, a password change, the refusals
// with their "errors", and what a reset brings back.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useCluster } from './use_cluster.mjs';
import { KvClient } from './kv_test_client.mjs';
import { basic, exchange } from './http_test_client.mjs';

const { d, control } = useCluster({ nodes: 2, buckets: ['default', 'tundra'] });
const FORM = 'application/x-www-form-urlencoded';

// One request to a node's management port; a body goes as a form unless headers say otherwise.
async function mgmt(method, path, { body = '', headers = {}, node = 0, user = d.username, password = d.password } = {}) {
  const all = { authorization: basic(user, password), ...headers };
  if (body !== '' && all['content-type'] === undefined) all['content-type'] = FORM;
  if (all.authorization === null) delete all.authorization;
  const r = await exchange(d.nodes[node].ports.mgmt, { method, path, headers: all, body });
  return { status: r.status, headers: r.headers, body: r.body, json: () => JSON.parse(r.body) };
}

// The status of a SASL PLAIN authentication on a key-value port.
async function kvAuthentication(user, password) {
  const c = await KvClient.connect({ port: d.nodes[1].ports.kv });
  try {
    await c.hello('agent', [0x07]);
    return (await c.authenticate('PLAIN', user, password)).status;
  } finally {
    c.close();
  }
}

describe('a group and a user from upsert to drop', () => {
  test('upsert, get, list, the user authenticating everywhere, a password change, drop', async () => {
    const group = await mgmt('PUT', '/settings/rbac/groups/ops', {
      body: 'description=on+call&ldap_group_ref=cn%3Dops&roles=hold_admin%5Btundra%5D%2Clookout',
    });
    assert.equal(group.status, 200, group.body);
    assert.deepEqual((await mgmt('GET', '/settings/rbac/groups/ops', { node: 1 })).json(), {
      id: 'ops',
      description: 'on call',
      roles: [{ role: 'hold_admin', bucket_name: 'tundra' }, { role: 'lookout' }],
      ldap_group_ref: 'cn=ops',
    });

    // the scope and collection names are escaped path segments inside the form value
    const user = await mgmt('PUT', '/settings/rbac/users/local/jane%20doe', {
      body: 'name=Jane+Doe+%26+Co&password=first+pass&groups=ops&roles=lookout%2Cdoc_reader%5Btundra%3Ain%2520v%3Ahovels%5D',
    });
    assert.equal(user.status, 200, user.body);
    const got = (await mgmt('GET', '/settings/rbac/users/local/jane%20doe')).json();
    assert.match(got.password_change_date, /^\d{4}-\d\d-\d\dT/);
    delete got.password_change_date;
    assert.deepEqual(got, {
      id: 'jane doe',
      domain: 'local',
      name: 'Jane Doe & Co',
      roles: [
        { role: 'lookout', origins: [{ type: 'user' }, { type: 'group', name: 'ops' }] },
        { role: 'doc_reader', bucket_name: 'tundra', scope_name: 'in v', collection_name: 'hovels', origins: [{ type: 'user' }] },
        { role: 'hold_admin', bucket_name: 'tundra', origins: [{ type: 'group', name: 'ops' }] },
      ],
      groups: ['ops'],
      external_groups: [],
    });
    assert.deepEqual((await mgmt('GET', '/settings/rbac/users/local')).json().map((u) => u.id), ['jane doe']);
    assert.deepEqual((await mgmt('GET', '/settings/rbac/users/external')).json(), []);
    assert.deepEqual((await mgmt('GET', '/settings/rbac/groups')).json().map((g) => g.id), ['ops']);

    assert.equal(await kvAuthentication('jane doe', 'first pass'), 0, 'a local user is a credential of every service');
    const changed = await mgmt('POST', '/controller/changePassword', {
      body: 'password=second%0apass', user: 'jane doe', password: 'first pass',
    });
    assert.equal(changed.status, 200, changed.body);
    assert.equal((await mgmt('GET', '/settings/rbac/roles', { user: 'jane doe', password: 'first pass' })).status, 401);
    assert.equal((await mgmt('GET', '/settings/rbac/roles', { user: 'jane doe', password: 'second\npass' })).status, 200);
    assert.notEqual(await kvAuthentication('jane doe', 'first pass'), 0);
    assert.equal(await kvAuthentication('jane doe', 'second\npass'), 0);

    // a user upsert replaces the whole user but keeps its password when it sends none
    assert.equal((await mgmt('PUT', '/settings/rbac/users/local/jane%20doe', { body: 'groups=ops' })).status, 200);
    const replaced = (await mgmt('GET', '/settings/rbac/users/local/jane%20doe')).json();
    assert.equal(replaced.name, '');
    assert.deepEqual(replaced.roles.map((r) => r.role), ['hold_admin', 'lookout']);
    assert.equal(await kvAuthentication('jane doe', 'second\npass'), 0);

    assert.equal((await mgmt('DELETE', '/settings/rbac/groups/ops')).status, 200);
    const without = (await mgmt('GET', '/settings/rbac/users/local/jane%20doe')).json();
    assert.deepEqual([without.groups, without.roles], [[], []], 'a dropped group leaves its members with its roles');
    assert.equal((await mgmt('DELETE', '/settings/rbac/users/local/jane%20doe')).status, 200);
    assert.equal((await mgmt('GET', '/settings/rbac/users/local/jane%20doe')).status, 404);
    assert.notEqual(await kvAuthentication('jane doe', 'second\npass'), 0, 'a dropped user no longer authenticates');
  });

  test('an external user has no password and no change date', async () => {
    assert.equal((await mgmt('PUT', '/settings/rbac/users/external/ldap-one', { body: 'roles=admin' })).status, 200);
    const got = (await mgmt('GET', '/settings/rbac/users/external/ldap-one')).json();
    assert.equal(got.domain, 'external');
    assert.equal(got.password_change_date, undefined);
    assert.deepEqual(got.roles, [{ role: 'admin', origins: [{ type: 'user' }] }]);
    assert.equal((await mgmt('GET', '/settings/rbac/users/local/ldap-one')).status, 404, 'domains keep their own users');
  });

  test('the roles listed with their names, descriptions and parameters', async () => {
    const roles = (await mgmt('GET', '/settings/rbac/roles')).json();
    const byRole = Object.fromEntries(roles.map((r) => [r.role, r]));
    assert.deepEqual(Object.keys(byRole.admin).sort(), ['desc', 'name', 'role']);
    assert.equal(byRole.hold_admin.bucket_name, '*');
    assert.equal(byRole.hold_admin.scope_name, undefined);
    assert.deepEqual([byRole.doc_reader.bucket_name, byRole.doc_reader.scope_name, byRole.doc_reader.collection_name],
      ['*', '*', '*']);
    for (const r of roles) assert.ok(r.name !== '' && r.desc !== '', r.role);
  });
});

describe('refusals', () => {
  test('400 with every faulty field, 401, 404 and 405', async () => {
    await mgmt('PUT', '/settings/rbac/groups/dev', { body: 'roles=admin' });
    const cases = [
      ['PUT', '/settings/rbac/users/local/new', '', 400, { password: 'Password must be specified for a new user' }],
      ['PUT', '/settings/rbac/users/local/new', 'password=short', 400,
        { password: 'The password must be at least 6 characters long.' }],
      ['PUT', '/settings/rbac/users/external/ext', 'password=longenough', 400,
        { password: 'Password is not allowed for external users' }],
      ['PUT', '/settings/rbac/users/local/new', 'password=longenough&groups=dev%2Cnone%2Cgone', 400,
        { groups: 'Groups do not exist: gone, none' }],
      ['PUT', '/settings/rbac/users/local/new', 'password=longenough&roles=admin%5Btundra%5D%2Chold_admin%2Chold_admin%5Bnowhere%5D%2Cnope%2Cdoc_reader%5Btundra%3Aa%3Ab%3Ac%5D', 400,
        { roles: 'Roles unknown, malformed or narrowed by names they do not take: [admin[tundra],hold_admin,hold_admin[nowhere],nope,doc_reader[tundra:a:b:c]]' }],
      ['PUT', '/settings/rbac/users/local/new', 'password=longenough&color=red', 400, { color: 'Unsupported key' }],
      ['PUT', '/settings/rbac/users/local/Quartermaster', 'password=longenough', 400,
        { _: 'The name of a built-in user cannot be used' }],
      ['PUT', '/settings/rbac/users/local/a%3Bb', 'password=longenough', 400,
        { _: 'User name must not contain separators or control characters' }],
      ['PUT', '/settings/rbac/groups/g', 'roles=doc_reader%5B%25zz%5D', 400,
        { roles: 'Roles unknown, malformed or narrowed by names they do not take: [doc_reader[%zz]]' }],
      ['PUT', '/settings/rbac/groups/g', 'name=g', 400, { name: 'Unsupported key' }],
      ['POST', '/controller/changePassword', 'password=12345', 400,
        { password: 'The password must be at least 6 characters long.' }],
      ['POST', '/controller/changePassword', '', 400, { password: 'The value must be supplied' }],
    ];
    for (const [method, path, body, status, errors] of cases) {
      const r = await mgmt(method, path, { body });
      assert.equal(r.status, status, `${method} ${path} ${body}: ${r.body}`);
      assert.deepEqual(r.json(), { errors }, `${method} ${path} ${body}`);
    }
    const json = await mgmt('PUT', '/settings/rbac/groups/g', { body: '{"roles":"admin"}', headers: { 'content-type': 'application/json' } });
    assert.equal(json.status, 400);
    assert.match(json.json().errors._, /content type/);
    assert.equal((await mgmt('GET', '/settings/rbac/groups/g')).status, 404, 'nothing of a refused upsert is kept');
    assert.equal((await mgmt('GET', '/settings/rbac/users/local/new')).status, 404);

    for (const [method, path, status] of [
      ['GET', '/settings/rbac/users/local/nobody', 404],
      ['DELETE', '/settings/rbac/users/external/nobody', 404],
      ['GET', '/settings/rbac/groups/none', 404],
      ['DELETE', '/settings/rbac/groups/none', 404],
      ['GET', '/settings/rbac/users/admin', 404],
      ['PUT', '/settings/rbac/users/unknown/x', 404],
      ['PATCH', '/settings/rbac/groups/dev', 405],
      ['GET', '/settings/rbac/users/local/%zz', 400],
    ]) {
      assert.equal((await mgmt(method, path)).status, status, `${method} ${path}`);
    }
    assert.equal((await mgmt('GET', '/settings/rbac/roles', { password: 'wrong' })).status, 401);
    assert.equal((await mgmt('POST', '/controller/changePassword', { body: 'password=whatever1', password: 'wrong' })).status, 401);
  });
});

describe('reset', () => {
  test('forgets users and groups and brings back the credentials of the start', async () => {
    assert.equal((await mgmt('PUT', '/settings/rbac/users/local/temp', { body: 'password=temporary' })).status, 200);
    assert.equal((await mgmt('PUT', '/settings/rbac/groups/temp', { body: '' })).status, 200);
    assert.equal((await mgmt('POST', '/controller/changePassword', { body: 'password=changed-admin' })).status, 200);
    assert.equal((await mgmt('GET', '/settings/rbac/groups')).status, 401, 'the old password is refused at once');
    assert.equal(await kvAuthentication(d.username, 'changed-admin'), 0);
    await control('reset');
    assert.equal(await kvAuthentication(d.username, d.password), 0);
    assert.notEqual(await kvAuthentication('temp', 'temporary'), 0);
    assert.deepEqual((await mgmt('GET', '/settings/rbac/users/local')).json(), []);
    assert.deepEqual((await mgmt('GET', '/settings/rbac/groups')).json(), []);
  });
});
