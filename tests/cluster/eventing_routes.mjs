// The eventing service's function endpoints and status over a small model of functions: store
// (upsert), read, list, drop, deploy, undeploy, pause and resume, each function in its scope
// ("?bucket=&scope=", or the cluster's own scope "*"/"*"), and the service's error bodies by
// name. A function's code is compiled (never run) to find compilation errors; its keyspaces
// must exist in the cluster's buckets and manifests. The model lives in the scenario's
// management state, so `reset` starts with no functions.
import vm from 'node:vm';
import { checkAuth } from './quellar.mjs';

// Error names with the status and numeric code the service answers them with.
export const EVENTING_ERRORS = Object.freeze({
  ERR_APP_NOT_FOUND_TS: { status: 404, code: 10 },
  ERR_INVALID_CONFIG: { status: 400, code: 20 },
  ERR_HANDLER_COMPILATION: { status: 422, code: 27 },
  ERR_SRC_MB_SAME: { status: 422, code: 28 },
  ERR_BUCKET_MISSING: { status: 404, code: 31 },
  ERR_COLLECTION_MISSING: { status: 404, code: 32 },
  ERR_APP_ALREADY_DEPLOYED: { status: 406, code: 41 },
  ERR_APP_NOT_DEPLOYED: { status: 406, code: 42 },
  ERR_APP_NOT_UNDEPLOYED: { status: 406, code: 43 },
});

// What the service sends back of a curl binding's credentials.
export const MASKED_SECRET = '*****';

const ADMIN_SCOPE = '*';

function model(cluster) {
  cluster.management.eventing ??= { functions: new Map() };
  return cluster.management.eventing;
}

function sendError(response, name, description, runtimeInfo) {
  const { status, code } = EVENTING_ERRORS[name];
  const body = { name, code, description, attributes: null };
  if (runtimeInfo !== undefined) body.runtime_info = { code, info: runtimeInfo };
  return response.json(status, body);
}

// The scope a request names: both "bucket" and "scope", or the cluster's own.
function requestScope(query) {
  const pairs = new Map(query);
  if (pairs.has('bucket') && pairs.has('scope')) return { bucket: pairs.get('bucket'), scope: pairs.get('scope') };
  return { bucket: ADMIN_SCOPE, scope: ADMIN_SCOPE };
}

const keyOf = (name, { bucket, scope }) => JSON.stringify([bucket, scope, name]);

// Whether bucket.scope.collection exists ("" parts read as the defaults); the error name if not.
function missingKeyspace(cluster, bucket, scope, collection) {
  if (!cluster.buckets.has(bucket)) return 'ERR_BUCKET_MISSING';
  const { manifest } = cluster.documents.bucket(bucket);
  const path = `${scope || '_default'}.${collection || '_default'}`;
  return manifest.byPath.has(path) ? null : 'ERR_COLLECTION_MISSING';
}

// The definition as the service lists it: secrets masked, the scope named.
function listed(entry) {
  const definition = structuredClone(entry.definition);
  for (const binding of definition.depcfg?.curl ?? []) {
    if (binding.password !== undefined) binding.password = MASKED_SECRET;
    if (binding.bearer_key !== undefined) binding.bearer_key = MASKED_SECRET;
  }
  definition.function_scope = { ...entry.scope };
  definition.settings = {
    ...(definition.settings ?? {}),
    deployment_status: entry.deployed,
    processing_status: entry.deployed && !entry.paused,
  };
  definition.version ??= 'tw-3.2.0-1000';
  definition.handleruuid = entry.handlerUuid;
  definition.function_instance_id = entry.instanceId;
  return definition;
}

// The reason a definition is refused, as [name, description], or null.
function refusal(cluster, name, definition) {
  if (typeof definition !== 'object' || definition === null || Array.isArray(definition)) {
    return ['ERR_INVALID_CONFIG', 'the definition must be a JSON object'];
  }
  if (definition.appname !== name) return ['ERR_INVALID_CONFIG', `appname must be "${name}", as in the path`];
  if (typeof definition.appcode !== 'string') return ['ERR_INVALID_CONFIG', 'appcode must be a string'];
  const depcfg = definition.depcfg;
  if (typeof depcfg !== 'object' || depcfg === null || typeof depcfg.source_bucket !== 'string' ||
      typeof depcfg.metadata_bucket !== 'string') {
    return ['ERR_INVALID_CONFIG', 'depcfg must name the source and metadata buckets'];
  }
  for (const side of ['source', 'metadata']) {
    const missing = missingKeyspace(cluster, depcfg[`${side}_bucket`], depcfg[`${side}_scope`], depcfg[`${side}_collection`]);
    if (missing) return [missing, `the ${side} keyspace does not exist`];
  }
  const same = ['bucket', 'scope', 'collection'].every(
    (part) => (depcfg[`source_${part}`] || '_default') === (depcfg[`metadata_${part}`] || '_default'),
  );
  if (same) return ['ERR_SRC_MB_SAME', 'source and metadata keyspaces must differ'];
  for (const binding of depcfg.buckets ?? []) {
    if (typeof binding?.alias !== 'string' || !['r', 'rw'].includes(binding.access)) {
      return ['ERR_INVALID_CONFIG', 'a bucket binding needs an alias and access "r" or "rw"'];
    }
    const missing = missingKeyspace(cluster, binding.bucket_name, binding.scope_name, binding.collection_name);
    if (missing) return [missing, `the keyspace of binding ${binding.alias} does not exist`];
  }
  for (const binding of depcfg.curl ?? []) {
    const auth = binding?.auth_type;
    if (!['no-auth', 'basic', 'digest', 'bearer'].includes(auth) || typeof binding.hostname !== 'string') {
      return ['ERR_INVALID_CONFIG', 'a curl binding needs a hostname and a known auth_type'];
    }
    if ((auth === 'basic' || auth === 'digest') && (typeof binding.username !== 'string' || typeof binding.password !== 'string')) {
      return ['ERR_INVALID_CONFIG', `a ${auth} binding needs a username and a password`];
    }
    if (auth === 'bearer' && typeof binding.bearer_key !== 'string') {
      return ['ERR_INVALID_CONFIG', 'a bearer binding needs a bearer_key'];
    }
  }
  try {
    // compiled only: nothing of the code runs here
    new vm.Script(definition.appcode, { filename: name });
  } catch (err) {
    return ['ERR_HANDLER_COMPILATION', `${name}: ${err.message}`];
  }
  return null;
}

