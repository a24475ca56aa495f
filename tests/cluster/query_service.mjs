// "/query/service" of the query service and of the analytics service: statements answered from a
// small table, prepared statements (PREPARE with and without auto_execute, execution by name and
// encoded plan, the 4040/4050/4070 answers), the checks of scan consistency, scan vectors and the
// other options a client sends, and the service's error codes on request.
import crypto from 'node:crypto';
import { parseDuration } from './duration.mjs';
import { checkAuth } from './quellar.mjs';

const ROWS_PER_CHUNK = 1024;

// Rows of the "people" table, per query context: a plan run in another scope answers with the rows
// of the scope it was prepared in, which shows a client that mixed them up.
const PEOPLE = ['ada', 'grace', 'linus'];

export function newQueryState() {
  return {
    // name -> { statement, queryContext, plan }
    prepared: new Map(),
    nextPrepared: 1,
    // every body received: { node, service, body, headers }
    requests: [],
    // { code, times }: executions by name answer this error code while times lasts
    stale: null,
  };
}

class QueryError extends Error {
  constructor(code, msg, { status, reason } = {}) {
    super(msg);
    this.code = code;
    this.status = status;
    this.reason = reason;
  }
}

const invalid = (msg) => new QueryError(1065, msg);

function httpStatusOf(service, code) {
  if (code === 13014) return 401;
  if (service === 'analytics') {
    if (code === 23007) return 503;
    return code >= 24000 && code < 25000 ? 400 : 500;
  }
  if (code === 4040 || code === 4050 || code === 4070) return 404;
  if (code < 5000) return 400;
  return 500;
}

function parseBody(request) {
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') throw invalid(`unsupported content-type "${type}"`);
  let body;
  try {
    body = JSON.parse(request.body.toString('utf8'));
  } catch {
    throw invalid('request body is not JSON');
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) throw invalid('request body is not an object');
  return body;
}

const isDecimalText = (v) => typeof v === 'string' && /^\d+$/.test(v);

function checkScanVectors(vectors) {
  if (vectors === null || typeof vectors !== 'object' || Array.isArray(vectors)) {
    throw invalid('scan_vectors must be an object of buckets');
  }
  for (const [bucket, partitions] of Object.entries(vectors)) {
    if (partitions === null || typeof partitions !== 'object' || Array.isArray(partitions)) {
      throw invalid(`scan_vectors of ${bucket} must be an object of partitions`);
    }
    for (const [vb, entry] of Object.entries(partitions)) {
      if (!/^\d+$/.test(vb)) throw invalid(`scan_vectors partition "${vb}" is not a number`);
      if (!Array.isArray(entry) || entry.length !== 2 || !Number.isInteger(entry[0]) || !isDecimalText(entry[1])) {
        throw invalid(`scan_vectors entry of ${bucket}/${vb} must be [sequence number, "partition uuid"]`);
      }
    }
  }
}

// The checks a query service makes of the options it is sent.
function checkOptions(cluster, service, body) {
  if (body.timeout !== undefined && parseDuration(body.timeout) === null) throw invalid(`invalid timeout "${body.timeout}"`);
  const consistency = body.scan_consistency;
  const allowed = service === 'query' ? ['not_bounded', 'request_plus', 'at_plus'] : ['not_bounded', 'request_plus'];
  if (consistency !== undefined && !allowed.includes(consistency)) throw invalid(`scan_consistency "${consistency}"`);
  if (consistency === 'at_plus') {
    if (body.scan_vectors === undefined) throw invalid('at_plus needs scan_vectors');
    checkScanVectors(body.scan_vectors);
  } else if (body.scan_vectors !== undefined) {
    throw invalid('scan_vectors without at_plus');
  }
  if (body.scan_wait !== undefined) {
    if (consistency !== 'request_plus' && consistency !== 'at_plus') throw invalid('scan_wait without a bounded scan');
    if (parseDuration(body.scan_wait) === null) throw invalid(`invalid scan_wait "${body.scan_wait}"`);
  }
  for (const name of ['max_parallelism', 'scan_cap', 'pipeline_batch', 'pipeline_cap']) {
    if (body[name] !== undefined && !isDecimalText(body[name])) throw invalid(`${name} must be a decimal text`);
  }
  if (body.use_replica !== undefined) {
    if (!cluster.clusterCapabilities().qryx?.includes('readFromReplica')) {
      throw invalid('Unrecognized parameter in request: use_replica');
    }
    if (body.use_replica !== 'on' && body.use_replica !== 'off') throw invalid('use_replica must be "on" or "off"');
  }
  if (body.args !== undefined && !Array.isArray(body.args)) throw invalid('args must be an array');
}

