// Request handling of the HTTP service ports: scripted rules first, then the
// app telemetry upgrade, echo mode, and the route table of the service. Each
// service module lists its own routes; ROUTE_SOURCES gathers them.
import { quellarRoutes } from './quellar.mjs';
import { searchRoutes } from './search_service.mjs';
import { viewRoutes } from './view_service.mjs';
import { queryServiceRoutes } from './query_service.mjs';
import { managementRoutes } from './management_service.mjs';
import { searchIndexRoutes } from './search_index_routes.mjs';
import { rbacRoutes } from './rbac_routes.mjs';
import { analyticsLinkRoutes } from './analytics_link_routes.mjs';
import { analyticsDdlRoutes } from './analytics_ddl_routes.mjs';
import { eventingRoutes } from './eventing_routes.mjs';
import { designDocumentRoutes } from './design_document_routes.mjs';
import { collectionsRoutes } from './collections_routes.mjs';
import { queryIndexRoutes } from './query_index_routes.mjs';
import { TELEMETRY_PATH } from './telemetry_collector.mjs';
import { RouteTable } from './http_routes.mjs';
import { answerWithFlood } from './flood_reply.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ping path of each service, as clients probe it.
export const PING_PATHS = Object.freeze({
  analytics: '/admin/ping',
  query: '/admin/ping',
  search: '/api/ping',
  views: '/',
  mgmt: '/',
  eventing: '/',
});

function pingRoutes() {
  return Object.entries(PING_PATHS).map(([service, path]) => ({
    service,
    method: 'GET',
    path,
    handler: (request, response) => response.json(200, { status: 'OK' }),
  }));
}

// Each source answers the routes of its services: [{ service, method, path, handler, when? }].
// A service's routes come from one file of its own; they are tried in this order.
// A guarded route stands before the unguarded one of the same path (the analytics statements
// before the analytics service's, the index catalogue before the query service's).
const ROUTE_SOURCES = [
  analyticsDdlRoutes,
  quellarRoutes,
  searchRoutes,
  viewRoutes,
  queryIndexRoutes,
  queryServiceRoutes,
  managementRoutes,
  rbacRoutes,
  pingRoutes,
  searchIndexRoutes,
  analyticsLinkRoutes,
  eventingRoutes,
  designDocumentRoutes,
  collectionsRoutes,
];

export function buildRouteTables(cluster) {
  const tables = new Map();
  for (const source of ROUTE_SOURCES) {
    for (const { service, method, path, handler, when } of source(cluster)) {
      if (!tables.has(service)) tables.set(service, new RouteTable(service));
      tables.get(service).add(method, path, handler, { when });
    }
  }
  return tables;
}

// The body as one chunk, then trailer fields of `bytes` bytes in all (one field, "x-trailer",
// of a value that fills them) and the blank line that ends them. A client that gives up on the
// trailer closes the connection while it is written.
async function answerWithTrailer(rule, headers, body, bytes, response, connection) {
  const name = 'x-trailer: ';
  const fields = `${name}${'t'.repeat(Math.max(0, bytes - name.length - 2))}\r\n`;
  try {
    await response.head(rule.status ?? 200, headers);
    await response.write(body);
    await response.raw(`0\r\n${fields}\r\n`);
  } catch {
    connection.closed = true;
    connection.socket.destroy();
  }
}

// Bytes of the rule's own in place of an answer (a port that does not speak HTTP, or HTTP broken on
// purpose): each text of `raw` as it is, RAW_GAP_MS after the one before, so that a client reads
// them apart. The connection then goes on as after any answer.
const RAW_GAP_MS = 50;

async function answerWithRaw(raw, response, connection) {
  const pieces = Array.isArray(raw) ? raw : [raw];
  try {
    for (const [index, piece] of pieces.entries()) {
      if (index > 0) await sleep(RAW_GAP_MS);
      await response.raw(Buffer.from(piece, 'latin1'));
    }
  } catch {
    connection.closed = true;
    connection.socket.destroy();
  }
}

// Answers a request with a scripted rule: any status, headers and body, after a delay, or a
// connection closed before the answer, after its head or after some of its body bytes, or a
// flood of a body (flood_reply.mjs), or a chunked body with trailer fields, or raw bytes.
async function answerWithRule(rule, response, connection) {
  if (rule.delayMs) await sleep(rule.delayMs);
  if (rule.close) {
    connection.closed = true;
    connection.socket.destroy();
    return;
  }
  if (rule.noReply) {
    connection.closed = true;
    return;
  }
  if (rule.raw !== undefined) return answerWithRaw(rule.raw, response, connection);
  if (rule.flood) return answerWithFlood(rule.flood, rule.status ?? 200, response, connection);
  response.splitWrites = rule.splitWrites ?? 0;
  response.closeAfter = Boolean(rule.connectionClose);
  const body = Buffer.from(typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body ?? {}));
  const headers = { 'content-type': 'application/json', ...(rule.headers ?? {}) };
  if (rule.trailerBytes !== undefined) return answerWithTrailer(rule, headers, body, rule.trailerBytes, response, connection);
  const cut = rule.closeAfterHead ? 0 : rule.closeAfterBodyBytes;
  if (cut === undefined) return response.send(rule.status ?? 200, headers, body);
  // The head announces the whole body; the connection ends after what was written reached the peer.
  await response.head(rule.status ?? 200, headers, { contentLength: body.length });
  if (cut > 0) await response.raw(body.subarray(0, cut));
  connection.closed = true;
  connection.socket.end();
}

export function makeHttpHandler(cluster, node, service) {
  return async (request, response, connection) => {
    const rule = cluster.takeHttpRule(node.index, service, request);
    if (rule) {
      if (request.record) request.record.rule = true;
      return answerWithRule(rule, response, connection);
    }
    if (service === 'mgmt' && request.path === TELEMETRY_PATH && request.headers.upgrade !== undefined) {
      return cluster.telemetry.accept(node, request, connection);
    }
    const behaviour = cluster.httpBehaviourFor(node.index, service);
    if (behaviour.echo) {
      return response.json(behaviour.echoStatus ?? 200, {
        method: request.method,
        path: request.target,
        headers: request.headers,
        body: request.body.toString('utf8'),
        service,
        node: node.index,
      });
    }
    const table = cluster.routeTables.get(service) ?? new RouteTable(service);
    return table.dispatch(request, response, connection);
  };
}