function statusEntry(cluster, entry) {
  const nodes = eventingNodes(cluster);
  return {
    name: entry.definition.appname,
    composite_status: entry.deployed ? (entry.paused ? 'paused' : 'deployed') : 'undeployed',
    num_bootstrapping_nodes: 0,
    num_deployed_nodes: entry.deployed ? nodes : 0,
    deployment_status: entry.deployed,
    processing_status: entry.deployed && !entry.paused,
    redeploy_required: false,
    function_scope: { ...entry.scope },
  };
}

function eventingNodes(cluster) {
  return cluster.nodes.filter((n) => n.inMap && !n.droppedServices.has('eventingAdminPort')).length;
}

export function eventingRoutes(cluster) {
  // Every route needs valid credentials; a route on a function needs the function.
  const guarded = (handler, { existing = true } = {}) => (request, response, connection, { params, query }) => {
    if (!checkAuth(cluster, request, connection)) {
      return response.send(401, { 'www-authenticate': 'Basic realm="eventing"' }, '');
    }
    const scope = requestScope(query);
    const key = keyOf(params.name, scope);
    const entry = model(cluster).functions.get(key);
    if (existing && !entry) {
      return sendError(response, 'ERR_APP_NOT_FOUND_TS', `Function: ${params.name} not found`);
    }
    return handler({ request, response, name: params.name, scope, key, entry });
  };
  const route = (method, path, handler, options) => ({ service: 'eventing', method, path, handler: guarded(handler, options) });
  const done = (response) => response.send(200, {}, '');
  return [
    route('GET', '/api/v1/functions', ({ response }) =>
      response.json(200, [...model(cluster).functions.values()].map(listed)), { existing: false }),
    route('GET', '/api/v1/status', ({ response }) =>
      response.json(200, {
        num_eventing_nodes: eventingNodes(cluster),
        apps: [...model(cluster).functions.values()].map((entry) => statusEntry(cluster, entry)),
      }), { existing: false }),
    route('GET', '/api/v1/functions/{name}', ({ response, entry }) => response.json(200, listed(entry))),
    route('POST', '/api/v1/functions/{name}', ({ request, response, name, scope, key, entry }) => {
      if (entry?.deployed) return sendError(response, 'ERR_APP_NOT_UNDEPLOYED', `Function: ${name} is deployed`);
      let definition;
      try {
        definition = JSON.parse(request.body.toString('utf8'));
      } catch {
        return sendError(response, 'ERR_INVALID_CONFIG', 'the body is not JSON');
      }
      const refused = refusal(cluster, name, definition);
      if (refused) return sendError(response, ...refused);
      const settings = definition.settings ?? {};
      model(cluster).functions.set(key, {
        definition,
        scope,
        deployed: settings.deployment_status === true,
        paused: settings.deployment_status === true && settings.processing_status === false,
        handlerUuid: entry?.handlerUuid ?? Math.floor(Math.random() * 2 ** 31),
        instanceId: entry?.instanceId ?? Math.random().toString(36).slice(2, 8),
      });
      return response.json(200, { code: 0, info: { status: `Stored function: '${name}' in metakv` } });
    }, { existing: false }),
    route('DELETE', '/api/v1/functions/{name}', ({ response, name, key, entry }) => {
      if (entry.deployed) return sendError(response, 'ERR_APP_NOT_UNDEPLOYED', `Function: ${name} is deployed`);
      model(cluster).functions.delete(key);
      return done(response);
    }),
    route('POST', '/api/v1/functions/{name}/deploy', ({ response, name, entry }) => {
      if (entry.deployed) return sendError(response, 'ERR_APP_ALREADY_DEPLOYED', `Function: ${name} is already deployed`);
      Object.assign(entry, { deployed: true, paused: false });
      return done(response);
    }),
    route('POST', '/api/v1/functions/{name}/undeploy', ({ response, name, entry }) => {
      if (!entry.deployed) return sendError(response, 'ERR_APP_NOT_DEPLOYED', `Function: ${name} is not deployed`);
      Object.assign(entry, { deployed: false, paused: false });
      return done(response);
    }),
    route('POST', '/api/v1/functions/{name}/pause', ({ response, name, entry }) => {
      if (!entry.deployed) return sendError(response, 'ERR_APP_NOT_DEPLOYED', `Function: ${name} is not deployed`);
      if (entry.paused) {
        return sendError(response, 'ERR_APP_NOT_DEPLOYED', `Function: ${name} is not running`,
          `Function: ${name} is already in paused state`);
      }
      entry.paused = true;
      return done(response);
    }),
    route('POST', '/api/v1/functions/{name}/resume', ({ response, name, entry }) => {
      if (!entry.deployed) return sendError(response, 'ERR_APP_NOT_DEPLOYED', `Function: ${name} is not deployed`);
      // resuming a running function changes nothing
      entry.paused = false;
      return done(response);
    }),
  ];
}
