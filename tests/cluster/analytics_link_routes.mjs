// The analytics link endpoint of the analytics service over a small model of links: create (POST)
// and replace (PUT) with form bodies, drop (DELETE), the listing (GET) with its query-string
// filters, each addressed by the form or, for a dataverse of several parts ("a/b"), by the path.
// CONNECT LINK and DISCONNECT LINK reach linkStatement from the statement endpoint
// (quellar.mjs). Refusals are JSON {"errors": [{code, msg}], "status": "fatal"}, except an
// existing link, which the service answers in plain text "24055: ...".
import { checkAuth } from './quellar.mjs';
import { parseQuery } from './http_routes.mjs';

const FORM = 'application/x-www-form-urlencoded';

// The dataverses the model knows; any other name is a missing dataverse (24034).
export const LINK_DATAVERSES = Object.freeze(['Default', 'tundra/ironworks']);

// The secrets of each kind, which the listing never shows.
const SECRETS = Object.freeze({
  tarnwick: ['password', 'clientKey'],
  s3: ['secretAccessKey', 'sessionToken'],
  azureblob: ['connectionString', 'accountKey', 'sharedAccessSignature'],
});

// The links live as long as the scenario: reset() makes a new management state, and with it an
// empty model.
const models = new WeakMap();
function linksOf(cluster) {
  let links = models.get(cluster.management);
  if (!links) {
    links = new Map();
    models.set(cluster.management, links);
  }
  return links;
}

const keyOf = (dataverse, name) => `${dataverse}\u0000${name}`;

function fatal(response, status, code, msg) {
  return response.json(status, { errors: [{ code, msg }], status: 'fatal' });
}

// The form fields of a request, first of a repeated name winning; null for a body of another type.
function formOf(request) {
  const text = request.body.toString('utf8');
  if (text === '') return {};
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== FORM) return null;
  const fields = {};
  for (const [name, value] of parseQuery(text)) if (!(name in fields)) fields[name] = value;
  return fields;
}

// What a link of its kind must carry; the refusal's message, or null.
function missingField(link) {
  const has = (name) => typeof link[name] === 'string';
  switch (link.type) {
    case 'tarnwick':
      if (!link.hostname) return 'hostname';
      if (!['none', 'half', 'full'].includes(link.encryption ?? 'none')) return 'encryption';
      if (!(has('username') && has('password')) && !(has('clientCertificate') && has('clientKey'))) return 'username';
      if (link.encryption === 'full' && !has('certificate')) return 'certificate';
      return null;
    case 's3':
      for (const name of ['accessKeyId', 'secretAccessKey', 'region']) if (!link[name]) return name;
      return null;
    case 'azureblob':
      if (has('connectionString')) return null;
      return has('accountName') && (has('accountKey') || has('sharedAccessSignature')) ? null : 'accountName';
    default:
      return 'type';
  }
}

// The link a request names, from the path or the form: { dataverse, name, fields }, or
// { refused } with the answer being written.
function target(request, response, params) {
  const fields = formOf(request);
  if (fields === null) return { refused: fatal(response, 415, 24000, `The content type must be ${FORM}`) };
  if (params.dataverse !== undefined) return { dataverse: params.dataverse, name: params.name, fields };
  if (!fields.dataverse || !fields.name) return { refused: fatal(response, 400, 24000, 'Missing dataverse or name') };
  return { dataverse: fields.dataverse, name: fields.name, fields };
}

function write(cluster, request, response, params, replace) {
  const named = target(request, response, params);
  if (named.refused) return named.refused;
  const { dataverse, name, fields } = named;
  if (!LINK_DATAVERSES.includes(dataverse)) {
    return fatal(response, 404, 24034, `Cannot find analytics scope with name ${dataverse}`);
  }
  const links = linksOf(cluster);
  const existing = links.get(keyOf(dataverse, name));
  if (!replace && existing) {
    return response.send(409, { 'content-type': 'text/plain' }, `24055: Link [${dataverse}.${name}] already exists`);
  }
  if (replace && !existing) return fatal(response, 404, 24006, `Link [${dataverse}.${name}] does not exist`);
  const link = { ...fields };
  delete link.dataverse;
  delete link.name;
  const missing = missingField(link);
  if (missing) return fatal(response, 400, 24000, `Invalid link: ${missing}`);
  if (replace && existing.type !== link.type) return fatal(response, 400, 24000, 'A link keeps its type');
  links.set(keyOf(dataverse, name), { dataverse, name, connected: existing?.connected ?? false, ...link });
  return response.send(200, {}, '');
}

