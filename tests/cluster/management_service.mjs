// The management service's buckets and cluster routes: create, update, get,
// list, drop and flush buckets (form bodies in, bucket JSON out), describe a
// bucket (its map) and the cluster, and switch developer preview on. Buckets
// are the cluster's own (`cluster.buckets`), the ones the key-value side
// selects, so a bucket created here can be selected at once and a dropped one
// no longer can.
import { checkAuth } from './quellar.mjs';
import { bucketCapabilities } from './cluster_map.mjs';
import { parseQuery } from './http_routes.mjs';

const FORM = 'application/x-www-form-urlencoded';
export const BUCKET_NAME_MAX = 100;
export const MIN_RAM_QUOTA_MB = 100;
// The memory every node gives to buckets; the quotas of all buckets share it.
export const CLUSTER_MEMORY_QUOTA_MB = 8192;
export const SERVER_VERSION = '3.2.0-1000-tarnwick';
const MAX_REPLICAS = 3;
const MAX_TTL = 2147483647;

// Bucket types as created ("vellmor" is the older name of tarnwick) and as a bucket's JSON names
// them: the persistent type keeps its older name there, as servers answer it.
const BUCKET_TYPES = { tarnwick: 'tarnwick', vellmor: 'tarnwick', memcached: 'memcached', ephemeral: 'ephemeral' };
const TYPE_IN_JSON = { tarnwick: 'vellmor', memcached: 'memcached', ephemeral: 'ephemeral' };
const EVICTION = { tarnwick: ['valueOnly', 'fullEviction'], ephemeral: ['noEviction', 'nruEviction'], memcached: [] };
const DURABILITY = {
  tarnwick: ['none', 'majority', 'majorityAndPersistActive', 'persistToMajority'],
  ephemeral: ['none', 'majority'],
  memcached: [],
};
const COMPRESSION = ['off', 'passive', 'active'];
const CONFLICT_RESOLUTION = ['seqno', 'lww', 'custom'];
const STORAGE_BACKENDS = ['tarnstore', 'basalt'];
const NUM_VBUCKETS = [128, 1024];

// The settings of a bucket made without any, as a create that names only the bucket gets them.
export function defaultBucketSettings(overrides = {}) {
  return {
    bucketType: 'tarnwick',
    ramQuotaMB: MIN_RAM_QUOTA_MB,
    replicaNumber: 1,
    replicaIndex: false,
    maxTTL: 0,
    flushEnabled: false,
    evictionPolicy: 'valueOnly',
    compressionMode: 'passive',
    conflictResolutionType: 'seqno',
    durabilityMinLevel: 'none',
    storageBackend: 'tarnstore',
    numVBuckets: 1024,
    historyRetentionCollectionDefault: true,
    historyRetentionBytes: 0,
    historyRetentionSeconds: 0,
    ...overrides,
  };
}

// ---- form fields ----

// Errors by field, as the service answers them in "errors".
export class FormErrors {
  constructor() {
    this.errors = {};
  }

  add(field, message) {
    if (this.errors[field] === undefined) this.errors[field] = message;
  }

  get empty() {
    return Object.keys(this.errors).length === 0;
  }
}

function integer(text, field, errors, { min = 0, max = Number.MAX_SAFE_INTEGER, message } = {}) {
  if (!/^[0-9]+$/.test(text) || Number(text) < min || Number(text) > max) {
    errors.add(field, message ?? `The value must be an integer between ${min} and ${max}.`);
    return undefined;
  }
  return Number(text);
}

function oneOf(text, field, errors, values) {
  if (!values.includes(text)) {
    errors.add(field, `The value must be one of the following: [${values.join(',')}]`);
    return undefined;
  }
  return text;
}

function flag(text, field, errors, words = ['0', '1']) {
  const value = oneOf(text, field, errors, words);
  return value === undefined ? undefined : value === words[1];
}

export function checkBucketName(name, errors) {
  if (name === undefined || name === '') return errors.add('name', 'Bucket name cannot be empty');
  if (name.length > BUCKET_NAME_MAX) return errors.add('name', `Bucket name cannot exceed ${BUCKET_NAME_MAX} characters`);
  if (!/^[A-Za-z0-9._%-]+$/.test(name)) {
    return errors.add(
      'name',
      'Bucket name can only contain characters in range A-Z, a-z, 0-9 as well as underscore, period, dash & percent.',
    );
  }
  if (name.startsWith('.')) return errors.add('name', 'Bucket name cannot start with dot.');
  return undefined;
}