// RAISE <code> [REASON <code>] <message>: the service's error of that code.
const RAISE = /^raise\s+(\d+)(?:\s+reason\s+(\d+))?(?:\s+([\s\S]*))?$/i;

// The rows of a statement, or a QueryError. Rows may be a generator (large results).
function rowsOf(statement, body) {
  const text = statement.trim().replace(/;$/, '').trim();
  let m = RAISE.exec(text);
  if (m) throw new QueryError(Number(m[1]), m[3] ?? 'raised', { reason: m[2] === undefined ? undefined : Number(m[2]) });
  m = /^select\s+(-?\d+(?:\.\d+)?)$/i.exec(text);
  if (m) return [{ $1: Number(m[1]) }];
  m = /^select\s+\$(\w+)$/i.exec(text);
  if (m) {
    const name = `$${m[1]}`;
    if (/^\d+$/.test(m[1])) {
      const index = Number(m[1]) - 1;
      if (!Array.isArray(body.args) || index >= body.args.length) throw new QueryError(5010, `no value for ${name}`);
      return [{ $1: body.args[index] }];
    }
    if (!(name in body)) throw new QueryError(5010, `no value for ${name}`);
    return [{ $1: body[name] }];
  }
  m = /^select\s+\*\s+from\s+numbers\s+limit\s+(\d+)$/i.exec(text);
  if (m) {
    const n = Number(m[1]);
    return (function* numbers() {
      for (let i = 0; i < n; i++) yield { n: i, text: `row ${i} of ${n}` };
    })();
  }
  if (/^select\s+name\s+from\s+people$/i.test(text)) {
    return PEOPLE.map((name) => ({ name, scope: body.query_context ?? null }));
  }
  throw new QueryError(3000, `syntax error - at ${text.split(/\s+/)[0] ?? ''}`);
}

function encodePlan(entry) {
  return Buffer.from(JSON.stringify({ statement: entry.statement, queryContext: entry.queryContext })).toString('base64');
}

// What to run for the body: { statement, rows, prepared? } or a QueryError.
function resolve(state, service, body) {
  const queryContext = body.query_context ?? null;
  if (service === 'query' && typeof body.prepared === 'string') {
    if (state.stale && state.stale.times > 0) {
      state.stale.times -= 1;
      throw new QueryError(state.stale.code, `prepared statement ${body.prepared} is stale`);
    }
    let entry = state.prepared.get(body.prepared);
    if (entry && body.encoded_plan !== undefined && body.encoded_plan !== entry.plan) {
      throw new QueryError(4070, `Unable to decode prepared statement ${body.prepared}`);
    }
    if (!entry && typeof body.encoded_plan === 'string') {
      // a node that never saw the name rebuilds it from the plan
      try {
        const plan = JSON.parse(Buffer.from(body.encoded_plan, 'base64').toString('utf8'));
        entry = { statement: plan.statement, queryContext: plan.queryContext, plan: body.encoded_plan };
        state.prepared.set(body.prepared, entry);
      } catch {
        throw new QueryError(4070, `Unable to decode prepared statement ${body.prepared}`);
      }
    }
    if (!entry) throw new QueryError(4040, `No such prepared statement: ${body.prepared}`);
    // the plan runs in the scope it was prepared in
    return { rows: rowsOf(entry.statement, { ...body, query_context: entry.queryContext ?? undefined }) };
  }
  if (typeof body.statement !== 'string') throw new QueryError(1050, 'No statement or prepared value');
  const prepare = /^\s*prepare\s+([\s\S]*)$/i.exec(body.statement);
  if (service === 'query' && prepare) {
    // checked before anything is stored: a statement that cannot run is not prepared
    rowsOf(prepare[1], body);
    const name = `p${state.nextPrepared++}-${crypto.randomBytes(4).toString('hex')}`;
    const entry = { statement: prepare[1], queryContext };
    entry.plan = encodePlan(entry);
    state.prepared.set(name, entry);
    if (body.auto_execute === true) return { rows: rowsOf(entry.statement, body), prepared: name };
    return { rows: [{ name, encoded_plan: entry.plan, operator: { '#operator': 'Sequence' }, text: body.statement }] };
  }
  return { rows: rowsOf(body.statement, body) };
}