function drop(cluster, request, response, params) {
  const named = target(request, response, params);
  if (named.refused) return named.refused;
  const { dataverse, name } = named;
  if (!LINK_DATAVERSES.includes(dataverse)) {
    return fatal(response, 404, 24034, `Cannot find analytics scope with name ${dataverse}`);
  }
  if (!linksOf(cluster).delete(keyOf(dataverse, name))) {
    return fatal(response, 404, 24006, `Link [${dataverse}.${name}] does not exist`);
  }
  return response.send(200, {}, '');
}

// A link as the listing shows it: the dataverse of several parts as "scope", the remote host as
// "activeHostname", the secrets redacted.
function listed(link) {
  const shown = { ...link };
  delete shown.connected;
  if (link.dataverse.includes('/')) {
    shown.scope = link.dataverse;
    delete shown.dataverse;
  }
  if (link.type === 'tarnwick') {
    shown.activeHostname = link.hostname;
    shown.encryption = link.encryption ?? 'none';
  }
  for (const secret of SECRETS[link.type] ?? []) if (secret in shown) shown[secret] = '<redacted>';
  return shown;
}

function list(cluster, response, params, query) {
  const filters = Object.fromEntries(query);
  const dataverse = params.dataverse ?? filters.dataverse;
  const name = params.name ?? filters.name;
  if (name && !dataverse) return fatal(response, 400, 24000, 'A link name needs its dataverse');
  if (dataverse && !LINK_DATAVERSES.includes(dataverse)) {
    return fatal(response, 404, 24034, `Cannot find analytics scope with name ${dataverse}`);
  }
  const links = linksOf(cluster);
  if (name && !links.has(keyOf(dataverse, name))) {
    return fatal(response, 404, 24006, `Link [${dataverse}.${name}] does not exist`);
  }
  const found = [...links.values()].filter((link) =>
    (!dataverse || link.dataverse === dataverse) && (!name || link.name === name) &&
    (!filters.type || link.type === filters.type));
  return response.json(200, found.map(listed));
}

// CONNECT LINK `a`.`b`.`l` [WITH {"force": true}] and DISCONNECT LINK `a`.`b`.`l`: the answer,
// or null for any other statement.
const LINK_STATEMENT = /^\s*(CONNECT|DISCONNECT)\s+LINK\s+((?:`[^`]*`\.)+)`([^`]*)`\s*(?:WITH\s+(\{.*\}))?\s*;?\s*$/i;

export function linkStatement(cluster, statement) {
  const m = LINK_STATEMENT.exec(statement);
  if (!m) return null;
  const [, verb, quoted, name, withClause] = m;
  const connect = verb.toUpperCase() === 'CONNECT';
  if (withClause !== undefined && !connect) return { status: 400, code: 24000, msg: 'DISCONNECT takes no options' };
  if (withClause !== undefined) {
    try {
      JSON.parse(withClause);
    } catch {
      return { status: 400, code: 24000, msg: 'Syntax error in WITH' };
    }
  }
  const dataverse = quoted.slice(0, -1).split('.').map((part) => part.slice(1, -1)).join('/');
  if (!LINK_DATAVERSES.includes(dataverse)) {
    return { status: 404, code: 24034, msg: `Cannot find analytics scope with name ${dataverse}` };
  }
  const link = linksOf(cluster).get(keyOf(dataverse, name));
  if (!link) return { status: 404, code: 24006, msg: `Link [${dataverse}.${name}] does not exist` };
  link.connected = connect;
  return { status: 200 };
}

// The model's view of one link, for tests: { connected, ... } or null.
export function modelLink(cluster, dataverse, name) {
  return linksOf(cluster).get(keyOf(dataverse, name)) ?? null;
}

export function analyticsLinkRoutes(cluster) {
  const guarded = (handler) => (request, response, connection, { params, query }) => {
    if (!checkAuth(cluster, request, connection)) return fatal(response, 401, 20001, 'Unauthorized user.');
    return handler(request, response, params, query);
  };
  const routes = [];
  for (const path of ['/analytics/link', '/analytics/link/{dataverse}/{name}']) {
    const add = (method, handler) => routes.push({ service: 'analytics', method, path, handler: guarded(handler) });
    add('POST', (request, response, params) => write(cluster, request, response, params, false));
    add('PUT', (request, response, params) => write(cluster, request, response, params, true));
    add('DELETE', (request, response, params) => drop(cluster, request, response, params));
    add('GET', (request, response, params, query) => list(cluster, response, params, query));
  }
  routes.push({ service: 'analytics', method: 'GET', path: '/analytics/link/{dataverse}',
    handler: guarded((request, response, params, query) => list(cluster, response, params, query)) });
  return routes;
}
