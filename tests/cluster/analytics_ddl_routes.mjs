// The analytics service's statements that manage dataverses, datasets and indexes (POST
// /analytics/service) over a small model of the service's metadata, the Metadata selections of
// datasets and indexes answered from it, and the node statistics of the mutations each dataset has
// still to ingest (GET /analytics/node/agg/stats/remaining). The model never ingests: a dataset
// has as many pending mutations as its bucket has live documents.
//
// The statement route takes only the statement shapes below (its guard reads the statement), so
// other route modules may answer other statements on the same path.
import { checkAuth } from './quellar.mjs';

// Dataverse names are kept as the service lists them: the parts of a multi-part name joined by '/'.
export function newAnalyticsDdlState() {
  return {
    dataverses: new Set(['Default']),
    // "dataverse\u0000dataset" -> { dataverse, name, bucket, condition }
    datasets: new Map(),
    // "dataverse\u0000dataset\u0000index" -> { dataverse, dataset, name, fields: [[path, type]], primary }
    indexes: new Map(),
  };
}

// The types an index may key on.
export const INDEX_TYPES = new Set([
  'bigint', 'binary', 'boolean', 'date', 'datetime', 'day_time_duration', 'double', 'duration', 'float', 'int',
  'int8', 'int16', 'int32', 'int64', 'integer', 'smallint', 'string', 'time', 'tinyint', 'uuid',
  'year_month_duration',
]);

class StatementError extends Error {
  constructor(code, msg) {
    super(msg);
    this.code = code;
  }
}

const key = (...parts) => parts.join('\u0000');

// `a`.`b`.`c` -> ["a", "b", "c"], or null. Names hold no backtick.
function quotedParts(text) {
  const m = /^`[^`]*`(?:\.`[^`]*`)*$/.exec(text);
  if (!m) return null;
  return text.slice(1, -1).split('`.`');
}

// The parts of a dotted name whose last `tail` parts are the object's own names.
function splitName(text, tail) {
  const parts = quotedParts(text);
  if (!parts || parts.length <= tail) return null;
  return { dataverse: parts.slice(0, parts.length - tail).join('/'), names: parts.slice(parts.length - tail) };
}

const QNAME = '`[^`]*`(?:\\.`[^`]*`)*';
const SHAPES = [
  ['createDataverse', new RegExp(`^CREATE DATAVERSE (${QNAME}) ?(IF NOT EXISTS)?$`)],
  ['dropDataverse', new RegExp(`^DROP DATAVERSE (${QNAME}) ?(IF EXISTS)?$`)],
  ['createDataset', new RegExp(`^CREATE DATASET (IF NOT EXISTS)? ?(${QNAME}) ON \`([^\`]*)\` ?(?:WHERE ([\\s\\S]*))?$`)],
  ['dropDataset', new RegExp(`^DROP DATASET (${QNAME}) ?(IF EXISTS)?$`)],
  ['createIndex', new RegExp(`^CREATE INDEX \`([^\`]*)\` (IF NOT EXISTS)? ?ON (${QNAME}) \\(([^()]*)\\)$`)],
  ['dropIndex', new RegExp(`^DROP INDEX (${QNAME}) ?(IF EXISTS)?$`)],
  ['listDatasets', /^SELECT d\.\* FROM Metadata\.`Dataset` d WHERE d\.DataverseName <> "Metadata" AND d\.DatasetType = "INTERNAL"$/],
  ['listIndexes', /^SELECT d\.\* FROM Metadata\.`Index` d WHERE d\.DataverseName <> "Metadata"$/],
];

// The statement of a JSON request body, or null.
function statementOf(request) {
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') return null;
  try {
    const body = JSON.parse(request.body.toString('utf8'));
    return typeof body?.statement === 'string' ? body.statement : null;
  } catch {
    return null;
  }
}

// [shape, match] of a statement this module answers, or null.
export function ddlShape(statement) {
  if (typeof statement !== 'string') return null;
  for (const [shape, pattern] of SHAPES) {
    const m = pattern.exec(statement.trim());
    if (m) return [shape, m];
  }
  return null;
}

