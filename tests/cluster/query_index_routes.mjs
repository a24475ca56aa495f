// A small index catalogue on "/query/service" of the query ports: CREATE [PRIMARY] INDEX, DROP
// [PRIMARY] INDEX and BUILD INDEX in the forms clients write them, and the selections of the
// catalogue "system:indexes" over named parameters, answered with the service's codes (4300,
// 5000, 12003, 12004, 12016, 12021, 13014, 1191). Keyspaces are checked against the cluster's
// buckets and their collections manifests. Statements of other shapes go on to query_service.mjs.
import crypto from 'node:crypto';
import { checkAuth } from './quellar.mjs';

export const INDEX_LIMIT_TEXT = 'Limit for number of indexes that can be created per scope has been reached';

export function newIndexCatalogue() {
  // indexes: [{ id, name, bucket, scope, collection (null for an index of the bucket itself),
  //   primary, keys, condition, state, numReplica }]
  return { indexes: [], behaviour: { indexesPerScope: null, rateLimited: false } };
}

class IndexError extends Error {
  constructor(code, msg, status) {
    super(msg);
    this.code = code;
    this.status = status;
  }
}

// ---- statement text ----

// A quoted name at `at` ("`a``b`" is a`b): { name, end } or null.
function quotedAt(text, at) {
  if (text[at] !== '`') return null;
  let name = '';
  for (let i = at + 1; i < text.length; i++) {
    if (text[i] !== '`') {
      name += text[i];
    } else if (text[i + 1] === '`') {
      name += '`';
      i += 1;
    } else {
      return { name, end: i + 1 };
    }
  }
  return null;
}

const syntax = (text) => new IndexError(3000, `syntax error - at ${text.slice(0, 40)}`, 400);

// Quoted names joined by dots from `at`: { names, end }.
function pathAt(text, at) {
  const names = [];
  let i = at;
  for (;;) {
    const q = quotedAt(text, i);
    if (!q) throw syntax(text.slice(i));
    names.push(q.name);
    i = q.end;
    if (text[i] !== '.') return { names, end: i };
    i += 1;
  }
}

// "namespace:`bucket`" or "namespace:`bucket`.`scope`.`collection`" from `at`.
function keyspaceAt(text, at) {
  const m = /^([A-Za-z0-9_]+):/.exec(text.slice(at));
  if (!m) throw syntax(text.slice(at));
  const { names, end } = pathAt(text, at + m[0].length);
  if (names.length !== 1 && names.length !== 3) throw syntax(text.slice(at));
  return {
    keyspace: { namespace: m[1], bucket: names[0], scope: names[1] ?? null, collection: names[2] ?? null },
    end,
  };
}

// The WITH object's text: { defer_build?, num_replica? }.
function withOptions(text) {
  if (text === '') return {};
  const m = /^WITH (\{.*\})$/.exec(text);
  if (!m) throw syntax(text);
  let options;
  try {
    options = JSON.parse(m[1]);
  } catch {
    throw syntax(text);
  }
  for (const key of Object.keys(options)) {
    if (key !== 'defer_build' && key !== 'num_replica') throw new IndexError(5000, `Invalid index option ${key}`, 500);
  }
  if (options.defer_build !== undefined && typeof options.defer_build !== 'boolean') throw syntax(text);
  if (options.num_replica !== undefined && !Number.isInteger(options.num_replica)) throw syntax(text);
  return options;
}

// The index keys of "(...)" from `at` (just after the parenthesis), each a quoted path as the
// catalogue writes it: { keys, end } with `end` after the closing parenthesis.
function keysAt(text, at) {
  const keys = [];
  let i = at;
  while (text[i] !== ')') {
    if (keys.length > 0) {
      if (text.slice(i, i + 2) !== ', ') throw syntax(text.slice(i));
      i += 2;
    }
    const { names, end } = pathAt(text, i);
    keys.push(names.map((n) => '`' + n.replaceAll('`', '``') + '`').join('.'));
    i = end;
  }
  return { keys, end: i + 1 };
}

