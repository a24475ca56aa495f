// Builds the cluster-map JSON the nodes hand out: the cluster-level map
// (no bucket) and one map per bucket with its vbucket server map.

import { TELEMETRY_PATH } from './telemetry_collector.mjs';

// Service keys of a node, plain and TLS, in the order the map writes them.
export const SERVICE_KEYS = Object.freeze([
  ['kv', 'kvSSL'],
  ['mgmt', 'mgmtSSL'],
  ['tzan', 'tzanSSL'],
  ['qryx', 'qryxSSL'],
  ['fts', 'ftsSSL'],
  ['tapi', 'tapiSSL'],
  ['eventingAdminPort', 'eventingSSL'],
]);

export const BUCKET_CAPABILITIES = Object.freeze([
  'collections', 'durableWrite', 'tombstonedUserXAttrs', 'tarnapi', 'subdoc.ReplaceBodyWithXattr',
  'subdoc.DocumentMacroSupport', 'subdoc.ReviveDocument', 'dcp.IgnorePurgedTombstones', 'preserve_expiry',
  'querySystemCollection', 'mobileSystemCollection', 'subdoc.ReplicaRead', 'rangeScan', 'dcp', 'twhello',
  'touch', 'cccp', 'xdcrCheckpointing', 'nodesExt', 'xattr',
]);

// The capabilities a bucket's map lists: the defaults, "nonDedupedHistory" for a basalt bucket,
// those a test added (setBucketCapability), less those it took away.
export function bucketCapabilities(bucket) {
  const names = [...BUCKET_CAPABILITIES];
  if (bucket.settings?.storageBackend === 'basalt') names.push('nonDedupedHistory');
  for (const name of bucket.withCapabilities ?? []) if (!names.includes(name)) names.push(name);
  return names.filter((c) => !bucket.withoutCapabilities?.has(c));
}

export const CLUSTER_CAPABILITIES = Object.freeze({
  qryx: ['costBasedOptimizer', 'indexAdvisor', 'javaScriptFunctions', 'inlineFunctions',
    'enhancedPreparedStatements', 'readFromReplica'],
  search: ['vectorSearch', 'scopedSearchIndex'],
});

// The service keys of the services a node runs, with their ports.
function servicePorts(node, ports) {
  const services = {};
  for (const [plain, tls] of SERVICE_KEYS) {
    if (node.droppedServices.has(plain) || ports[plain] === undefined) continue;
    services[plain] = ports[plain];
    if (ports[tls] !== undefined) services[tls] = ports[tls];
  }
  return services;
}

function vbucketMap(partitions, serverCount, numReplicas) {
  const rows = [];
  for (let vb = 0; vb < partitions; vb++) {
    const row = [vb % serverCount];
    for (let r = 1; r <= numReplicas; r++) row.push(r < serverCount ? (vb + r) % serverCount : -1);
    rows.push(row);
  }
  return rows;
}

// The name of a node in the map by the host mode: its IPv4 address ("ip"), the
// placeholder a client replaces with its bootstrap host ("$HOST"), or its IPv6
// loopback address ("ipv6", on the same ports).
function mapHostname(state, node) {
  if (state.hostMode === '$HOST') return '$HOST';
  if (state.hostMode === 'ipv6') return node.ipv6Hostname;
  return node.hostname;
}

// A "serverList" entry: an IPv6 address is bracketed, since a colon ends the host.
function serverEntry(hostname, port) {
  return hostname.includes(':') ? `[${hostname}]:${port}` : `${hostname}:${port}`;
}

// state: { rev, revEpoch, clusterName, clusterUUID, hostMode, nodes: [{ hostname, ipv6Hostname,
//   nodeUUID, serverGroup, ports, droppedServices:Set, inMap, alternate?: { hostname, ports } }],
//   partitions, numReplicas }
// thisNode: index of the node serving the request, or -1.
export function buildClusterMap(state, { bucket = null, thisNode = -1 } = {}) {
  // A reader takes the position in "nodesExt" as the node index that vbucket
  // entries refer to, and the vbucket map indexes "serverList": so the nodes
  // with a key-value service come first, in "serverList" order.
  const inMap = state.nodes.filter((n) => n.inMap);
  const kvNodes = inMap.filter((n) => !n.droppedServices.has('kv'));
  const nodes = [...kvNodes, ...inMap.filter((n) => n.droppedServices.has('kv'))];
  const map = {
    rev: state.rev,
    revEpoch: state.revEpoch,
  };
  if (bucket) {
    map.name = bucket.name;
    map.uuid = bucket.uuid;
    map.nodeLocator = 'vbucket';
    map.bucketCapabilitiesVer = '';
    map.bucketCapabilities = bucketCapabilities(bucket);
    map.collectionsManifestUid = bucket.collectionsManifestUid ?? '0';
  }
  map.nodesExt = nodes.map((node) => {
    const services = servicePorts(node, node.ports);
    const entry = {
      services,
      hostname: mapHostname(state, node),
      nodeUUID: node.nodeUUID,
      serverGroup: node.serverGroup,
      appTelemetryPath: TELEMETRY_PATH,
    };
    if (node.index === thisNode) entry.thisNode = true;
    if (node.alternate) {
      entry.alternateAddresses = {
        external: { hostname: node.alternate.hostname, ports: servicePorts(node, node.alternate.ports) },
      };
    }
    return entry;
  });
  if (bucket) {
    const serverList = kvNodes.map((n) => serverEntry(mapHostname(state, n), n.ports.kv));
    map.vBucketServerMap = {
      hashAlgorithm: 'CRC',
      numReplicas: state.numReplicas,
      serverList,
      vBucketMap: kvNodes.length === 0 ? [] : vbucketMap(state.partitions, kvNodes.length, state.numReplicas),
    };
  }
  map.clusterCapabilitiesVer = [1, 0];
  map.clusterCapabilities = structuredClone(state.clusterCapabilities ?? CLUSTER_CAPABILITIES);
  map.clusterName = state.clusterName;
  map.clusterUUID = state.clusterUUID;
  return map;
}