// The fields of a form that a create (or an update) may carry; the first of a repeated name
// counts. Unknown names are errors, as the service refuses them.
const CREATE_FIELDS = [
  'name', 'bucketType', 'ramQuotaMB', 'replicaNumber', 'maxTTL', 'replicaIndex', 'historyRetentionCollectionDefault',
  'historyRetentionBytes', 'historyRetentionSeconds', 'flushEnabled', 'numVBuckets', 'evictionPolicy',
  'compressionMode', 'conflictResolutionType', 'durabilityMinLevel', 'storageBackend',
];
const FIXED_AT_CREATE = ['name', 'bucketType', 'conflictResolutionType', 'storageBackend', 'numVBuckets'];

function formFields(pairs, errors) {
  const fields = new Map();
  for (const [name, value] of pairs) {
    if (!CREATE_FIELDS.includes(name)) errors.add(name, 'Unsupported key');
    else if (!fields.has(name)) fields.set(name, value);
  }
  return fields;
}

// Reads the settings a form sets over `base` (a bucket's current settings, or the defaults of a
// new bucket of the form's type). Returns the new settings; refusals go to `errors`.
function applyForm(fields, base, errors, { creating, previewOn = false }) {
  const s = { ...base };
  const type = s.bucketType;
  const notFor = (field, types, what) => {
    if (fields.has(field) && types.includes(type)) {
      errors.add(field, `${what} is not supported for ${type} buckets`);
      return true;
    }
    return false;
  };
  if (fields.has('ramQuotaMB')) {
    s.ramQuotaMB = integer(fields.get('ramQuotaMB'), 'ramQuotaMB', errors, {
      message: 'The RAM quota must be a number.',
    });
    if (s.ramQuotaMB !== undefined && s.ramQuotaMB < MIN_RAM_QUOTA_MB) {
      errors.add('ramQuotaMB', `RAM quota cannot be less than ${MIN_RAM_QUOTA_MB} MiB`);
    }
  }
  if (fields.has('replicaNumber') && !notFor('replicaNumber', ['memcached'], 'Replica number')) {
    s.replicaNumber = integer(fields.get('replicaNumber'), 'replicaNumber', errors, {
      max: MAX_REPLICAS,
      message: `Replica number must be an integer between 0 and ${MAX_REPLICAS}`,
    });
  }
  if (fields.has('maxTTL') && !notFor('maxTTL', ['memcached'], 'Max TTL')) {
    s.maxTTL = integer(fields.get('maxTTL'), 'maxTTL', errors, {
      max: MAX_TTL,
      message: `Max TTL must be an integer between 0 and ${MAX_TTL}`,
    });
  }
  if (fields.has('replicaIndex') && !notFor('replicaIndex', ['memcached', 'ephemeral'], 'Replica index')) {
    s.replicaIndex = flag(fields.get('replicaIndex'), 'replicaIndex', errors);
  }
  if (fields.has('flushEnabled')) s.flushEnabled = flag(fields.get('flushEnabled'), 'flushEnabled', errors);
  if (fields.has('evictionPolicy') && !notFor('evictionPolicy', ['memcached'], 'Eviction policy')) {
    s.evictionPolicy = oneOf(fields.get('evictionPolicy'), 'evictionPolicy', errors, EVICTION[type]);
  }
  if (fields.has('compressionMode') && !notFor('compressionMode', ['memcached'], 'Compression mode')) {
    s.compressionMode = oneOf(fields.get('compressionMode'), 'compressionMode', errors, COMPRESSION);
  }
  if (fields.has('durabilityMinLevel') && !notFor('durabilityMinLevel', ['memcached'], 'Durability minimum level')) {
    s.durabilityMinLevel = oneOf(fields.get('durabilityMinLevel'), 'durabilityMinLevel', errors, DURABILITY[type]);
  }
  for (const field of FIXED_AT_CREATE) {
    // an update may repeat what the bucket already has (a get's settings sent back), not change it
    const unchanged = fields.get(field) === String(base[field]);
    if (!creating && field !== 'name' && fields.has(field) && !unchanged) {
      errors.add(field, `${field} cannot be changed after the bucket was created`);
    }
  }
  if (creating) {
    if (fields.has('conflictResolutionType')) {
      s.conflictResolutionType = oneOf(fields.get('conflictResolutionType'), 'conflictResolutionType', errors, CONFLICT_RESOLUTION);
      if (s.conflictResolutionType === 'custom' && !previewOn) {
        errors.add('conflictResolutionType', 'Conflict resolution type custom is supported only with developer preview enabled');
      }
    }
    if (fields.has('storageBackend') && !notFor('storageBackend', ['memcached', 'ephemeral'], 'Storage backend')) {
      s.storageBackend = oneOf(fields.get('storageBackend'), 'storageBackend', errors, STORAGE_BACKENDS);
    }
    if (fields.has('numVBuckets') && !notFor('numVBuckets', ['memcached'], 'Number of vbuckets')) {
      const n = integer(fields.get('numVBuckets'), 'numVBuckets', errors);
      if (n !== undefined && !NUM_VBUCKETS.includes(n)) {
        errors.add('numVBuckets', `Number of vbuckets must be one of ${NUM_VBUCKETS.join(', ')}`);
      }
      s.numVBuckets = n;
    }
  }
  // History retention keeps old versions on disk: only the basalt backend has it.
  for (const field of ['historyRetentionCollectionDefault', 'historyRetentionBytes', 'historyRetentionSeconds']) {
    if (!fields.has(field)) continue;
    if (type !== 'tarnwick' || s.storageBackend !== 'basalt') {
      errors.add(field, 'History retention can only be used with the basalt storage backend');
      continue;
    }
    s[field] =
      field === 'historyRetentionCollectionDefault'
        ? flag(fields.get(field), field, errors, ['false', 'true'])
        : integer(fields.get(field), field, errors, { max: 0xffffffff });
  }
  return s;
}