async function writeSuccess(response, service, body, result) {
  const head = {
    requestID: crypto.randomUUID(),
    ...(body.client_context_id !== undefined ? { clientContextID: body.client_context_id } : {}),
    signature: { '*': '*' },
  };
  if (result.prepared) head.prepared = result.prepared;
  const headText = JSON.stringify(head);
  await response.head(200, { 'content-type': 'application/json' });
  await response.write(`${headText.slice(0, -1)},"results":[`);
  let count = 0;
  let size = 0;
  let chunk = [];
  const flush = async () => {
    if (chunk.length === 0) return;
    await response.write(chunk.join(''));
    chunk = [];
  };
  for (const row of result.rows) {
    const text = JSON.stringify(row);
    chunk.push(count === 0 ? text : `,${text}`);
    count += 1;
    size += text.length;
    if (chunk.length >= ROWS_PER_CHUNK) await flush();
  }
  await flush();
  const metrics = { elapsedTime: '1.5ms', executionTime: '1.25ms', resultCount: count, resultSize: size };
  if (service === 'analytics') metrics.processedObjects = count;
  await response.write(`],"status":"success","metrics":${JSON.stringify(metrics)}}`);
  await response.end();
}

function errorReply(service, body, err) {
  const entry = { code: err.code, msg: err.message };
  if (err.reason !== undefined) entry.reason = { code: err.reason };
  return {
    requestID: crypto.randomUUID(),
    ...(body?.client_context_id !== undefined ? { clientContextID: body.client_context_id } : {}),
    errors: [entry],
    status: service === 'analytics' ? 'fatal' : 'errors',
    metrics: { elapsedTime: '0.5ms', executionTime: '0.25ms', resultCount: 0, resultSize: 0, errorCount: 1,
      ...(service === 'analytics' ? { processedObjects: 0 } : {}) },
  };
}

export async function handleQueryService(cluster, node, service, request, response, connection) {
  const state = cluster.queryState;
  let body = null;
  try {
    if (request.method !== 'POST') throw invalid(`method ${request.method} not allowed`);
    if (!checkAuth(cluster, request, connection)) {
      throw new QueryError(13014, 'User does not have credentials to run queries');
    }
    body = parseBody(request);
    state.requests.push({
      node: node.index,
      service,
      body,
      clientContextId: request.headers['client-context-id'] ?? null,
      priority: request.headers['analytics-priority'] ?? null,
    });
    checkOptions(cluster, service, body);
    const result = resolve(state, service, body);
    return await writeSuccess(response, service, body, result);
  } catch (err) {
    if (!(err instanceof QueryError)) {
      if (response.headersSent) throw err;
      err = new QueryError(5000, `internal error: ${err.message}`);
    }
    if (response.headersSent) throw err;
    return response.json(err.status ?? httpStatusOf(service, err.code), errorReply(service, body, err));
  }
}

// "/query/service" of the query and the analytics ports; every method reaches the handler, which
// refuses the ones it does not take in the service's own words.
export function queryServiceRoutes(cluster) {
  return ['query', 'analytics'].map((service) => ({
    service,
    method: '*',
    path: '/query/service',
    handler: (request, response, connection, { node }) =>
      handleQueryService(cluster, node, service, request, response, connection),
  }));
}
