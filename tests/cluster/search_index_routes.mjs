// The search service's index management: definitions stored, read, listed and deleted under
// "/api/index/{name}" and the scoped "/api/bucket/{b}/scope/{s}/index/{name}", the three control
// switches, the document count, the document analysis, and the statistics of an index and of the
// service, with the service's own refusal texts. Every route needs valid credentials. A failure
// scripted with addSearchFailure (any status and error text, 429 included) answers first.
import crypto from 'node:crypto';
import { checkAuth } from './quellar.mjs';

// At most this many indexes, as a search service's quota would allow.
export const MAX_SEARCH_INDEXES = 20;
export const IMPL_VERSION = '5.7.0';
const NAME = /^[A-Za-z][0-9A-Za-z_-]*$/;
const INDEX_TYPES = new Set(['textscan-index', 'textscan-alias']);
const CONTROLS = {
  ingestControl: { pause: { ingest: false }, resume: { ingest: true } },
  planFreezeControl: { freeze: { frozen: true }, unfreeze: { frozen: false } },
  queryControl: { allow: { query: true }, disallow: { query: false } },
};

// The texts the service answers with, by the name a test may look for.
export const SEARCH_INDEX_ERRORS = Object.freeze({
  notFound: (op, name) => `rest_index: ${op}, indexName: ${name}, err: index not found`,
  exists: (name) =>
    `rest_create_index: error creating index: ${name}, err: manager_api: cannot create index because an index with the same name already exists: ${name}`,
  quota: (name) =>
    `rest_create_index: error creating index: ${name}, err: manager_api: CreateIndex, Prepare failed, err: num_fts_indexes (active + pending) >= ${MAX_SEARCH_INDEXES}`,
  uuidMismatch: (name, current, given) =>
    `rest_create_index: error creating index: ${name}, err: manager_api: current index uuid: ${current}, did not match input uuid: ${given}`,
  vectors: (name) =>
    `rest_create_index: error creating index: ${name}, err: vector typed fields not supported in this cluster`,
  noIndexName: (name) => `rest_index: AnalyzeDoc, no indexName: ${name}`,
});

// One model per SearchState, so that a reset of the cluster starts with no definitions.
const models = new WeakMap();
function modelOf(cluster) {
  if (!models.has(cluster.search)) models.set(cluster.search, new Map());
  return models.get(cluster.search);
}

const keyOf = ({ bucket, scope, name }) => (bucket === undefined ? name : `${bucket}.${scope}.${name}`);
const fail = (response, status, error) => response.json(status, { status: 'fail', error });
const newUuid = () => crypto.randomBytes(8).toString('hex');

// Whether any type mapping's properties hold a vector field, at any depth.
function hasVectorField(properties) {
  if (typeof properties !== 'object' || properties === null) return false;
  return Object.values(properties).some((field) =>
    hasVectorField(field?.properties) ||
    (Array.isArray(field?.fields) && field.fields.some((f) => f?.type === 'vector' || f?.type === 'vector_base64')));
}
function mapsVectors(params) {
  const types = params?.mapping?.types;
  if (typeof types !== 'object' || types === null) return false;
  return Object.values(types).some((t) => hasVectorField(t?.properties));
}

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

// The documents of the index: as many as the query side's hit set of the same index holds.
function documentCount(cluster, key) {
  const scripted = cluster.search.indexes.get(key);
  return scripted?.generate?.count ?? scripted?.hits?.length ?? 0;
}

function upsert(cluster, request, response, params) {
  const { name } = params;
  const defs = modelOf(cluster);
  let body;
  try {
    body = JSON.parse(request.body.toString('utf8'));
  } catch (err) {
    return fail(response, 400, `rest_create_index: error parsing index definition, err: ${err.message}`);
  }
  if (!isObject(body)) return fail(response, 400, 'rest_create_index: index definition must be an object');
  if (!NAME.test(name)) return fail(response, 400, `rest_create_index: error creating index: ${name}, err: index name is invalid`);
  if (body.name !== undefined && body.name !== name) {
    return fail(response, 400, `rest_create_index: error creating index: ${name}, err: name in body "${body.name}" differs from the path`);
  }
  if (!INDEX_TYPES.has(body.type)) {
    return fail(response, 400, `rest_create_index: error creating index: ${name}, err: unknown indexType: ${body.type ?? ''}`);
  }
  for (const member of ['params', 'sourceParams', 'planParams']) {
    if (body[member] !== undefined && !isObject(body[member])) {
      return fail(response, 400, `rest_create_index: error creating index: ${name}, err: ${member} must be an object`);
    }
  }
  if (mapsVectors(body.params) && !cluster.hasClusterCapability('search', 'vectorSearch')) {
    return fail(response, 400, SEARCH_INDEX_ERRORS.vectors(name));
  }
  const key = keyOf(params);
  const current = defs.get(key);
  if (current && body.uuid === undefined) return fail(response, 400, SEARCH_INDEX_ERRORS.exists(name));
  if (current && body.uuid !== current.def.uuid) {
    return fail(response, 400, SEARCH_INDEX_ERRORS.uuidMismatch(name, current.def.uuid, body.uuid));
  }
  if (!current && body.uuid !== undefined) return fail(response, 400, SEARCH_INDEX_ERRORS.notFound('CreateIndex', name));
  if (!current && defs.size >= MAX_SEARCH_INDEXES) return fail(response, 400, SEARCH_INDEX_ERRORS.quota(name));
  const def = {
    type: body.type,
    name,
    uuid: newUuid(),
    params: body.params ?? {},
    sourceType: body.sourceType ?? '',
    sourceName: body.sourceName ?? (params.bucket ?? ''),
    sourceUUID: body.sourceUUID ?? '',
    sourceParams: body.sourceParams ?? {},
    planParams: { maxShardsPerPlan: 1024, indexShards: 1, ...(body.planParams ?? {}) },
    prevIndexUUID: current?.def.uuid ?? '',
  };
  defs.set(key, { def, ingest: current?.ingest ?? true, frozen: current?.frozen ?? false, query: current?.query ?? true });
  return response.json(200, { status: 'ok', name, uuid: def.uuid });
}