// "`a`:string,`b`.`c`:int64" -> [["a", "string"], ["b.c", "int64"]]
function parseFields(text) {
  if (text === '') return [];
  return text.split(',').map((entry) => {
    const m = /^((?:`[^`]+`)(?:\.`[^`]+`)*):([a-z0-9_]+)$/.exec(entry);
    if (!m) throw new StatementError(24000, `Syntax error: in line 1, at "${entry}"`);
    if (!INDEX_TYPES.has(m[2])) throw new StatementError(24000, `Cannot find datatype with name ${m[2]}`);
    return [m[1].slice(1, -1).split('`.`').join('.'), m[2]];
  });
}

function liveDocuments(cluster, bucket) {
  const store = cluster.documents.buckets.get(bucket);
  if (!store) return 0;
  let n = 0;
  for (const docs of store.collections.values()) {
    for (const k of [...docs.keys()]) if (cluster.documents.live(docs, k)) n += 1;
  }
  return n;
}

function needDataverse(state, dataverse) {
  if (!state.dataverses.has(dataverse)) throw new StatementError(24034, `Cannot find dataverse with name ${dataverse}`);
}

function needDataset(state, dataverse, name) {
  needDataverse(state, dataverse);
  const dataset = state.datasets.get(key(dataverse, name));
  if (!dataset) throw new StatementError(24025, `Cannot find dataset with name ${name} in dataverse ${dataverse}`);
  return dataset;
}

const syntax = (text) => new StatementError(24000, `Syntax error: ${text}`);

// The rows of one statement of the model, or a StatementError.
function run(cluster, state, shape, m) {
  switch (shape) {
    case 'createDataverse': {
      const parts = quotedParts(m[1]);
      if (parts.some((p) => p === '')) throw syntax('an empty dataverse name');
      const name = parts.join('/');
      if (name === 'Metadata') throw new StatementError(24039, 'A dataverse with this name Metadata already exists.');
      if (state.dataverses.has(name)) {
        if (m[2]) return [];
        throw new StatementError(24039, `A dataverse with this name ${name} already exists.`);
      }
      state.dataverses.add(name);
      return [];
    }
    case 'dropDataverse': {
      const name = quotedParts(m[1]).join('/');
      if (!state.dataverses.has(name)) {
        if (m[2]) return [];
        throw new StatementError(24034, `Cannot find dataverse with name ${name}`);
      }
      state.dataverses.delete(name);
      for (const [k, d] of state.datasets) if (d.dataverse === name) state.datasets.delete(k);
      for (const [k, i] of state.indexes) if (i.dataverse === name) state.indexes.delete(k);
      return [];
    }
    case 'createDataset': {
      const target = splitName(m[2], 1);
      if (!target) throw syntax('a dataset needs its dataverse');
      const [name] = target.names;
      if (name === '') throw syntax('an empty dataset name');
      needDataverse(state, target.dataverse);
      if (state.datasets.has(key(target.dataverse, name))) {
        if (m[1]) return [];
        throw new StatementError(24040, `A dataset with name ${name} already exists in dataverse ${target.dataverse}`);
      }
      if (!cluster.buckets.has(m[3])) throw new StatementError(24086, `Bucket ${m[3]} does not exist`);
      const dataset = { dataverse: target.dataverse, name, bucket: m[3], condition: m[4] ?? null };
      state.datasets.set(key(target.dataverse, name), dataset);
      state.indexes.set(key(target.dataverse, name, name), {
        dataverse: target.dataverse, dataset: name, name, fields: [], primary: true,
      });
      return [];
    }
    case 'dropDataset': {
      const target = splitName(m[1], 1);
      if (!target) throw syntax('a dataset needs its dataverse');
      const [name] = target.names;
      if (!state.dataverses.has(target.dataverse) || !state.datasets.has(key(target.dataverse, name))) {
        if (m[2]) return [];
        needDataset(state, target.dataverse, name);
      }
      state.datasets.delete(key(target.dataverse, name));
      for (const [k, i] of state.indexes) if (i.dataverse === target.dataverse && i.dataset === name) state.indexes.delete(k);
      return [];
    }
    case 'createIndex': {
      const target = splitName(m[3], 1);
      if (!target) throw syntax('an index needs its dataset');
      const name = m[1];
      const [dataset] = target.names;
      const fields = parseFields(m[4]);
      if (fields.length === 0) throw syntax('an index needs a field');
      needDataset(state, target.dataverse, dataset);
      if (state.indexes.has(key(target.dataverse, dataset, name))) {
        if (m[2]) return [];
        throw new StatementError(24048, `An index with this name ${name} already exists`);
      }
      state.indexes.set(key(target.dataverse, dataset, name), {
        dataverse: target.dataverse, dataset, name, fields, primary: false,
      });
      return [];
    }
    case 'dropIndex': {
      const target = splitName(m[1], 2);
      if (!target) throw syntax('an index needs its dataset and dataverse');
      const [dataset, name] = target.names;
      if (m[2] && !state.indexes.has(key(target.dataverse, dataset, name))) return [];
      needDataset(state, target.dataverse, dataset);
      const index = state.indexes.get(key(target.dataverse, dataset, name));
      if (!index || index.primary) throw new StatementError(24047, `Cannot find index with name ${name}`);
      state.indexes.delete(key(target.dataverse, dataset, name));
      return [];
    }
    case 'listDatasets':
      return [...state.datasets.values()].map((d) => ({
        DataverseName: d.dataverse,
        DatasetName: d.name,
        DatatypeDataverseName: 'Metadata',
        DatatypeName: 'AnyObject',
        DatasetType: 'INTERNAL',
        LinkName: 'Local',
        BucketName: d.bucket,
        ...(d.condition !== null ? { Filter: d.condition } : {}),
      }));
    case 'listIndexes':
      return [...state.indexes.values()].map((i) => ({
        DataverseName: i.dataverse,
        DatasetName: i.dataset,
        IndexName: i.name,
        IndexStructure: 'BTREE',
        SearchKey: i.fields.map(([path]) => path.split('.')),
        SearchKeyType: i.fields.map(([, type]) => type),
        IsPrimary: i.primary,
      }));
    default:
      throw syntax(shape);
  }
}