function parseIndexStatement(statement) {
  let m = /^CREATE PRIMARY INDEX (.*)$/.exec(statement);
  if (m) {
    let rest = m[1];
    let name = '#primary';
    if (rest.startsWith('`')) {
      const q = quotedAt(rest, 0);
      if (!q) throw syntax(rest);
      name = q.name;
      rest = rest.slice(q.end);
    }
    if (!rest.startsWith(' ON ')) throw syntax(rest);
    const { keyspace, end } = keyspaceAt(rest, 4);
    const tail = /^ USING GSI ?(.*)$/.exec(rest.slice(end));
    if (!tail) throw syntax(rest.slice(end));
    return { kind: 'create', primary: true, name, keyspace, keys: [], condition: null, options: withOptions(tail[1]) };
  }
  m = /^CREATE INDEX (`.*)$/.exec(statement);
  if (m) {
    const q = quotedAt(m[1], 0);
    if (!q || m[1].slice(q.end, q.end + 4) !== ' ON ') throw syntax(m[1]);
    const { keyspace, end } = keyspaceAt(m[1], q.end + 4);
    const rest = m[1].slice(end);
    if (!rest.startsWith('(')) throw syntax(rest);
    const { keys, end: close } = keysAt(rest, 1);
    const using = rest.lastIndexOf(' USING GSI');
    if (rest[close] !== ' ' || using < close) throw syntax(rest.slice(close));
    const where = rest.slice(close + 1, using);
    if (where !== '' && !where.startsWith('WHERE ')) throw syntax(where);
    const tail = /^ USING GSI ?(.*)$/.exec(rest.slice(using));
    return {
      kind: 'create',
      primary: false,
      name: q.name,
      keyspace,
      keys,
      condition: where === '' ? null : where.slice(6),
      options: withOptions(tail[1]),
    };
  }
  m = /^DROP PRIMARY INDEX ON (.*)$/.exec(statement);
  if (m) {
    const { keyspace, end } = keyspaceAt(m[1], 0);
    if (m[1].slice(end) !== ' USING GSI') throw syntax(m[1].slice(end));
    return { kind: 'drop', primary: true, name: null, keyspace };
  }
  m = /^DROP INDEX (`.*)$/.exec(statement);
  if (m) {
    const { names, end } = pathAt(m[1], 0);
    let keyspace;
    let rest = m[1].slice(end);
    if (names.length === 2) {
      // `bucket`.`index`: an index of the bucket itself
      keyspace = { namespace: 'default', bucket: names[0], scope: null, collection: null };
    } else if (names.length === 1 && rest.startsWith(' ON ')) {
      const parsed = keyspaceAt(rest, 4);
      keyspace = parsed.keyspace;
      rest = rest.slice(parsed.end);
    } else {
      throw syntax(m[1]);
    }
    if (rest !== ' USING GSI') throw syntax(rest);
    return { kind: 'drop', primary: false, name: names[names.length - 1], keyspace };
  }
  m = /^BUILD INDEX ON (.*)$/.exec(statement);
  if (m) {
    const { keyspace, end } = keyspaceAt(m[1], 0);
    const list = /^ \((.*)\)$/.exec(m[1].slice(end));
    if (!list) throw syntax(m[1].slice(end));
    const names = [];
    for (let i = 0; i < list[1].length; ) {
      const q = quotedAt(list[1], i);
      if (!q) throw syntax(list[1].slice(i));
      names.push(q.name);
      i = q.end;
      if (i < list[1].length && list[1][i++] !== ',') throw syntax(list[1]);
    }
    return { kind: 'build', keyspace, names };
  }
  return null;
}

// The selections of the catalogue, as clients write them.
const SELECTION =
  /^SELECT (`idx`\.\* FROM system:indexes AS idx|RAW name FROM system:indexes) WHERE (.*?)( AND state = "deferred")? AND `using` = "gsi" ORDER BY is_primary DESC, name ASC$/;
const FILTERS = {
  '(bucket_id = $bucket_name OR (bucket_id IS MISSING AND keyspace_id = $bucket_name))': { level: 'bucket', bare: true },
  '((bucket_id = $bucket_name AND scope_id = $scope_name) OR (bucket_id IS MISSING AND keyspace_id = $bucket_name))': {
    level: 'scope',
    bare: true,
  },
  '(((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name) OR (bucket_id IS MISSING AND keyspace_id = $bucket_name))':
    { level: 'collection', bare: true },
  '((bucket_id = $bucket_name AND scope_id = $scope_name) AND keyspace_id = $collection_name)': {
    level: 'collection',
    bare: false,
  },
};

