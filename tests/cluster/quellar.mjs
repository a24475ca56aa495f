// The Quellar request endpoint (POST /api/v1/request) of the analytics
// service: request checks, streamed results, database management statements
// and the scripted behaviours tests ask for.
import crypto from 'node:crypto';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const DIRECTIVE = /^\s*\/\*tw:([\s\S]*?)\*\//;
const DURATION = /^(-?\d+(?:\.\d+)?)(ns|us|µs|ms|s|m|h)$/;
const UNIT_MS = { ns: 1e-6, us: 1e-3, 'µs': 1e-3, ms: 1, s: 1000, m: 60000, h: 3600000 };

export const DEFAULT_RETRIABLE_ERROR = Object.freeze({
  status: 503,
  code: 23000,
  msg: 'Analytics Service is temporarily unavailable',
  retriable: true,
});

export function parseDuration(text) {
  const m = DURATION.exec(text);
  return m ? Number(m[1]) * UNIT_MS[m[2]] : null;
}

// Durations in the units the service writes: ns, us, ms, s, m, h.
export function formatDuration(ms) {
  if (ms < 0.001) return `${Math.round(ms * 1e6)}ns`;
  if (ms < 1) return `${+(ms * 1000).toFixed(3)}us`;
  if (ms < 1000) return `${+ms.toFixed(6)}ms`;
  if (ms < 60000) return `${+(ms / 1000).toFixed(6)}s`;
  if (ms < 3600000) return `${+(ms / 60000).toFixed(6)}m`;
  return `${+(ms / 3600000).toFixed(6)}h`;
}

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

function checkAuth(cluster, request, connection) {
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

  if (script.delayHeadersMs) {
    if (timeoutMs !== null && script.delayHeadersMs >= timeoutMs) {
      await sleep(timeoutMs);
      return response.json(500, errorBody([{ code: 21002, msg: 'Request timed out and will be cancelled' }]));
    }
    await sleep(script.delayHeadersMs);
  }

  if (script.retriableErrors && attempt <= script.retriableErrors) {
    const e = { ...DEFAULT_RETRIABLE_ERROR, ...(script.retriableError ?? {}) };
    return response.json(e.status, errorBody([{ code: e.code, msg: e.msg, retriable: e.retriable }]));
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
  let framed = Boolean(script.contentLength);
  const emit = framed ? async (text) => pieces.push(Buffer.from(text)) : (text) => response.write(text);
  if (!framed) await response.head(status, headers);

  await emit(`{"requestID":${JSON.stringify(requestID)},"signature":{"*":"*"}`);
  if (errors) await emit(`,"errors":${JSON.stringify(errors)}`);
  let count = 0;
  let size = 0;
  if (hasRows) {
    await emit(',"results":[');
    for (const row of generateRows(script, builtin)) {
      if (script.closeAfterRows !== undefined && count >= script.closeAfterRows) {
        if (framed) break;
        closeMidBody(connection);
        return;
      }
      if (script.malformedAfterRows !== undefined && count >= script.malformedAfterRows) {
        await emit(',{"broken":]');
        break;
      }
      if (script.truncateAfterRows !== undefined && count >= script.truncateAfterRows) break;
      if (script.delayRowsMs && count > 0) await sleep(script.delayRowsMs);
      const text = JSON.stringify(row);
      await emit(count === 0 ? text : `,${text}`);
      count += 1;
      size += Buffer.byteLength(text);
      if (connection.closed) return;
    }
    const stopped =
      (script.malformedAfterRows !== undefined && count >= script.malformedAfterRows) ||
      (script.truncateAfterRows !== undefined && count >= script.truncateAfterRows);
    if (script.closeAfterRows !== undefined && count >= script.closeAfterRows && !framed) {
      closeMidBody(connection);
      return;
    }
    if (!stopped) await emit(']');
    if (stopped) {
      if (framed) {
        const bytes = Buffer.concat(pieces);
        await response.head(status, headers, { contentLength: bytes.length });
        await response.raw(bytes);
      } else {
        await response.end();
      }
      return;
    }
  }
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  const metrics = {
    elapsedTime: formatDuration(elapsedMs),
    executionTime: formatDuration(elapsedMs * 0.9),
    resultCount: count,
    resultSize: size,
    processedObjects: count,
  };
  if (errors) metrics.errorCount = errors.length ?? 1;
  if (hasRows) await emit(',"plans":{}');
  await emit(`,"status":${JSON.stringify(script.resultStatus ?? (errors ? 'fatal' : 'success'))}`);
  await emit(`,"metrics":${JSON.stringify(metrics)}`);
  if (hasRows) await emit(`,"warnings":${JSON.stringify(script.warnings ?? [])}`);
  await emit('}');
  if (framed) {
    const bytes = Buffer.concat(pieces);
    await response.head(status, headers, { contentLength: bytes.length });
    await response.raw(bytes);
  } else {
    await response.end();
  }
}
