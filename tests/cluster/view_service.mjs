// The views service's query endpoint "/{bucket}/_design/{ddoc}/_view/{view}"
// (GET or POST) over scripted design documents, with the service's 400 and 404
// replies.

const BOOLEAN_PARAMETERS = ['inclusive_end', 'reduce', 'group', 'full_set', 'descending', 'debug'];
const INTEGER_PARAMETERS = ['limit', 'skip', 'group_level'];
const JSON_PARAMETERS = ['key', 'start_key', 'end_key'];

class QueryParseError extends Error {}

// Design documents by "bucket/ddoc" (the ddoc as the path names it, "dev_"
// prefix included); a reset makes a new store.
export class ViewStore {
  constructor() {
    this.designDocuments = new Map();
  }

  // { bucket, name, views: { view: { rows: [{ id?, key, value }], totalRows? } } }
  setDesignDocument(spec = {}) {
    if (typeof spec.bucket !== 'string' || typeof spec.name !== 'string') {
      throw new Error('a design document needs a bucket and a name');
    }
    this.designDocuments.set(`${spec.bucket}/${spec.name}`, { views: { ...(spec.views ?? {}) } });
    return { designDocuments: this.designDocuments.size };
  }
}

function notFound(response, reason) {
  return response.json(404, { error: 'not_found', reason });
}

function queryParseError(response, reason) {
  return response.json(400, { error: 'query_parse_error', reason });
}

// The options of the query string, checked as the service checks them.
function parseOptions(query) {
  const options = {};
  for (const [name, value] of query) {
    if (BOOLEAN_PARAMETERS.includes(name)) {
      if (value !== 'true' && value !== 'false') {
        throw new QueryParseError(`Invalid boolean parameter: "${value}"`);
      }
      options[name] = value === 'true';
    } else if (INTEGER_PARAMETERS.includes(name)) {
      if (!/^[0-9]+$/.test(value)) throw new QueryParseError(`Invalid value for integer parameter: "${value}"`);
      options[name] = Number(value);
    } else if (JSON_PARAMETERS.includes(name)) {
      try {
        options[name] = JSON.parse(value);
      } catch {
        throw new QueryParseError(`Invalid JSON value for parameter ${name}: "${value}"`);
      }
    } else if (name === 'stale') {
      if (!['ok', 'false', 'update_after'].includes(value)) {
        throw new QueryParseError(`Invalid value for parameter stale: "${value}"`);
      }
      options.stale = value;
    } else if (name === 'on_error') {
      if (value !== 'continue' && value !== 'stop') {
        throw new QueryParseError(`Invalid value for parameter on_error: "${value}"`);
      }
      options.on_error = value;
    } else {
      options[name] = value;
    }
  }
  return options;
}

const compareKeys = (a, b) => {
  const x = JSON.stringify(a);
  const y = JSON.stringify(b);
  return x < y ? -1 : x > y ? 1 : 0;
};

const VIEW_PATH = '/{bucket}/_design/{ddoc}/_view/{view}';

export function viewRoutes(cluster) {
  const handler = (request, response, connection, context) => handleViewRequest(cluster, request, response, context);
  return [
    { service: 'views', method: 'GET', path: VIEW_PATH, handler },
    { service: 'views', method: 'POST', path: VIEW_PATH, handler },
  ];
}

// Answers a view query.
function handleViewRequest(cluster, request, response, { params: { bucket, ddoc, view }, query }) {
  if (!cluster.buckets.has(bucket)) return notFound(response, 'no_such_bucket');
  const document = cluster.views.designDocuments.get(`${bucket}/${ddoc}`);
  if (!document) return notFound(response, `Design document _design/${ddoc} not found`);
  const definition = document.views[view];
  if (!definition) return notFound(response, 'missing_named_view');
  let options;
  let keys;
  try {
    options = parseOptions(query);
    const text = request.body.toString('utf8');
    const body = text === '' ? {} : JSON.parse(text);
    if (typeof body !== 'object' || body === null || Array.isArray(body)) {
      throw new QueryParseError('the body must be a JSON object');
    }
    if (body.keys !== undefined && !Array.isArray(body.keys)) throw new QueryParseError('`keys` must be an array');
    keys = body.keys;
  } catch (err) {
    return queryParseError(response, err instanceof QueryParseError ? err.message : 'invalid body');
  }
  let rows = [...(definition.rows ?? [])];
  if (options.key !== undefined) rows = rows.filter((r) => compareKeys(r.key, options.key) === 0);
  if (keys !== undefined) rows = rows.filter((r) => keys.some((k) => compareKeys(r.key, k) === 0));
  if (options.descending) rows.reverse();
  const skip = options.skip ?? 0;
  rows = rows.slice(skip, options.limit === undefined ? undefined : skip + options.limit);
  const reply = { total_rows: definition.totalRows ?? (definition.rows ?? []).length, rows };
  if (options.debug) reply.debug_info = { options, query: request.target };
  return response.json(200, reply);
}
