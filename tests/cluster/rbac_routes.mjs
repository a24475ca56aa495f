// The management service's access control: the roles the cluster offers,
// users of the local and external domains, groups, and the password change
// of the user a request authenticates as. A local user's password is one of
// the cluster's credentials (`cluster.users`), so a user made here can
// authenticate to every service at once, and a dropped one no longer can.
// The model lives with the rest of the management state, which `reset`
// replaces; `reset` also brings back the credentials of the start.
import { checkAuth, decodeBase64Strictly } from './quellar.mjs';
import { BadEscape, parseQuery, percentDecode } from './http_routes.mjs';
import { FormErrors } from './management_service.mjs';

const FORM = 'application/x-www-form-urlencoded';
export const MIN_PASSWORD_LENGTH = 6;
export const NAME_MAX = 128;
export const DOMAINS = ['local', 'external'];

// What a role is narrowed by: nothing, a bucket, or a bucket with an optional scope and
// collection. Listed with "*" for each name it takes.
const ROLE_TABLE = [
  ['admin', 'Admin', 'Runs the whole cluster, its security included.', 0],
  ['lookout', 'Lookout', 'Sees the whole cluster and changes nothing.', 0],
  ['gatekeeper', 'Gatekeeper', 'Sees the whole cluster and hands out roles.', 0],
  ['fleet_admin', 'Fleet Admin', 'Runs the whole cluster but its security.', 0],
  ['ledger_reader', 'Ledger Reader', 'Queries the datasets.', 0],
  ['hold_admin', 'Hold Admin', 'Runs one bucket.', 1],
  ['hold_full_access', 'Hold Access', 'Reads and writes all of one bucket.', 1],
  ['doc_reader', 'Doc Reader', 'Reads the documents of a bucket, scope or collection.', 3],
  ['doc_writer', 'Doc Writer', 'Writes the documents of a bucket, scope or collection.', 3],
  ['statement_reader', 'Statement Reader', 'Runs SELECT statements on a bucket, scope or collection.', 3],
];
const ROLES = new Map(ROLE_TABLE.map(([role, name, desc, depth]) => [role, { role, name, desc, depth }]));

export function roleListing() {
  return ROLE_TABLE.map(([role, name, desc, depth]) => ({
    role,
    ...(depth >= 1 ? { bucket_name: '*' } : {}),
    ...(depth >= 3 ? { scope_name: '*', collection_name: '*' } : {}),
    name,
    desc,
  }));
}

// The state of this cluster's access control, made on first use after a start or a reset.
function model(cluster) {
  cluster.management.rbac ??= { users: { local: new Map(), external: new Map() }, groups: new Map() };
  return cluster.management.rbac;
}

// The fields of a form body: a Map of the first value of each name, or null after a refusal in
// `errors` (another content type, a bad escape, a field `allowed` does not list).
function readFields(request, allowed, errors) {
  const text = request.body.toString('utf8');
  const fields = new Map();
  if (text === '') return fields;
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== FORM) {
    errors.add('_', `The content type must be ${FORM}`);
    return null;
  }
  let pairs;
  try {
    pairs = parseQuery(text);
  } catch (err) {
    errors.add('_', err.message);
    return null;
  }
  for (const [name, value] of pairs) {
    if (!allowed.includes(name)) errors.add(name, 'Unsupported key');
    else if (!fields.has(name)) fields.set(name, value);
  }
  return errors.empty ? fields : null;
}

// "reader,doc_reader[b%20x:s:c]" -> [{ role, bucket_name?, scope_name?, collection_name? }]. The
// names inside the brackets are percent-escaped path segments. Refusals name the specs at fault.
function parseRoles(cluster, text, errors) {
  const roles = [];
  const bad = [];
  for (const spec of text.split(',')) {
    const m = /^([a-z_]+)(?:\[([^\]]*)\])?$/.exec(spec);
    const known = m && ROLES.get(m[1]);
    if (!known) {
      bad.push(spec);
      continue;
    }
    let params;
    try {
      params = m[2] === undefined ? [] : m[2].split(':').map((p) => percentDecode(p));
    } catch (err) {
      if (!(err instanceof BadEscape)) throw err;
      bad.push(spec);
      continue;
    }
    const fits = known.depth === 0 ? params.length === 0 : params.length >= 1 && params.length <= known.depth;
    const bucket = params[0];
    if (!fits || params.some((p) => p === '') || (bucket !== '*' && bucket !== undefined && !cluster.buckets.has(bucket))) {
      bad.push(spec);
      continue;
    }
    const role = { role: known.role };
    if (params[0] !== undefined) role.bucket_name = params[0];
    if (params[1] !== undefined) role.scope_name = params[1];
    if (params[2] !== undefined) role.collection_name = params[2];
    if (!roles.some((r) => sameRole(r, role))) roles.push(role);
  }
  if (bad.length > 0) {
    errors.add('roles', `Roles unknown, malformed or narrowed by names they do not take: [${bad.join(',')}]`);
  }
  return roles;
}