// Whether the statement is one this catalogue answers.
export function isIndexStatement(statement) {
  return typeof statement === 'string' && (SELECTION.test(statement) || /^(CREATE|DROP|BUILD) (PRIMARY )?INDEX /.test(statement));
}

// ---- the catalogue ----

// Checks that the keyspace exists: 12003 for a missing bucket or collection, 12021 for a scope.
function checkKeyspace(cluster, { namespace, bucket, scope, collection }) {
  const shown = [bucket, scope, collection].filter((n) => n !== null).join('.');
  if (namespace !== 'default' || !cluster.buckets.has(bucket)) {
    throw new IndexError(12003, `Keyspace not found in TW datastore: ${namespace}:${shown}`, 404);
  }
  if (scope === null) return;
  const { manifest } = cluster.documents.bucket(bucket);
  if (!manifest.scopes.has(scope)) {
    throw new IndexError(12021, `Scope not found in TW datastore ${namespace}:${bucket}.${scope}`, 404);
  }
  if (!manifest.byPath.has(`${scope}.${collection}`)) {
    throw new IndexError(12003, `Keyspace not found in TW datastore: ${namespace}:${shown} - cause: missing_collection`, 404);
  }
}

// "_default"."_default" is the bucket's own keyspace, as the service files it.
function normalised(keyspace) {
  if (keyspace.scope === '_default' && keyspace.collection === '_default') return { ...keyspace, scope: null, collection: null };
  return keyspace;
}

const sameKeyspace = (index, k) => index.bucket === k.bucket && index.scope === k.scope && index.collection === k.collection;

function create(cluster, catalogue, parsed) {
  checkKeyspace(cluster, parsed.keyspace);
  const keyspace = normalised(parsed.keyspace);
  const here = catalogue.indexes.filter((i) => sameKeyspace(i, keyspace));
  if (here.some((i) => i.name === parsed.name || (parsed.primary && i.primary))) {
    throw new IndexError(4300, `The index ${parsed.name} already exists.`, 409);
  }
  const limit = catalogue.behaviour.indexesPerScope;
  if (limit !== null) {
    const inScope = catalogue.indexes.filter((i) => i.bucket === keyspace.bucket && i.scope === keyspace.scope).length;
    if (inScope >= limit) throw new IndexError(5000, `GSI CreateIndex() - cause: ${INDEX_LIMIT_TEXT}`, 500);
  }
  catalogue.indexes.push({
    id: crypto.randomBytes(8).toString('hex'),
    name: parsed.name,
    ...keyspace,
    primary: parsed.primary,
    keys: parsed.keys,
    condition: parsed.condition,
    state: parsed.options.defer_build === true ? 'deferred' : 'online',
    numReplica: parsed.options.num_replica ?? 0,
  });
  return [];
}

function drop(cluster, catalogue, parsed) {
  checkKeyspace(cluster, parsed.keyspace);
  const keyspace = normalised(parsed.keyspace);
  const at = catalogue.indexes.findIndex(
    (i) => sameKeyspace(i, keyspace) && (parsed.primary ? i.primary : i.name === parsed.name));
  if (at < 0) {
    if (parsed.primary) throw new IndexError(12004, 'Primary index #primary not found.', 404);
    throw new IndexError(12016, `Index Not Found - cause: GSI index ${parsed.name} not found.`, 404);
  }
  catalogue.indexes.splice(at, 1);
  return [];
}

function build(cluster, catalogue, parsed) {
  checkKeyspace(cluster, parsed.keyspace);
  const keyspace = normalised(parsed.keyspace);
  const found = parsed.names.map((name) => catalogue.indexes.find((i) => sameKeyspace(i, keyspace) && i.name === name));
  const missing = parsed.names.find((_, n) => found[n] === undefined);
  if (missing !== undefined) throw new IndexError(12016, `Index Not Found - cause: GSI index ${missing} not found.`, 404);
  for (const index of found) index.state = 'online';
  return [];
}

