// The Quellar request endpoint (POST /api/v1/request) of the analytics
// service: request checks, streamed results, database management statements
// and the scripted behaviours tests ask for.
import crypto from 'node:crypto';
import { parseDuration } from './duration.mjs';
import { DocumentWriter, responseLayout } from './quellar_layout.mjs';
import { linkStatement } from './analytics_link_routes.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const YIELD_EVERY_ROWS = 1024;
const DIRECTIVE = /^\s*\/\*tw:([\s\S]*?)\*\//;

export const DEFAULT_RETRIABLE_ERROR = Object.freeze({
  status: 503,
  code: 23000,
  msg: 'Analytics Service is temporarily unavailable',
  retriable: true,
});

// Ends the connection after what has been written so far reached the peer.
function closeMidBody(connection) {
  connection.closed = true;
  connection.socket.end();
}

function errorBody(errors, extra = {}) {
  return { requestID: crypto.randomUUID(), errors, status: 'fatal', ...extra };
}

function parseBody(request) {
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  const text = request.body.toString('utf8');
  if (type === 'application/json') return JSON.parse(text);
  if (type === 'application/x-www-form-urlencoded') return Object.fromEntries(new URLSearchParams(text));
  const err = new Error(`unsupported content-type "${type}"`);
  err.unsupported = true;
  throw err;
}

export function parseDirective(statement) {
  const m = DIRECTIVE.exec(statement ?? '');
  if (!m) return { script: null, statement };
  return { script: JSON.parse(m[1]), statement: statement.slice(m[0].length).trim() };
}

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Standard base64 as a server reads credentials: whole groups of four, the
// standard alphabet, padding only at the end and unused bits zero. Returns the
// decoded text, or null for anything else (Node's own decoder is lenient).
export function decodeBase64Strictly(text) {
  if (text.length % 4 !== 0) return null;
  const pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  for (let i = 0; i < text.length - pad; i++) if (!BASE64_ALPHABET.includes(text[i])) return null;
  const bytes = Buffer.from(text, 'base64');
  // Non-zero bits in the last group's unused positions do not survive a round trip.
  if (bytes.toString('base64') !== text) return null;
  return bytes.toString('utf8');
}

export function checkAuth(cluster, request, connection) {
  const socket = connection.socket;
  if (socket.encrypted && socket.authorized) return true;
  const header = request.headers.authorization ?? '';
  if (!header.startsWith('Basic ')) return false;
  const decoded = decodeBase64Strictly(header.slice(6));
  if (decoded === null) return false;
  const colon = decoded.indexOf(':');
  if (colon < 0) return false;
  const user = decoded.slice(0, colon);
  return cluster.users.has(user) && cluster.users.get(user) === decoded.slice(colon + 1);
}