// The definition as the service hands it out: the switches show in its plan parameters.
function definitionJson(entry) {
  const def = structuredClone(entry.def);
  def.planParams.planFrozen = entry.frozen;
  def.planParams.nodePlanParams = { '': { '': { canRead: entry.query, canWrite: entry.ingest } } };
  return def;
}

function analyze(request, response, name) {
  let doc;
  try {
    doc = JSON.parse(request.body.toString('utf8'));
  } catch (err) {
    return fail(response, 400, `rest_index: AnalyzeDoc, indexName: ${name}, err: ${err.message}`);
  }
  if (!isObject(doc)) return fail(response, 400, `rest_index: AnalyzeDoc, indexName: ${name}, err: document must be an object`);
  const analyzed = Object.keys(doc).sort().filter((field) => typeof doc[field] === 'string').map((field) => ({
    field,
    tokens: doc[field].toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((t) => t !== '')
      .map((term, position) => ({ term, position: position + 1 })),
  }));
  return response.json(200, { status: 'ok', analyzed });
}

export function searchIndexRoutes(cluster) {
  // Credentials first, then a scripted failure; a scoped path answers only while the map lists
  // scoped indexes, as the query side does.
  const guarded = (scoped, handler) => (request, response, connection, { params }) => {
    if (!checkAuth(cluster, request, connection)) return response.send(401, {}, 'Unauthorized');
    const failure = cluster.search.takeFailure(params.name);
    if (failure) return fail(response, failure.status, failure.error.replaceAll('{index}', params.name ?? ''));
    if (scoped && !cluster.hasClusterCapability('search', 'scopedSearchIndex')) {
      return fail(response, 404, 'page not found');
    }
    return handler(request, response, params);
  };
  // The handler of an existing index: the refusal of a missing one names the operation.
  const existing = (op, handler) => (request, response, params) => {
    const entry = modelOf(cluster).get(keyOf(params));
    if (!entry) {
      return op === 'AnalyzeDoc'
        ? response.send(400, { 'content-type': 'text/plain' }, SEARCH_INDEX_ERRORS.noIndexName(params.name))
        : fail(response, 400, SEARCH_INDEX_ERRORS.notFound(op, params.name));
    }
    return handler(request, response, params, entry);
  };
  const routes = [];
  for (const scoped of [false, true]) {
    const base = scoped ? '/api/bucket/{bucket}/scope/{scope}/index' : '/api/index';
    const route = (method, path, handler) =>
      routes.push({ service: 'search', method, path: base + path, handler: guarded(scoped, handler) });
    route('GET', '', (request, response, params) => {
      const listed = {};
      for (const [key, entry] of modelOf(cluster)) {
        const inScope = scoped ? key === keyOf({ ...params, name: entry.def.name }) : true;
        if (inScope) listed[key] = definitionJson(entry);
      }
      return response.json(200, { status: 'ok', indexDefs: { uuid: 'defs', implVersion: IMPL_VERSION, indexDefs: listed } });
    });
    route('PUT', '/{name}', (request, response, params) => upsert(cluster, request, response, params));
    route('GET', '/{name}', existing('GetIndex', (request, response, params, entry) =>
      response.json(200, { status: 'ok', indexDef: definitionJson(entry), planPIndexes: [] })));
    route('DELETE', '/{name}', existing('DeleteIndex', (request, response, params, entry) => {
      modelOf(cluster).delete(keyOf(params));
      return response.json(200, { status: 'ok', uuid: entry.def.uuid });
    }));
    for (const [control, actions] of Object.entries(CONTROLS)) {
      route('POST', `/{name}/${control}/{action}`, existing(control, (request, response, params, entry) => {
        const change = actions[params.action];
        if (!change) return fail(response, 400, `rest_index: ${control}, indexName: ${params.name}, err: unsupported op: ${params.action}`);
        Object.assign(entry, change);
        return response.json(200, { status: 'ok' });
      }));
    }
    route('GET', '/{name}/count', existing('Count', (request, response, params) =>
      response.json(200, { status: 'ok', count: documentCount(cluster, keyOf(params)) })));
    route('POST', '/{name}/analyzeDoc', existing('AnalyzeDoc', (request, response, params) =>
      analyze(request, response, params.name)));
  }
  const statsRoute = (path, handler) => ({
    service: 'search', method: 'GET', path, handler: guarded(false, handler),
  });
  routes.push(statsRoute('/api/stats/index/{name}', (request, response, params) => {
    const entry = modelOf(cluster).get(params.name);
    if (!entry) return fail(response, 400, SEARCH_INDEX_ERRORS.notFound('GetStats', params.name));
    return response.json(200, {
      doc_count: documentCount(cluster, params.name),
      num_mutations_to_index: 0,
      ingest_paused: !entry.ingest,
      plan_frozen: entry.frozen,
      query_allowed: entry.query,
    });
  }));
  routes.push(statsRoute('/api/nsstats', (request, response) => {
    const stats = { num_indexes: modelOf(cluster).size, num_bytes_used_ram: 1048576 };
    for (const [key, entry] of modelOf(cluster)) {
      stats[`${entry.def.sourceName}:${key}:doc_count`] = documentCount(cluster, key);
    }
    return response.json(200, stats);
  }));
  return routes;
}