// ---- bucket JSON ----

function nodeHostname(cluster, node) {
  const host = cluster.state.hostMode === 'ipv6' && node.ipv6Hostname ? `[${node.ipv6Hostname}]` : node.hostname;
  return `${host}:${node.ports.mgmt}`;
}

// The service names a node lists, of the services it runs.
const NODE_SERVICES = [['kv', 'kv'], ['qryx', 'qryx'], ['tzan', 'tzan'], ['fts', 'fts'], ['eventingAdminPort', 'eventing']];

function nodeServices(node) {
  return NODE_SERVICES.filter(([key]) => !node.droppedServices.has(key)).map(([, name]) => name);
}

function mapNodes(cluster) {
  return cluster.nodes.filter((n) => n.inMap);
}

function itemCount(cluster, name) {
  const store = cluster.documents.buckets.get(name);
  if (!store) return 0;
  let count = 0;
  for (const docs of store.collections.values()) for (const doc of docs.values()) if (!doc.deleted) count += 1;
  return count;
}

export function bucketJson(cluster, bucket) {
  const s = bucket.settings;
  const persistent = s.bucketType === 'tarnwick';
  const nodes = mapNodes(cluster);
  const capabilities =
    s.bucketType === 'memcached' ? [] : bucketCapabilities(bucket);
  const base = `/pools/default/buckets/${encodeURIComponent(bucket.name)}`;
  const json = {
    name: bucket.name,
    uuid: bucket.uuid,
    bucketType: TYPE_IN_JSON[s.bucketType],
    nodeLocator: s.bucketType === 'memcached' ? 'ketama' : 'vbucket',
    uri: `${base}?bucket_uuid=${bucket.uuid}`,
    controllers: {
      compactAll: `${base}/controller/compactBucket`,
      ...(s.flushEnabled ? { flush: `${base}/controller/doFlush` } : {}),
    },
    quota: { ram: s.ramQuotaMB * 1048576 * nodes.length, rawRAM: s.ramQuotaMB * 1048576 },
    replicaNumber: s.bucketType === 'memcached' ? 0 : s.replicaNumber,
    conflictResolutionType: s.conflictResolutionType,
    evictionPolicy: s.bucketType === 'memcached' ? '' : s.evictionPolicy,
    bucketCapabilitiesVer: '',
    bucketCapabilities: capabilities,
    basicStats: { itemCount: itemCount(cluster, bucket.name), quotaPercentUsed: 0, opsPerSec: 0 },
    nodes: nodes.map((n) => ({
      hostname: nodeHostname(cluster, n),
      status: 'healthy',
      clusterMembership: 'active',
      version: SERVER_VERSION,
      os: 'x86_64-pc-linux-gnu',
      services: nodeServices(n),
      ports: { direct: n.ports.kv, httpsMgmt: n.ports.mgmtSSL, httpsCAPI: n.ports.tapiSSL },
    })),
  };
  if (s.bucketType !== 'memcached') {
    json.maxTTL = s.maxTTL;
    json.compressionMode = s.compressionMode;
    json.durabilityMinLevel = s.durabilityMinLevel;
    json.numVBuckets = s.numVBuckets;
  }
  if (persistent) {
    json.replicaIndex = s.replicaIndex;
    json.storageBackend = s.storageBackend;
    if (s.storageBackend === 'basalt') {
      json.historyRetentionCollectionDefault = s.historyRetentionCollectionDefault;
      json.historyRetentionBytes = s.historyRetentionBytes;
      json.historyRetentionSeconds = s.historyRetentionSeconds;
    }
  }
  return json;
}