// Rows and errors of the built-in statements.
function builtinStatement(cluster, statement) {
  const text = statement.trim().replace(/;$/, '').trim();
  let m = /^select\s+(-?\d+(?:\.\d+)?)$/i.exec(text);
  if (m) return { rows: [{ $1: Number(m[1]) }] };
  m = /^create\s+database\s+`([^`]*)`(\s+if\s+not\s+exists)?$/i.exec(text);
  if (m) {
    if (cluster.databases.has(m[1])) {
      if (m[2]) return { rows: [] };
      return { status: 400, errors: [{ code: 24040, msg: `A database with name ${m[1]} already exists.` }] };
    }
    cluster.databases.set(m[1], false);
    return { rows: [] };
  }
  m = /^drop\s+database\s+`([^`]*)`(\s+if\s+exists)?$/i.exec(text);
  if (m) {
    if (!cluster.databases.has(m[1])) {
      if (m[2]) return { rows: [] };
      return { status: 400, errors: [{ code: 24034, msg: `Cannot find database with name ${m[1]}` }] };
    }
    if (cluster.databases.get(m[1])) {
      return { status: 400, errors: [{ code: 24035, msg: `Cannot drop system database ${m[1]}` }] };
    }
    cluster.databases.delete(m[1]);
    return { rows: [] };
  }
  if (/^select\s+d\.\*\s+from\s+`System`\.`Metadata`\.`Database`\s+as\s+d$/i.test(text)) {
    return {
      rows: [...cluster.databases].map(([name, system]) => ({ DatabaseName: name, SystemDatabase: system })),
    };
  }
  return { rows: [] };
}

function* generateRows(script, builtin) {
  if (typeof script.rows === 'number') {
    const pad = script.rowPadding ? 'x'.repeat(script.rowPadding) : null;
    for (let i = 0; i < script.rows; i++) yield pad ? { i, pad } : { i };
  } else if (Array.isArray(script.rows)) {
    yield* script.rows;
  } else {
    yield* builtin.rows ?? [];
  }
}

export async function handleQuellarRequest(cluster, request, response, connection) {
  const started = process.hrtime.bigint();
  if (request.method !== 'POST') return response.json(405, errorBody([{ code: 21001, msg: 'Method not allowed' }]));
  if (!checkAuth(cluster, request, connection)) {
    return response.json(401, errorBody([{ code: 20000, msg: 'Unauthorized user.' }]));
  }
  if (!request.hasLength) return response.json(411, errorBody([{ code: 21005, msg: 'Content length required' }]));
  let body;
  try {
    body = parseBody(request);
  } catch (err) {
    if (err.unsupported) return response.json(415, errorBody([{ code: 21006, msg: err.message }]));
    return response.json(400, errorBody([{ code: 21003, msg: `Invalid request body: ${err.message}` }]));
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    return response.json(400, errorBody([{ code: 21003, msg: 'Invalid request body: expected an object' }]));
  }
  if (typeof body.statement !== 'string') {
    return response.json(400, errorBody([{ code: 21004, msg: 'Missing statement' }]));
  }
  let timeoutMs = null;
  if (body.timeout !== undefined) {
    timeoutMs = typeof body.timeout === 'string' ? parseDuration(body.timeout) : null;
    if (timeoutMs === null) {
      return response.json(400, errorBody([{ code: 21008, msg: `Invalid value for parameter "timeout": ${JSON.stringify(body.timeout)}` }]));
    }
  }

  let directive;
  try {
    directive = parseDirective(body.statement);
  } catch (err) {
    return response.json(400, errorBody([{ code: 21007, msg: `Invalid test directive: ${err.message}` }]));
  }
  const clientContextId = body.client_context_id ?? request.headers['client-context-id'] ?? '';
  const attempt = cluster.countQuellarAttempt(clientContextId);
  const script = { ...(cluster.takeQuellarScript(clientContextId, directive.statement) ?? {}), ...(directive.script ?? {}) };
  const httpBehaviour = cluster.httpBehaviourFor(connection.node.index, connection.service);
  response.splitWrites = script.splitWrites ?? httpBehaviour.splitWrites ?? 0;
  response.closeAfter = Boolean(script.connectionClose);
  // The same client context id (or seed) lays the response out the same way.
  const layout = responseLayout({
    regular: script.regular ?? cluster.quellarBehaviour.regular ?? false,
    seed: String(script.seed ?? cluster.quellarBehaviour.seed ?? clientContextId),
  });
  const answer = (status, value) =>
    response.send(status, { 'content-type': 'application/json' }, layout.json(value));

  if (script.delayHeadersMs) {
    if (timeoutMs !== null && script.delayHeadersMs >= timeoutMs) {
      await sleep(timeoutMs);
      return answer(500, errorBody([{ code: 21002, msg: 'Request timed out and will be cancelled' }]));
    }
    await sleep(script.delayHeadersMs);
  }

  if (script.retriableErrors && attempt <= script.retriableErrors) {
    const e = { ...DEFAULT_RETRIABLE_ERROR, ...(script.retriableError ?? {}) };
    return answer(e.status, errorBody([{ code: e.code, msg: e.msg, retriable: e.retriable }]));
  }

  const builtin = script.rows === undefined && !script.errors && !script.error ? builtinStatement(cluster, directive.statement) : {};
  let status = script.status ?? builtin.status ?? 200;
  let errors = script.errors ?? builtin.errors;
  if (script.error) {
    const { status: s = 500, ...entry } = script.error;
    status = script.status ?? s;
    errors = [entry];
  }
  const headers = { 'content-type': 'application/json; charset=UTF-8', ...(script.headers ?? {}) };
  const requestID = crypto.randomUUID();
  const hasRows = !errors || script.rows !== undefined;

  // The document is produced in pieces so that rows can be generated lazily.
  const pieces = [];
  const framed = Boolean(script.contentLength);
  const out = new DocumentWriter(
    layout,
    layout.chunks(framed ? async (text) => pieces.push(Buffer.from(text)) : (text) => response.write(text)),
  );
  const finish = async () => {
    await out.flush();
    if (framed) {
      const bytes = Buffer.concat(pieces);
      await response.head(status, headers, { contentLength: bytes.length });
      await layout.writeFramed((piece) => response.raw(piece), bytes);
    } else {
      if (script.delayEndMs) await sleep(script.delayEndMs);
      await response.end();
    }
  };
  if (!framed) await response.head(status, headers);

  out.open();
  out.member('requestID', requestID);
  out.member('signature', { '*': '*' });
  await out.send();
  if (errors) {
    out.member('errors', errors);
    await out.send();
  }
  if (script.closeBeforeRows && !framed) {
    await out.flush();
    closeMidBody(connection);
    return;
  }
  let count = 0;
  let size = 0;
  if (hasRows) {
    out.openArray('results');
    await out.send();
    for (const row of generateRows(script, builtin)) {
      if (script.closeAfterRows !== undefined && count >= script.closeAfterRows) {
        if (framed) break;
        await out.flush();
        closeMidBody(connection);
        return;
      }
      if (script.malformedAfterRows !== undefined && count >= script.malformedAfterRows) {
        out.raw(',{"broken":]');
        await out.send();
        break;
      }
      if (script.truncateAfterRows !== undefined && count >= script.truncateAfterRows) break;
      if (script.delayRowsMs && count > 0) {
        await out.flush();
        await sleep(script.delayRowsMs);
      }
      size += Buffer.byteLength(out.element(row));
      await out.send();
      count += 1;
      if (connection.closed) return;
      // A fast reader never makes a write wait; let other connections (the control interface
      // among them) be served while a long body streams.
      if (count % YIELD_EVERY_ROWS === 0) await new Promise(setImmediate);
    }
    const stopped =
      (script.malformedAfterRows !== undefined && count >= script.malformedAfterRows) ||
      (script.truncateAfterRows !== undefined && count >= script.truncateAfterRows);
    if (script.closeAfterRows !== undefined && count >= script.closeAfterRows && !framed) {
      await out.flush();
      closeMidBody(connection);
      return;
    }
    if (stopped) return finish();
    out.closeArray();
    await out.send();
  }
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  const metrics = {
    elapsedTime: layout.duration(elapsedMs),
    executionTime: layout.duration(elapsedMs * 0.9),
    resultCount: count,
    resultSize: size,
    processedObjects: count,
  };
  if (errors) metrics.errorCount = errors.length ?? 1;
  if (script.trailerErrors) metrics.errorCount = (metrics.errorCount ?? 0) + script.trailerErrors.length;
  if (hasRows) {
    out.member('plans', {});
    await out.send();
  }
  // Errors the server found only while the rows streamed come after them.
  if (script.trailerErrors) {
    out.member('errors', script.trailerErrors);
    await out.send();
  }
  const failed = errors || (script.trailerErrors && script.trailerErrors.length > 0);
  out.member('status', script.resultStatus ?? (failed ? 'fatal' : 'success'));
  await out.send();
  out.member('metrics', metrics);
  await out.send();
  if (hasRows) {
    out.member('warnings', script.warnings ?? []);
    await out.send();
  }
  out.close();
  await out.send();
  await finish();
}

// The statements of "/analytics/service" beside the queries: each handler (cluster, statement)
// answers { status, code?, msg?, results? } for a statement it takes, null for any other; the
// first answer wins.
const ANALYTICS_STATEMENT_HANDLERS = [
  linkStatement,
];

async function handleAnalyticsStatement(cluster, request, response, connection) {
  if (!checkAuth(cluster, request, connection)) {
    return response.json(401, errorBody([{ code: 20000, msg: 'Unauthorized user.' }]));
  }
  let body;
  try {
    body = parseBody(request);
  } catch (err) {
    return response.json(400, errorBody([{ code: 21003, msg: `Invalid request body: ${err.message}` }]));
  }
  if (typeof body?.statement !== 'string') return response.json(400, errorBody([{ code: 21004, msg: 'Missing statement' }]));
  for (const handler of ANALYTICS_STATEMENT_HANDLERS) {
    const answer = handler(cluster, body.statement);
    if (!answer) continue;
    if (answer.code !== undefined) return response.json(answer.status, errorBody([{ code: answer.code, msg: answer.msg }]));
    return response.json(answer.status ?? 200, {
      requestID: crypto.randomUUID(), signature: { '*': '*' }, results: answer.results ?? [], plans: {},
      status: 'success', metrics: { elapsedTime: '1.0ms', executionTime: '1.0ms', resultCount: 0, resultSize: 0,
        processedObjects: 0 },
    });
  }
  return response.json(400, errorBody([{ code: 24000, msg: 'Syntax error: statement not understood' }]));
}

// The Quellar endpoint; it answers every method itself (405 in its own words).
export function quellarRoutes(cluster) {
  return [
    {
      service: 'analytics',
      method: 'POST',
      path: '/analytics/service',
      handler: (request, response, connection) => handleAnalyticsStatement(cluster, request, response, connection),
    },
    {
      service: 'analytics',
      method: '*',
      path: '/api/v1/request',
      handler: (request, response, connection) => handleQuellarRequest(cluster, request, response, connection),
    },
  ];
}