// An entry of "system:indexes" as the service lists it.
function catalogueEntry(index) {
  const entry = {
    datastore_id: 'http://127.0.0.1:8091',
    id: index.id,
    index_key: index.keys,
    name: index.name,
    namespace_id: 'default',
    state: index.state,
    using: 'gsi',
  };
  if (index.collection === null) {
    entry.keyspace_id = index.bucket;
  } else {
    Object.assign(entry, { bucket_id: index.bucket, scope_id: index.scope, keyspace_id: index.collection });
  }
  if (index.primary) entry.is_primary = true;
  if (index.condition !== null) entry.condition = index.condition;
  return entry;
}

function select(catalogue, match, body) {
  const filter = FILTERS[match[2]];
  if (!filter) throw new IndexError(3000, `syntax error - at ${match[2].slice(0, 40)}`, 400);
  for (const name of ['$bucket_name', '$scope_name', '$collection_name']) {
    if (typeof body[name] !== 'string') throw new IndexError(5010, `Error evaluating filter - cause: No value for named parameter ${name}.`, 500);
  }
  const bucket = body.$bucket_name;
  const wanted = (i) => {
    if (i.collection === null) return filter.bare && i.bucket === bucket;
    if (i.bucket !== bucket || i.scope !== body.$scope_name) return false;
    return filter.level !== 'collection' || i.collection === body.$collection_name;
  };
  const deferredOnly = match[3] !== undefined;
  const chosen = catalogue.indexes
    .filter((i) => wanted(i) && (!deferredOnly || i.state === 'deferred'))
    .sort((a, b) => Number(b.primary) - Number(a.primary) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return match[1].startsWith('RAW') ? chosen.map((i) => i.name) : chosen.map(catalogueEntry);
}

function run(cluster, statement, body) {
  const catalogue = cluster.queryIndexes;
  if (catalogue.behaviour.rateLimited) {
    throw new IndexError(1191, 'User has more requests running than allowed', 429);
  }
  const selection = SELECTION.exec(statement);
  if (selection) return select(catalogue, selection, body);
  const parsed = parseIndexStatement(statement);
  if (!parsed) throw syntax(statement);
  if (parsed.kind === 'create') return create(cluster, catalogue, parsed);
  if (parsed.kind === 'drop') return drop(cluster, catalogue, parsed);
  return build(cluster, catalogue, parsed);
}

function answer(body, fields) {
  return {
    requestID: crypto.randomUUID(),
    ...(typeof body?.client_context_id === 'string' ? { clientContextID: body.client_context_id } : {}),
    ...fields,
  };
}

// The body of a request the catalogue takes, or null.
function indexBody(request) {
  if (request.method !== 'POST') return null;
  try {
    const body = JSON.parse(request.body.toString('utf8'));
    return body !== null && typeof body === 'object' && isIndexStatement(body.statement) ? body : null;
  } catch {
    return null;
  }
}

export function queryIndexRoutes(cluster) {
  return [
    {
      service: 'query',
      method: 'POST',
      path: '/query/service',
      when: (request) => indexBody(request) !== null,
      handler: (request, response, connection, { node }) => {
        const body = indexBody(request);
        cluster.queryState.requests.push({
          node: node.index,
          service: 'query',
          body,
          clientContextId: request.headers['client-context-id'] ?? null,
          priority: null,
        });
        try {
          if (!checkAuth(cluster, request, connection)) {
            throw new IndexError(13014, 'User does not have credentials to run index operations', 401);
          }
          const results = run(cluster, body.statement.trim(), body);
          return response.json(200, answer(body, { signature: null, results, status: 'success',
            metrics: { elapsedTime: '1ms', executionTime: '1ms', resultCount: results.length, resultSize: 0 } }));
        } catch (err) {
          if (!(err instanceof IndexError)) throw err;
          return response.json(err.status, answer(body, { errors: [{ code: err.code, msg: err.message }], status: 'errors',
            metrics: { elapsedTime: '1ms', executionTime: '1ms', resultCount: 0, resultSize: 0, errorCount: 1 } }));
        }
      },
    },
  ];
}
