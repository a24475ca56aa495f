// Request routing of the HTTP service ports: scripted rules, echo mode, ping
// paths, the Quellar endpoint, search queries and view queries.
import { handleQuellarRequest } from './quellar.mjs';
import { handleSearchRequest } from './search_service.mjs';
import { handleViewRequest } from './view_service.mjs';
import { handleQueryService } from './query_service.mjs';
import { TELEMETRY_PATH } from './telemetry_collector.mjs';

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

export function makeHttpHandler(cluster, node, service) {
  return async (request, response, connection) => {
    const rule = cluster.takeHttpRule(node.index, service, request);
    if (rule) {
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
      response.splitWrites = rule.splitWrites ?? 0;
      response.closeAfter = Boolean(rule.connectionClose);
      const body = typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body ?? {});
      return response.send(rule.status ?? 200, { 'content-type': 'application/json', ...(rule.headers ?? {}) }, body);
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
    if (service === 'analytics' && request.path === '/api/v1/request') {
      return handleQuellarRequest(cluster, request, response, connection);
    }
    if (service === 'search') {
      const handled = handleSearchRequest(cluster, request, response);
      if (handled !== false) return handled;
    }
    if (service === 'views') {
      const handled = handleViewRequest(cluster, request, response);
      if (handled !== false) return handled;
    }
    if ((service === 'query' || service === 'analytics') && request.path === '/query/service') {
      return handleQueryService(cluster, node, service, request, response, connection);
    }
    if (request.method === 'GET' && request.path === PING_PATHS[service]) {
      return response.json(200, { status: 'OK' });
    }
    return response.json(404, { errors: [{ code: 404, msg: `no handler for ${request.method} ${request.path}` }] });
  };
}