function clusterJson(cluster) {
  return {
    name: 'default',
    clusterName: cluster.state.clusterName,
    clusterUUID: cluster.state.clusterUUID,
    isDeveloperPreview: cluster.management.developerPreview,
    memoryQuota: CLUSTER_MEMORY_QUOTA_MB,
    rebalanceStatus: 'none',
    nodes: mapNodes(cluster).map((n) => ({
      hostname: nodeHostname(cluster, n),
      otpNode: `ns_1@${n.hostname}`,
      nodeUUID: n.nodeUUID,
      thisNode: false,
      status: 'healthy',
      clusterMembership: 'active',
      version: SERVER_VERSION,
      os: 'x86_64-pc-linux-gnu',
      serverGroup: n.serverGroup,
      services: nodeServices(n),
      ports: { direct: n.ports.kv, httpsMgmt: n.ports.mgmtSSL },
    })),
    bucketNames: [...cluster.buckets.values()].map((b) => ({ bucketName: b.name, uuid: b.uuid })),
    buckets: { uri: '/pools/default/buckets' },
  };
}

// ---- answers ----

export function unauthorized(response) {
  return response.send(401, { 'www-authenticate': 'Basic realm="Tarnwick Server Admin / REST"' }, '');
}

export function notFound(response) {
  return response.send(404, { 'content-type': 'text/plain' }, 'Requested resource not found.\r\n');
}

export function formErrors(response, errors, extra = {}) {
  return response.json(400, { errors: errors.errors, ...extra });
}

function ramSummary(cluster, excluding) {
  let used = 0;
  for (const b of cluster.buckets.values()) if (b.name !== excluding) used += b.settings.ramQuotaMB;
  return used;
}

// The form pairs of a POST body, or null after a refusal written to `errors`: a body of another
// content type, or one with a bad escape.
export function readForm(request, errors) {
  const text = request.body.toString('utf8');
  if (text === '') return [];
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== FORM) {
    errors.add('_', `The content type must be ${FORM}`);
    return null;
  }
  try {
    return parseQuery(text);
  } catch (err) {
    errors.add('_', err.message);
    return null;
  }
}

function createBucket(cluster, response, form) {
  const errors = new FormErrors();
  const fields = formFields(form, errors);
  const name = fields.get('name');
  checkBucketName(name, errors);
  if (name !== undefined && cluster.buckets.has(name)) errors.add('name', 'Bucket with given name already exists');
  const typeText = fields.get('bucketType') ?? 'tarnwick';
  const type = BUCKET_TYPES[typeText];
  if (type === undefined) errors.add('bucketType', 'invalid bucket type');
  const base = defaultBucketSettings({
    bucketType: type ?? 'tarnwick',
    replicaNumber: type === 'memcached' ? 0 : 1,
    evictionPolicy: type === 'ephemeral' ? 'noEviction' : type === 'memcached' ? '' : 'valueOnly',
  });
  if (!fields.has('ramQuotaMB')) errors.add('ramQuotaMB', 'The RAM quota must be specified');
  const settings = applyForm(fields, base, errors, { creating: true, previewOn: cluster.management.developerPreview });
  if (errors.empty && ramSummary(cluster) + settings.ramQuotaMB > CLUSTER_MEMORY_QUOTA_MB) {
    errors.add('ramQuotaMB', 'RAM quota specified is too large to be provisioned into this cluster.');
  }
  if (!errors.empty) {
    return formErrors(response, errors, {
      summaries: { ramSummary: { total: CLUSTER_MEMORY_QUOTA_MB * 1048576, otherBuckets: ramSummary(cluster) * 1048576 } },
    });
  }
  cluster.addBucket(name, settings);
  return response.send(202, {}, '');
}