function errorReply(err) {
  return { errors: [{ code: err.code, msg: err.message }], status: 'fatal' };
}

async function handleStatement(cluster, request, response, connection) {
  if (!checkAuth(cluster, request, connection)) {
    return response.json(401, errorReply(new StatementError(20001, 'Unauthorized user.')));
  }
  const [shape, m] = ddlShape(statementOf(request));
  try {
    const results = run(cluster, cluster.analyticsDdl, shape, m);
    const metrics = { elapsedTime: '1.5ms', executionTime: '1.25ms', resultCount: results.length, processedObjects: 0 };
    return response.json(200, { requestID: request.headers['client-context-id'] ?? '', results, status: 'success', metrics });
  } catch (err) {
    if (!(err instanceof StatementError)) throw err;
    return response.json(400, errorReply(err));
  }
}

// {"dataverse": {"dataset": pending}} over the datasets of the model.
function handleRemaining(cluster, request, response, connection) {
  if (!checkAuth(cluster, request, connection)) return response.json(401, errorReply(new StatementError(20001, 'Unauthorized user.')));
  const stats = {};
  for (const d of cluster.analyticsDdl.datasets.values()) {
    stats[d.dataverse] ??= {};
    stats[d.dataverse][d.name] = liveDocuments(cluster, d.bucket);
  }
  return response.json(200, stats);
}

export function analyticsDdlRoutes(cluster) {
  return [
    {
      service: 'analytics',
      method: 'POST',
      path: '/analytics/service',
      when: (request) => ddlShape(statementOf(request)) !== null,
      handler: (request, response, connection) => handleStatement(cluster, request, response, connection),
    },
    {
      service: 'analytics',
      method: 'GET',
      path: '/analytics/node/agg/stats/remaining',
      handler: (request, response, connection) => handleRemaining(cluster, request, response, connection),
    },
  ];
}