function sameRole(a, b) {
  return a.role === b.role && a.bucket_name === b.bucket_name && a.scope_name === b.scope_name &&
    a.collection_name === b.collection_name;
}

function checkName(name, what, errors) {
  if (name.length > NAME_MAX) errors.add('_', `${what} name cannot exceed ${NAME_MAX} characters`);
  else if (/[\x00-\x1f()<>@,;:\\"/[\]?={}]/.test(name)) errors.add('_', `${what} name must not contain separators or control characters`);
}

// ---- JSON ----

function groupJson(group) {
  return {
    id: group.id,
    description: group.description,
    roles: group.roles.map((r) => ({ ...r })),
    ...(group.ldapGroupRef ? { ldap_group_ref: group.ldapGroupRef } : {}),
  };
}

// Every role of the user with where it comes from: its own grants first, then its groups' in the
// order of its groups; a role granted more than once lists every origin.
function effectiveRoles(rbac, user) {
  const roles = [];
  const grant = (role, origin) => {
    let entry = roles.find((r) => sameRole(r, role));
    if (!entry) {
      entry = { ...role, origins: [] };
      roles.push(entry);
    }
    entry.origins.push(origin);
  };
  for (const role of user.roles) grant(role, { type: 'user' });
  for (const name of user.groups) {
    for (const role of rbac.groups.get(name)?.roles ?? []) grant(role, { type: 'group', name });
  }
  return roles;
}

function userJson(rbac, user) {
  return {
    id: user.id,
    domain: user.domain,
    name: user.name,
    roles: effectiveRoles(rbac, user),
    groups: [...user.groups],
    external_groups: [],
    ...(user.domain === 'local' ? { password_change_date: user.passwordChangeDate } : {}),
  };
}

// ---- answers ----

function unauthorized(response) {
  return response.send(401, { 'www-authenticate': 'Basic realm="Tarnwick Server Admin / REST"' }, '');
}

function notFound(response, text = 'Requested resource not found.\r\n') {
  return response.send(404, { 'content-type': 'text/plain' }, text);
}

function refused(response, errors) {
  return response.json(400, { errors: errors.errors });
}

// The user the request authenticates as: the one of its Basic credentials, or, with a client
// certificate alone, the default user (whose name the certificate carries).
function requestUser(cluster, request) {
  const header = request.headers.authorization ?? '';
  if (header.startsWith('Basic ')) {
    const decoded = decodeBase64Strictly(header.slice(6));
    if (decoded !== null && decoded.includes(':')) return decoded.slice(0, decoded.indexOf(':'));
  }
  return cluster.options.username;
}

function builtInUsers(cluster) {
  return new Set([cluster.options.username, ...Object.keys(cluster.options.users ?? {})]);
}

function upsertUser(cluster, domain, id, request, response) {
  const rbac = model(cluster);
  const errors = new FormErrors();
  const fields = readFields(request, ['name', 'password', 'groups', 'roles'], errors);
  if (fields === null) return refused(response, errors);
  checkName(id, 'User', errors);
  if (domain === 'local' && builtInUsers(cluster).has(id)) errors.add('_', 'The name of a built-in user cannot be used');
  const existing = rbac.users[domain].get(id);
  const password = fields.get('password');
  if (domain === 'external' && password !== undefined) errors.add('password', 'Password is not allowed for external users');
  if (domain === 'local' && password === undefined && !existing) errors.add('password', 'Password must be specified for a new user');
  if (domain === 'local' && password !== undefined && password.length < MIN_PASSWORD_LENGTH) {
    errors.add('password', `The password must be at least ${MIN_PASSWORD_LENGTH} characters long.`);
  }
  const groups = fields.has('groups') && fields.get('groups') !== '' ? [...new Set(fields.get('groups').split(','))].sort() : [];
  const missing = groups.filter((g) => !rbac.groups.has(g));
  if (missing.length > 0) errors.add('groups', `Groups do not exist: ${missing.join(', ')}`);
  const roles = fields.has('roles') && fields.get('roles') !== '' ? parseRoles(cluster, fields.get('roles'), errors) : [];
  if (!errors.empty) return refused(response, errors);
  const user = {
    id,
    domain,
    name: fields.get('name') ?? '',
    roles,
    groups,
    passwordChangeDate: existing?.passwordChangeDate,
  };
  if (domain === 'local' && password !== undefined) {
    cluster.users.set(id, password);
    user.passwordChangeDate = new Date().toISOString();
  }
  rbac.users[domain].set(id, user);
  return response.send(200, {}, '');
}

function dropUser(cluster, domain, id, response) {
  const rbac = model(cluster);
  if (!rbac.users[domain].delete(id)) return notFound(response, '"User was not found."');
  if (domain === 'local') cluster.users.delete(id);
  return response.send(200, {}, '');
}

function upsertGroup(cluster, id, request, response) {
  const rbac = model(cluster);
  const errors = new FormErrors();
  const fields = readFields(request, ['description', 'ldap_group_ref', 'roles'], errors);
  if (fields === null) return refused(response, errors);
  checkName(id, 'Group', errors);
  const roles = fields.has('roles') && fields.get('roles') !== '' ? parseRoles(cluster, fields.get('roles'), errors) : [];
  if (!errors.empty) return refused(response, errors);
  rbac.groups.set(id, { id, description: fields.get('description') ?? '', roles, ldapGroupRef: fields.get('ldap_group_ref') ?? '' });
  return response.send(200, {}, '');
}

function dropGroup(cluster, id, response) {
  const rbac = model(cluster);
  if (!rbac.groups.delete(id)) return notFound(response, '"Group was not found."');
  // the members lose the group, and with it the roles it gave them
  for (const users of Object.values(rbac.users)) {
    for (const user of users.values()) user.groups = user.groups.filter((g) => g !== id);
  }
  return response.send(200, {}, '');
}

// The new password of the user the request authenticates as. Its connections keep working (they
// were authenticated before); every later authentication needs the new password.
function changePassword(cluster, request, response) {
  const errors = new FormErrors();
  const fields = readFields(request, ['password'], errors);
  if (fields === null) return refused(response, errors);
  const password = fields.get('password');
  if (password === undefined) errors.add('password', 'The value must be supplied');
  else if (password.length < MIN_PASSWORD_LENGTH) {
    errors.add('password', `The password must be at least ${MIN_PASSWORD_LENGTH} characters long.`);
  }
  if (!errors.empty) return refused(response, errors);
  const name = requestUser(cluster, request);
  cluster.users.set(name, password);
  const user = model(cluster).users.local.get(name);
  if (user) user.passwordChangeDate = new Date().toISOString();
  return response.send(200, {}, '');
}

export function rbacRoutes(cluster) {
  // Every route needs valid credentials (else 401); a user route a known domain (else 404).
  const guarded = (handler) => (request, response, connection, { params }) => {
    if (!checkAuth(cluster, request, connection)) return unauthorized(response);
    if (params.domain !== undefined && !DOMAINS.includes(params.domain)) return notFound(response);
    return handler({ request, response, params, rbac: model(cluster) });
  };
  const route = (method, path, handler) => ({ service: 'mgmt', method, path, handler: guarded(handler) });
  return [
    route('GET', '/settings/rbac/roles', ({ response }) => response.json(200, roleListing())),
    route('GET', '/settings/rbac/users/{domain}', ({ response, params, rbac }) =>
      response.json(200, [...rbac.users[params.domain].values()].map((u) => userJson(rbac, u)))),
    route('GET', '/settings/rbac/users/{domain}/{name}', ({ response, params, rbac }) => {
      const user = rbac.users[params.domain].get(params.name);
      return user ? response.json(200, userJson(rbac, user)) : notFound(response, '"User was not found."');
    }),
    route('PUT', '/settings/rbac/users/{domain}/{name}', ({ request, response, params }) =>
      upsertUser(cluster, params.domain, params.name, request, response)),
    route('DELETE', '/settings/rbac/users/{domain}/{name}', ({ response, params }) =>
      dropUser(cluster, params.domain, params.name, response)),
    route('GET', '/settings/rbac/groups', ({ response, rbac }) =>
      response.json(200, [...rbac.groups.values()].map(groupJson))),
    route('GET', '/settings/rbac/groups/{name}', ({ response, params, rbac }) => {
      const group = rbac.groups.get(params.name);
      return group ? response.json(200, groupJson(group)) : notFound(response, '"Group was not found."');
    }),
    route('PUT', '/settings/rbac/groups/{name}', ({ request, response, params }) =>
      upsertGroup(cluster, params.name, request, response)),
    route('DELETE', '/settings/rbac/groups/{name}', ({ response, params }) => dropGroup(cluster, params.name, response)),
    route('POST', '/controller/changePassword', ({ request, response }) => changePassword(cluster, request, response)),
  ];
}