function updateBucket(cluster, bucket, response, form) {
  const errors = new FormErrors();
  const fields = formFields(form, errors);
  if (fields.has('name') && fields.get('name') !== bucket.name) errors.add('name', 'Bucket name cannot be changed');
  const settings = applyForm(fields, bucket.settings, errors, { creating: false });
  if (errors.empty && ramSummary(cluster, bucket.name) + settings.ramQuotaMB > CLUSTER_MEMORY_QUOTA_MB) {
    errors.add('ramQuotaMB', 'RAM quota specified is too large to be provisioned into this cluster.');
  }
  if (!errors.empty) return formErrors(response, errors);
  bucket.settings = settings;
  cluster.state.rev += 1;
  return response.send(200, {}, '');
}

function developerPreview(cluster, response, form) {
  const errors = new FormErrors();
  let enabled;
  for (const [name, value] of form) {
    if (name !== 'enabled') errors.add(name, 'Unsupported key');
    else if (enabled === undefined) enabled = flag(value, 'enabled', errors, ['false', 'true']);
  }
  if (enabled === undefined && errors.empty) errors.add('enabled', 'The value must be specified');
  if (enabled === false && cluster.management.developerPreview) {
    errors.add('enabled', 'Developer preview cannot be disabled once it has been enabled');
  }
  if (!errors.empty) return formErrors(response, errors);
  if (enabled) cluster.management.developerPreview = true;
  return response.send(200, {}, '');
}

export function managementRoutes(cluster) {
  // Every route needs valid credentials (else 401), a bucket route a bucket that exists (else
  // 404), and one that takes a form a readable form body (else 400).
  const guarded = (handler, { bucket: needsBucket = false, form: needsForm = false } = {}) =>
    (request, response, connection, { params }) => {
      if (!checkAuth(cluster, request, connection)) return unauthorized(response);
      const bucket = needsBucket ? cluster.buckets.get(params.name) : null;
      if (needsBucket && !bucket) return notFound(response);
      let form = [];
      if (needsForm) {
        const errors = new FormErrors();
        form = readForm(request, errors);
        if (form === null) return formErrors(response, errors);
      }
      return handler({ request, response, bucket, form });
    };
  const route = (method, path, handler, options) => ({ service: 'mgmt', method, path, handler: guarded(handler, options) });
  const bucketRoute = { bucket: true };
  return [
    route('GET', '/pools/default', ({ response }) => response.json(200, clusterJson(cluster))),
    route('GET', '/pools/default/buckets', ({ response }) =>
      response.json(200, [...cluster.buckets.values()].map((b) => bucketJson(cluster, b)))),
    route('POST', '/pools/default/buckets', ({ response, form }) => createBucket(cluster, response, form), { form: true }),
    route('GET', '/pools/default/buckets/{name}', ({ response, bucket }) => response.json(200, bucketJson(cluster, bucket)),
      bucketRoute),
    route('POST', '/pools/default/buckets/{name}', ({ response, bucket, form }) =>
      updateBucket(cluster, bucket, response, form), { bucket: true, form: true }),
    route('DELETE', '/pools/default/buckets/{name}', ({ response, bucket }) => {
      cluster.dropBucket(bucket.name);
      return response.send(200, {}, '');
    }, bucketRoute),
    route('POST', '/pools/default/buckets/{name}/controller/doFlush', ({ response, bucket }) => {
      if (!bucket.settings.flushEnabled) return response.json(400, { _: 'Flush is disabled for the bucket' });
      cluster.flushBucket(bucket.name);
      return response.send(200, {}, '');
    }, bucketRoute),
    route('GET', '/pools/default/b/{name}', ({ response, bucket }) => {
      const map = cluster.mapFor(bucket.name);
      if (bucket.settings.bucketType === 'tarnwick') map.storageBackend = bucket.settings.storageBackend;
      return response.json(200, map);
    }, bucketRoute),
    route('POST', '/settings/developerPreview', ({ response, form }) => developerPreview(cluster, response, form),
      { form: true }),
  ];
}
