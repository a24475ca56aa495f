// The simulated cluster: N nodes with their service listeners, the shared
// cluster state (map, users, buckets, scripted behaviours), what was received,
// and the control operations tests drive it with. `startCluster` runs it
// in-process; main.mjs runs it as its own process.
import { isUtf8 } from 'node:buffer';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { generateCertificates } from './certs.mjs';
import { DocumentStore } from './kv_documents.mjs';
import { MutationModel } from './kv_mutations.mjs';
import { ReplicaCopies } from './kv_replicas.mjs';
import { buildClusterMap, CLUSTER_CAPABILITIES, SERVICE_KEYS } from './cluster_map.mjs';
import { SearchState } from './search_service.mjs';
import { ViewStore } from './view_service.mjs';
import { KvConnection } from './kv_connection.mjs';
import { HttpConnection } from './http_connection.mjs';
import { buildRouteTables, makeHttpHandler } from './http_services.mjs';
import { defaultBucketSettings } from './management_service.mjs';
import { newQueryState } from './query_service.mjs';
import { newIndexCatalogue } from './query_index_routes.mjs';
import { TelemetryCollector } from './telemetry_collector.mjs';
import { ephemeralLow, nodePortLow, startFixtures } from './fixtures.mjs';
import { newAnalyticsDdlState } from './analytics_ddl_routes.mjs';

// Service key of the map -> service name.
export const SERVICES = Object.freeze({
  kv: 'kv',
  mgmt: 'mgmt',
  tzan: 'analytics',
  qryx: 'query',
  fts: 'search',
  tapi: 'views',
  eventingAdminPort: 'eventing',
});

const SERVICE_KEY_OF = Object.fromEntries(Object.entries(SERVICES).map(([k, v]) => [v, k]));
const RAW_LIMIT = 1 << 20;
// Bounds of the request records (httpRequests): the newest records are kept, each with at most
// this much of its body.
const HTTP_RECORDS_LIMIT = 10000;
const HTTP_RECORD_BODY_LIMIT = 1 << 20;
const HOST = '127.0.0.1';
// With alternate addresses every node is also reachable as this host, on ports
// of its own, under the network name "external".
const ALTERNATE_HOST = '127.0.0.2';
// Where the machine has an IPv6 loopback every node also listens on it, on the
// same ports as on HOST, as a server bound to both families would.
const IPV6_HOST = '::1';
const HOST_MODES = Object.freeze(['ip', '$HOST', 'ipv6']);

// "host:port", with an IPv6 address in brackets.
function addressText(address, port) {
  return net.isIPv6(address) ? `[${address}]:${port}` : `${address}:${port}`;
}

function hex(n) {
  return `0x${n.toString(16).padStart(2, '0')}`;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (err) => reject(err);
    server.once('error', onError);
    server.listen({ port, host, exclusive: true }, () => {
      server.off('error', onError);
      resolve(server.address().port);
    });
  });
}

// The first ports of nodes, claimed across the clusters of the machine: a node whose listener is
// closed for a while (refuseConnections) must find its port again, so no other cluster may take
// it meanwhile. A claim is a file named by the port holding the claiming process's id; a claim
// whose process is gone is taken over. Without the directory nothing is claimed.
const claimDir = path.join(os.tmpdir(), 'tarnwick-test-cluster-ports');
const claimed = new Set();
process.on('exit', () => {
  for (const port of claimed) {
    try {
      fs.unlinkSync(path.join(claimDir, String(port)));
    } catch {}
  }
});

function claimPort(port) {
  if (claimed.has(port)) return false;
  const file = path.join(claimDir, String(port));
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      fs.mkdirSync(claimDir, { recursive: true });
      fs.writeFileSync(file, String(process.pid), { flag: 'wx' });
      claimed.add(port);
      return true;
    } catch (err) {
      if (err.code !== 'EEXIST') return true;
    }
    let owner = Number.NaN;
    try {
      owner = Number.parseInt(fs.readFileSync(file, 'utf8'), 10);
    } catch {}
    // a claim still being written, or one that names no process, is left alone
    if (!Number.isInteger(owner) || owner <= 0) return false;
    try {
      process.kill(owner, 0);
      return false;
    } catch (err) {
      if (err.code === 'EPERM') return false;
    }
    try {
      fs.unlinkSync(file);
    } catch {}
  }
  return false;
}

function releasePort(port) {
  if (!claimed.delete(port)) return;
  try {
    fs.unlinkSync(path.join(claimDir, String(port)));
  } catch {}
}

// A node's listener can be closed and opened again on the same port (refuseConnections), so its
// first port is taken below the kernel's ephemeral range: a released ephemeral port may meanwhile
// become the local end of any outgoing connection on the machine. Opening again on a given port
// waits a little while something else holds it. A first port never equals `avoid`.
async function listenOnNodePort(server, port, host, avoid) {
  if (port !== 0) {
    for (let attempt = 0; ; attempt++) {
      try {
        return await listen(server, port, host);
      } catch (err) {
        if (err.code !== 'EADDRINUSE' || attempt >= 40) throw err;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  }
  const low = ephemeralLow();
  if (low > nodePortLow + 2048) {
    for (let attempt = 0; attempt < 64; attempt++) {
      // never in the range of refused ports (fixtures.mjs)
      const candidate = nodePortLow + Math.floor(Math.random() * (low - 1024 - nodePortLow));
      if (candidate === avoid || !claimPort(candidate)) continue;
      try {
        return await listen(server, candidate, host);
      } catch (err) {
        releasePort(candidate);
        if (err.code !== 'EADDRINUSE' && err.code !== 'EACCES') throw err;
      }
    }
  }
  return listen(server, 0, host);
}

function closeServer(server) {
  return new Promise((resolve) => server.close(() => resolve()));
}

// Whether a listener can be bound on the IPv6 loopback; asked once per cluster.
export async function hasIpv6Loopback() {
  const server = net.createServer();
  try {
    await listen(server, 0, IPV6_HOST);
  } catch {
    return false;
  }
  await closeServer(server);
  return true;
}

function defaultServerGroup(index) {
  return `group_${index % 2}`;
}

export class Cluster {
  constructor(options = {}) {
    this.options = {
      nodes: 3,
      buckets: ['default'],
      username: 'Quartermaster',
      password: 'password',
      partitions: 1024,
      numReplicas: 1,
      tlsClientCert: false,
      hostMode: 'ip',
      alternateAddresses: false,
      noClusterConfigWithoutBucket: false,
      // 'auto' listens on ::1 where the machine has it; false never does
      ipv6: 'auto',
      ...options,
    };
    if (!HOST_MODES.includes(this.options.hostMode)) throw new Error(`unknown host mode ${this.options.hostMode}`);
    // The credentials a reset returns to; the management service adds users and changes passwords.
    this.initialUsers = [[this.options.username, this.options.password], ...Object.entries(this.options.users ?? {})];
    // The buckets a reset returns to; the management service adds and drops buckets meanwhile.
    this.initialBuckets = this.options.buckets.map((name) => ({
      name,
      uuid: crypto.randomBytes(16).toString('hex'),
      settings: defaultBucketSettings({ replicaNumber: Math.min(this.options.numReplicas, 3) }),
    }));
    this.startedAt = process.hrtime.bigint();
    this.nodes = [];
    this.connections = new Map();
    this.nextConnectionId = 1;
    this.stopped = false;
    this.resetScenario();
    this.state = {
      rev: 1,
      revEpoch: 1,
      clusterName: this.options.clusterName ?? 'tarnwick-test',
      clusterUUID: crypto.randomBytes(16).toString('hex'),
      hostMode: this.options.hostMode,
      partitions: this.options.partitions,
      numReplicas: this.options.numReplicas,
      nodes: this.nodes,
    };
    this.initialOptions = { ...this.options };
    this.telemetry = new TelemetryCollector(this);
    this.routeTables = buildRouteTables(this);
  }

  // Everything a scenario changes; reset() returns to it.
  resetScenario() {
    this.kvRules = [];
    this.kvBehaviours = new Map();
    this.httpRules = [];
    this.httpBehaviours = [];
    this.quellarScripts = [];
    this.quellarAttempts = new Map();
    this.quellarBehaviour = {};
    this.helloConfig = {};
    this.scramOptions = { ...(this.options.scram ?? {}) };
    this.databases = new Map([['Default', false], ['System', true]]);
    this.opcodeCounts = {};
    this.httpCounts = {};
    this.documents = new DocumentStore();
    this.search = new SearchState();
    this.views = new ViewStore();
    if (this.state) delete this.state.clusterCapabilities;
    this.queryState = newQueryState();
    this.queryIndexes = newIndexCatalogue();
    this.mutations = new MutationModel(this);
    this.replicas = new ReplicaCopies(this);
    this.httpRequestLog = [];
    this.management = { developerPreview: false };
    this.users = new Map(this.initialUsers);
    this.analyticsDdl = newAnalyticsDdlState();
    this.buckets = new Map(
      this.initialBuckets.map(({ name, uuid, settings }) => [name, this.newBucket(name, uuid, settings)]),
    );
  }

  newBucket(name, uuid, settings) {
    return { name, uuid, ready: true, withoutCapabilities: new Set(), withCapabilities: new Set(), settings: { ...settings } };
  }

  // ---- buckets of the management service (management_service.mjs) ----

  addBucket(name, settings) {
    this.buckets.set(name, this.newBucket(name, crypto.randomBytes(16).toString('hex'), settings));
    this.state.rev += 1;
  }

  // The bucket, its documents and its partition copies go; the key-value connections that
  // selected it are cut, as a node cuts them when the bucket is deleted.
  dropBucket(name) {
    this.buckets.delete(name);
    this.documents.buckets.delete(name);
    for (const h of this.kvHandlers()) if (h.bucket === name) h.socket.destroy();
    this.state.rev += 1;
  }

  flushBucket(name) {
    const store = this.documents.buckets.get(name);
    if (store) store.collections = new Map();
  }

  async start() {
    this.ipv6 = this.options.ipv6 !== false && (await hasIpv6Loopback());
    if (this.options.hostMode === 'ipv6' && !this.ipv6) {
      // without ::1 the map keeps naming the IPv4 addresses; the description says so
      this.options.hostMode = 'ip';
      this.initialOptions.hostMode = 'ip';
      this.state.hostMode = 'ip';
    }
    this.tmpdir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-cluster-'));
    try {
      this.certs = generateCertificates(this.tmpdir, {
        clientUser: this.options.username,
        extraAddresses: this.options.alternateAddresses ? [ALTERNATE_HOST] : [],
      });
      this.tlsOptions = {
        key: this.certs.key,
        cert: this.certs.cert,
        ca: this.certs.ca,
        minVersion: 'TLSv1.2',
        maxVersion: 'TLSv1.3',
        requestCert: this.options.tlsClientCert,
        rejectUnauthorized: this.options.tlsClientCert,
      };
      for (let i = 0; i < this.options.nodes; i++) await this.addNode();
      this.fixtures = await startFixtures(this.options.fixtures !== false);
      await this.startControl();
    } catch (err) {
      await this.stop();
      throw err;
    }
    return this;
  }

  async addNode() {
    const index = this.nodes.length;
    const node = {
      index,
      hostname: HOST,
      nodeUUID: crypto.randomBytes(16).toString('hex'),
      serverGroup: defaultServerGroup(index),
      ports: {},
      servers: {},
      droppedServices: new Set(),
      inMap: true,
      refused: new Set(),
      sockets: new Set(),
      alternate: this.options.alternateAddresses ? { hostname: ALTERNATE_HOST, ports: {} } : null,
      ipv6Hostname: this.ipv6 ? IPV6_HOST : null,
    };
    this.nodes.push(node);
    for (const [plainKey, tlsKey] of SERVICE_KEYS) {
      for (const [key, secure] of [[plainKey, false], [tlsKey, true]]) {
        await this.openListener(node, key, SERVICES[plainKey], secure);
      }
    }
    return node;
  }

  // Opens the listeners of one service key: on the node's own address, on the
  // IPv6 loopback with the same port, and, with alternate addresses, on the
  // alternate host with a port of its own, so that a test can tell which address
  // set a client used. Ports already taken by the node are reused (reopening
  // after refuseConnections).
  async openListener(node, key, service, secure, avoid = undefined) {
    const create = (network) => {
      const server = secure
        ? tls.createServer(this.tlsOptions, (socket) => this.accept(node, service, secure, network, socket))
        : net.createServer((socket) => this.accept(node, service, secure, network, socket));
      server.on('tlsClientError', () => {});
      server.on('error', () => {});
      return server;
    };
    const open = async (network, host, ports, avoid) => {
      const server = create(network);
      ports[key] = await listenOnNodePort(server, ports[key] ?? 0, host, avoid);
      return server;
    };
    for (let attempt = 0; ; attempt++) {
      const fresh = node.ports[key] === undefined;
      const servers = [await open('default', HOST, node.ports, avoid)];
      if (node.ipv6Hostname) {
        const server = create('default');
        try {
          // a fresh port taken on ::1 by someone else is given up for another pair
          if (fresh) await listen(server, node.ports[key], node.ipv6Hostname);
          else await listenOnNodePort(server, node.ports[key], node.ipv6Hostname);
        } catch (err) {
          await closeServer(servers[0]);
          if (!fresh || err.code !== 'EADDRINUSE' || attempt >= 16) throw err;
          delete node.ports[key];
          continue;
        }
        servers.push(server);
      }
      node.servers[key] = servers;
      break;
    }
    if (node.alternate) {
      node.servers[key].push(await open('external', node.alternate.hostname, node.alternate.ports, node.ports[key]));
    }
  }

  accept(node, service, secure, network, socket) {
    if (this.stopped) {
      socket.destroy();
      return;
    }
    const record = {
      id: this.nextConnectionId++,
      node: node.index,
      service,
      tls: secure,
      network,
      family: net.isIPv6(socket.localAddress ?? '') ? 'IPv6' : 'IPv4',
      remote: addressText(socket.remoteAddress, socket.remotePort),
      local: addressText(socket.localAddress, socket.localPort),
      open: true,
      // milliseconds since the cluster started, so that tests can measure the pace of reconnects
      openedAtMs: Number(process.hrtime.bigint() - this.startedAt) / 1e6,
      bytesIn: 0,
      raw: [],
      rawSize: 0,
      opcodes: {},
      requests: [],
      errors: [],
    };
    this.connections.set(record.id, record);
    node.sockets.add(socket);
    const entry = { socket, record, handler: null };
    socket.on('close', () => {
      record.open = false;
      node.sockets.delete(socket);
    });
    socket.on('error', () => {});
    socket.twEntry = entry;
    entry.handler =
      service === 'kv'
        ? new KvConnection(this, node, socket, record)
        : new HttpConnection(this, node, service, socket, record, makeHttpHandler(this, node, service));
  }

  recordBytes(record, chunk) {
    record.bytesIn += chunk.length;
    if (record.rawSize < RAW_LIMIT) {
      record.raw.push(Buffer.from(chunk));
      record.rawSize += chunk.length;
    }
  }

  countOpcode(record, opcode) {
    const name = hex(opcode);
    record.opcodes[name] = (record.opcodes[name] ?? 0) + 1;
    this.opcodeCounts[name] = (this.opcodeCounts[name] ?? 0) + 1;
  }

  countHttpRequest(record, request) {
    const name = `${record.service} ${request.method} ${request.path}`;
    this.httpCounts[name] = (this.httpCounts[name] ?? 0) + 1;
  }

  // One record per request an HTTP service took, in the order they were taken, naming the
  // connection that carried it; the handler marks what answered it (`rule`) and the head fills in
  // `status`.
  recordHttpRequest(node, service, request, connection) {
    const body = request.body.length > HTTP_RECORD_BODY_LIMIT ? request.body.subarray(0, HTTP_RECORD_BODY_LIMIT) : request.body;
    const record = {
      node: node.index,
      service,
      connection,
      method: request.method,
      path: request.path,
      query: request.queryText,
      headers: request.rawHeaders.map(([name, value]) => [name, value]),
      body: body.toString('utf8'),
      bodySize: request.body.length,
      rule: false,
      status: null,
    };
    if (!isUtf8(body)) record.bodyBase64 = body.toString('base64');
    this.httpRequestLog.push(record);
    if (this.httpRequestLog.length > HTTP_RECORDS_LIMIT) this.httpRequestLog.shift();
    return record;
  }

  // { node?, service?, method?, path? }: the records of the requests that match, oldest first.
  httpRequests({ node, service, method, path } = {}) {
    return this.httpRequestLog
      .filter(
        (r) =>
          (node === undefined || r.node === node) &&
          (service === undefined || r.service === service) &&
          (method === undefined || r.method === method) &&
          (path === undefined || r.path === path),
      )
      .map((r) => structuredClone(r));
  }

  countQuellarAttempt(clientContextId) {
    const n = (this.quellarAttempts.get(clientContextId) ?? 0) + 1;
    this.quellarAttempts.set(clientContextId, n);
    return n;
  }

  // ---- scripted behaviours ----

  static takeFrom(list, matches) {
    const i = list.findIndex(matches);
    if (i < 0) return null;
    const rule = list[i];
    if (rule.times !== undefined) {
      rule.times -= 1;
      if (rule.times <= 0) list.splice(i, 1);
    }
    return rule;
  }

  takeKvRule(nodeIndex, opcode) {
    return Cluster.takeFrom(this.kvRules, (r) => r.opcode === opcode && (r.node === undefined || r.node === nodeIndex));
  }

  kvBehaviourFor(nodeIndex) {
    return { ...(this.kvBehaviours.get('*') ?? {}), ...(this.kvBehaviours.get(nodeIndex) ?? {}) };
  }

  takeHttpRule(nodeIndex, service, request) {
    return Cluster.takeFrom(
      this.httpRules,
      (r) =>
        (r.node === undefined || r.node === nodeIndex) &&
        (r.service === undefined || r.service === service) &&
        (r.method === undefined || r.method === request.method) &&
        (r.path === undefined || r.path === request.path),
    );
  }

  httpBehaviourFor(nodeIndex, service) {
    let result = {};
    for (const b of this.httpBehaviours) {
      if ((b.node === undefined || b.node === nodeIndex) && (b.service === undefined || b.service === service)) {
        result = { ...result, ...b };
      }
    }
    return result;
  }

  takeQuellarScript(clientContextId, statement) {
    const rule = Cluster.takeFrom(
      this.quellarScripts,
      (r) =>
        (r.clientContextId === undefined || r.clientContextId === clientContextId) &&
        (r.statementContains === undefined || statement.includes(r.statementContains)),
    );
    return rule?.script ?? null;
  }

  // The "clusterCapabilities" groups the map announces now.
  clusterCapabilities() {
    return this.state.clusterCapabilities ?? CLUSTER_CAPABILITIES;
  }

  mapFor(bucketName, thisNode = -1) {
    const bucket = bucketName ? this.buckets.get(bucketName) : null;
    return buildClusterMap(this.state, { bucket, thisNode });
  }

  kvHandlers(nodeIndex) {
    const result = [];
    for (const node of this.nodes) {
      if (nodeIndex !== undefined && node.index !== nodeIndex) continue;
      for (const socket of node.sockets) {
        const handler = socket.twEntry?.handler;
        if (handler instanceof KvConnection) result.push(handler);
      }
    }
    return result;
  }

  // ---- description ----

  description() {
    const nodes = this.nodes.map((n) => ({
      index: n.index,
      hostname: n.hostname,
      inMap: n.inMap,
      nodeUUID: n.nodeUUID,
      ports: { ...n.ports },
      alternate: n.alternate ? { hostname: n.alternate.hostname, ports: { ...n.alternate.ports } } : null,
      ipv6: n.ipv6Hostname ? { hostname: n.ipv6Hostname, ports: { ...n.ports } } : null,
      services: Object.fromEntries(
        Object.entries(SERVICES).map(([key, name]) => [name, { plain: n.ports[key], tls: n.ports[`${key === 'eventingAdminPort' ? 'eventing' : key}SSL`] }]),
      ),
    }));
    const hosts = (key, host) =>
      this.nodes.filter((n) => n.inMap).map((n) => addressText(host ?? n.hostname, n.ports[key])).join(',');
    return {
      pid: process.pid,
      control: this.controlUrl,
      username: this.options.username,
      password: this.options.password,
      users: Object.fromEntries(this.users),
      buckets: [...this.buckets.keys()],
      clusterName: this.state.clusterName,
      clusterUUID: this.state.clusterUUID,
      tmpdir: this.tmpdir,
      caFile: this.certs.caFile,
      clientCertFile: this.certs.clientCertFile,
      clientKeyFile: this.certs.clientKeyFile,
      tlsClientCertRequired: this.options.tlsClientCert,
      connectionString: `tarnwick://${hosts('kv')}`,
      connectionStringTls: `tarnwicks://${hosts('kvSSL')}`,
      hostMode: this.state.hostMode,
      ipv6: this.ipv6
        ? {
            hostname: IPV6_HOST,
            connectionString: `tarnwick://${hosts('kv', IPV6_HOST)}`,
            connectionStringTls: `tarnwicks://${hosts('kvSSL', IPV6_HOST)}`,
          }
        : null,
      nodes,
      fixtures: this.fixtures?.ports ?? {},
    };
  }

  // ---- control operations ----

  // Changes the map: rev (default +1), epoch, nodes, services, host mode.
  async changeMap(change = {}) {
    if (change.hostMode) {
      if (!HOST_MODES.includes(change.hostMode)) throw new Error(`unknown host mode ${change.hostMode}`);
      if (change.hostMode === 'ipv6' && !this.ipv6) throw new Error('this machine has no IPv6 loopback (::1)');
    }
    if (change.addNode) await this.addNode();
    if (change.removeNode !== undefined) {
      const node = this.nodes[change.removeNode];
      if (!node) throw new Error(`no node ${change.removeNode}`);
      node.inMap = false;
      if (change.shutdown) await this.shutdownNode(node);
    }
    if (change.restoreNode !== undefined) this.nodes[change.restoreNode].inMap = true;
    if (change.moveNode !== undefined) await this.moveNode(change.moveNode);
    if (change.dropService) {
      const { node, service } = change.dropService;
      this.nodes[node].droppedServices.add(SERVICE_KEY_OF[service] ?? service);
    }
    if (change.restoreService) {
      const { node, service } = change.restoreService;
      this.nodes[node].droppedServices.delete(SERVICE_KEY_OF[service] ?? service);
    }
    if (change.hostMode) this.state.hostMode = change.hostMode;
    if (change.clusterCapabilities !== undefined) {
      // groups given replace the default's, null restores the default
      this.state.clusterCapabilities =
        change.clusterCapabilities === null ? undefined : { ...CLUSTER_CAPABILITIES, ...change.clusterCapabilities };
    }
    if (change.partitions) this.state.partitions = change.partitions;
    if (change.numReplicas !== undefined) this.state.numReplicas = change.numReplicas;
    if (change.revEpoch !== undefined) this.state.revEpoch = change.revEpoch;
    else if (change.bumpEpoch) this.state.revEpoch += 1;
    if (change.rev !== undefined) this.state.rev = change.rev;
    else this.state.rev += change.bumpRev ?? 1;
    const pushed = change.push ? await this.pushMap(typeof change.push === 'object' ? change.push : {}) : 0;
    return { rev: this.state.rev, revEpoch: this.state.revEpoch, pushed };
  }

  // Pushes the current map to every connection that asked for notifications (of one node, or with
  // one bucket selected: "" for the connections without a bucket).
  async pushMap({ node, bucket } = {}) {
    const targets = this.kvHandlers(node).filter(
      (h) => h.wantsPush() && (bucket === undefined || (h.bucket ?? '') === bucket),
    );
    await Promise.all(targets.map((h) => h.push()));
    return targets.length;
  }

  // The node's key-value service moves to new ports (plain and TLS): its listeners close, its
  // key-value connections are cut, and the old ports are never taken again by this move.
  async moveNode(index) {
    const node = this.nodes[index];
    if (!node) throw new Error(`no node ${index}`);
    const old = {};
    const closing = [];
    for (const key of ['kv', 'kvSSL']) {
      old[key] = node.ports[key];
      closing.push(...node.servers[key].map(closeServer));
    }
    // a listener's close completes once its connections are gone
    this.killNodeSockets(node, 'kv');
    await Promise.all(closing);
    for (const [key, secure] of [['kv', false], ['kvSSL', true]]) {
      delete node.ports[key];
      if (node.alternate) delete node.alternate.ports[key];
      await this.openListener(node, key, 'kv', secure, old[key]);
    }
  }

  // Whether a bucket answers bucket selection: one that is not ready answers not_found (0x01),
  // as a node does before the bucket has arrived there.
  setBucket({ name, ready = true } = {}) {
    const bucket = this.buckets.get(name);
    if (!bucket) throw new Error(`no bucket ${name}`);
    bucket.ready = Boolean(ready);
    return { name, ready: bucket.ready };
  }

  // ---- replica reads (kv_replicas.mjs) ----

  // `{ bucket?, name, enabled }`: whether the bucket's map lists the capability; from the next map on.
  setBucketCapability({ bucket: name = 'default', name: capability, enabled = true } = {}) {
    const bucket = this.buckets.get(name);
    if (!bucket) throw new Error(`no bucket ${name}`);
    if (typeof capability !== 'string') throw new Error('setBucketCapability needs a name');
    if (enabled) {
      bucket.withoutCapabilities.delete(capability);
      bucket.withCapabilities.add(capability);
    } else {
      bucket.withoutCapabilities.add(capability);
      bucket.withCapabilities.delete(capability);
    }
    return { name: capability, enabled: Boolean(enabled) };
  }

  // `{ groups: [name per node index] }`: the nodes' "serverGroup" from the next map on.
  setServerGroups({ groups } = {}) {
    if (!Array.isArray(groups) || groups.some((g) => typeof g !== 'string')) throw new Error('groups must be names');
    groups.forEach((group, index) => {
      if (this.nodes[index]) this.nodes[index].serverGroup = group;
    });
    return { groups: this.nodes.map((n) => n.serverGroup) };
  }

  // A listener's close completes only once its connections have ended: the sockets (idle
  // keep-alive ones included) are destroyed before the closes are awaited.
  async shutdownNode(node) {
    const closing = Object.values(node.servers).flatMap((servers) => servers.map(closeServer));
    this.killNodeSockets(node);
    await Promise.all(closing);
  }

  killNodeSockets(node, service) {
    let count = 0;
    for (const socket of [...node.sockets]) {
      if (service !== undefined && socket.twEntry?.record.service !== service) continue;
      socket.destroy();
      count += 1;
    }
    return count;
  }

  killConnections({ node, service } = {}) {
    let count = 0;
    for (const n of this.nodes) if (node === undefined || n.index === node) count += this.killNodeSockets(n, service);
    return { killed: count };
  }

  // refuse=true closes the node's listeners (connects are refused) and its
  // connections; refuse=false opens them again on the same ports.
  async refuseConnections({ node, service, refuse = true }) {
    const n = this.nodes[node];
    // A listener's close completes only once its connections have ended: the sockets are
    // destroyed before that is awaited, else a live connection would hold the operation.
    const closing = [];
    for (const [plainKey, tlsKey] of SERVICE_KEYS) {
      if (service !== undefined && SERVICES[plainKey] !== service) continue;
      for (const [key, secure] of [[plainKey, false], [tlsKey, true]]) {
        if (refuse && !n.refused.has(key)) {
          n.refused.add(key);
          closing.push(...n.servers[key].map(closeServer));
        } else if (!refuse && n.refused.has(key)) {
          n.refused.delete(key);
          await this.openListener(n, key, SERVICES[plainKey], secure);
        }
      }
    }
    if (refuse) this.killNodeSockets(n, service);
    await Promise.all(closing);
    return { refused: [...n.refused] };
  }

  // Rules: { opcode, node?, times?, delayMs?, status?, value?, close?,
  // noReply?, notMyVbucket?, truncate? }
  addKvRule(rule) {
    this.kvRules.push({ ...rule });
    return { rules: this.kvRules.length };
  }

  setKvRules({ rules = [] } = {}) {
    this.kvRules = rules.map((r) => ({ ...r }));
    return { rules: this.kvRules.length };
  }

  // Modes: silent, byteWrites, coalesce, strayByte, closeAfterFrames.
  setKvBehaviour({ node, ...modes } = {}) {
    this.kvBehaviours.set(node ?? '*', modes);
    for (const h of this.kvHandlers(node)) h.behaviour = this.kvBehaviourFor(h.node.index);
    return this.kvBehaviourFor(node);
  }

  setHello(config = {}) {
    this.helloConfig = { ...config };
    return this.helloConfig;
  }

  setScram(options = {}) {
    this.scramOptions = { ...options };
    return this.scramOptions;
  }

  setOptions(options = {}) {
    if (options.noClusterConfigWithoutBucket !== undefined) {
      this.options.noClusterConfigWithoutBucket = Boolean(options.noClusterConfigWithoutBucket);
    }
    return { noClusterConfigWithoutBucket: this.options.noClusterConfigWithoutBucket };
  }

  addHttpRule(rule) {
    this.httpRules.push({ ...rule });
    return { rules: this.httpRules.length };
  }

  // { node?, service?, echo?, echoStatus?, idleCloseMs?, splitWrites? }
  setHttpBehaviour(behaviour = {}) {
    this.httpBehaviours.push({ ...behaviour });
    return { behaviours: this.httpBehaviours.length };
  }

  // { clientContextId?, statementContains?, times?, script }
  addQuellarScript(rule) {
    this.quellarScripts.push({ ...rule });
    return { scripts: this.quellarScripts.length };
  }

  // { regular?, seed? }: the layout of every Quellar response (a request's
  // directive still overrides it).
  setQuellarBehaviour(behaviour = {}) {
    this.quellarBehaviour = { ...behaviour };
    return this.quellarBehaviour;
  }

  // ---- search and views services (search_service.mjs, view_service.mjs) ----

  setSearchIndex(spec = {}) {
    return this.search.setIndex(spec);
  }

  addSearchFailure(rule = {}) {
    return this.search.addFailure(rule);
  }

  setViewDesignDocument(spec = {}) {
    return this.views.setDesignDocument(spec);
  }

  // { search?: [...], qryx?: [...] }: the map's capability lists of the groups
  // given (the others keep theirs), with a new revision.
  setClusterCapabilities(groups = {}) {
    const current = structuredClone(this.state.clusterCapabilities ?? CLUSTER_CAPABILITIES);
    for (const [group, names] of Object.entries(groups)) {
      if (!Array.isArray(names)) throw new Error(`capabilities of ${group} must be a list`);
      current[group] = [...names];
    }
    this.state.clusterCapabilities = current;
    this.state.rev += 1;
    return { rev: this.state.rev, clusterCapabilities: current };
  }

  hasClusterCapability(group, name) {
    return (this.state.clusterCapabilities ?? CLUSTER_CAPABILITIES)[group]?.includes(name) ?? false;
  }

  // Executions by prepared name answer `stale.code` (4040, 4050, 4070) `stale.times` times.
  setQueryBehaviour({ stale = null } = {}) {
    this.queryState.stale = stale ? { code: stale.code ?? 4050, times: stale.times ?? 1 } : null;
    return {};
  }

  // `{ indexesPerScope?, rateLimited? }`: creations beyond the count in one scope answer 5000 with
  // the index limit text; `rateLimited` answers every index statement 1191. Until reset.
  setQueryIndexBehaviour({ indexesPerScope = null, rateLimited = false } = {}) {
    this.queryIndexes.behaviour = { indexesPerScope, rateLimited: Boolean(rateLimited) };
    return this.queryIndexes.behaviour;
  }

  // The bodies "/query/service" received, in order, of one service or of both.
  queryRequests({ service } = {}) {
    return this.queryState.requests.filter((r) => service === undefined || r.service === service);
  }

  memoryUsage() {
    return process.memoryUsage();
  }

  stats() {
    return {
      rev: this.state.rev,
      revEpoch: this.state.revEpoch,
      opcodes: { ...this.opcodeCounts },
      http: { ...this.httpCounts },
      quellarAttempts: Object.fromEntries(this.quellarAttempts),
      liveConnections: this.nodes.map((n) => {
        const counts = {};
        for (const socket of n.sockets) {
          const r = socket.twEntry?.record;
          if (!r) continue;
          const name = r.tls ? `${r.service}SSL` : r.service;
          counts[name] = (counts[name] ?? 0) + 1;
        }
        return counts;
      }),
      connections: this.listConnections(),
    };
  }

  listConnections({ raw = false, id } = {}) {
    const result = [];
    for (const r of this.connections.values()) {
      if (id !== undefined && r.id !== id) continue;
      const { raw: chunks, rawSize, ...rest } = r;
      const entry = { ...rest };
      if (raw) entry.raw = Buffer.concat(chunks).toString('base64');
      result.push(entry);
    }
    return result;
  }

  rawBytes(id) {
    const r = this.connections.get(id);
    return r ? Buffer.concat(r.raw) : null;
  }

  // ---- document store (kv_documents.mjs) ----

  setDocuments(args = {}) {
    return { documents: this.documents.setDocuments(args) };
  }

  getDocument(args = {}) {
    return this.documents.getDocument(args);
  }

  setCollections(args = {}) {
    return this.documents.setCollections(args);
  }

  // ---- partition copies and durability (kv_mutations.mjs) ----

  setReplication(args = {}) {
    return this.mutations.setReplication(args);
  }

  failover(args = {}) {
    return this.mutations.failover(args);
  }

  partitionState(args = {}) {
    return this.mutations.partitionState(args);
  }

  setDurability(args = {}) {
    return this.mutations.setDurability(args);
  }

  mutationLog() {
    return this.mutations.mutationLog();
  }

  // ---- app telemetry collector (telemetry_collector.mjs) ----

  setTelemetryBehaviour(behaviour = {}) {
    return this.telemetry.setBehaviour(behaviour);
  }

  telemetryRequest(args = {}) {
    return this.telemetry.request(args);
  }

  telemetrySessions(args = {}) {
    return this.telemetry.list(args);
  }

  waitTelemetry(args = {}) {
    return this.telemetry.wait(args);
  }

  async reset() {
    this.options = { ...this.initialOptions };
    this.resetScenario();
    this.telemetry?.reset();
    for (const n of this.nodes) {
      if (n.refused.size > 0) await this.refuseConnections({ node: n.index, refuse: false });
      n.droppedServices.clear();
      n.inMap = n.index < this.initialOptions.nodes;
      n.serverGroup = defaultServerGroup(n.index);
    }
    this.state.hostMode = this.options.hostMode;
    this.state.clusterCapabilities = undefined;
    this.state.partitions = this.options.partitions;
    this.state.numReplicas = this.options.numReplicas;
    this.state.rev += 1;
    for (const r of this.connections.values()) if (!r.open) this.connections.delete(r.id);
    for (const h of this.kvHandlers()) h.behaviour = this.kvBehaviourFor(h.node.index);
    return { rev: this.state.rev };
  }

  // ---- control endpoint ----

  static OPERATIONS = [
    'description', 'changeMap', 'pushMap', 'killConnections', 'refuseConnections', 'addKvRule', 'setKvRules',
    'setKvBehaviour', 'setHello', 'setScram', 'setOptions', 'setBucket', 'addHttpRule', 'setHttpBehaviour', 'addQuellarScript',
    'setQuellarBehaviour', 'memoryUsage', 'stats', 'listConnections', 'reset', 'setTelemetryBehaviour',
    'telemetryRequest', 'telemetrySessions', 'waitTelemetry', 'setDocuments', 'getDocument', 'setCollections',
    'setSearchIndex', 'addSearchFailure', 'setViewDesignDocument', 'setClusterCapabilities',
    'setQueryBehaviour', 'queryRequests',
    'setReplication', 'failover', 'partitionState', 'setDurability', 'mutationLog', 'setBucketCapability',
    'setServerGroups', 'httpRequests', 'setQueryIndexBehaviour',
  ];

  async startControl() {
    this.control = http.createServer(async (req, res) => {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const reply = (status, value) => {
        const text = JSON.stringify(value);
        res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
        res.end(text);
      };
      try {
        const url = new URL(req.url, 'http://localhost');
        const name = url.pathname.replace(/^\/+/, '').replace(/^control\//, '');
        if (!Cluster.OPERATIONS.includes(name)) return reply(404, { error: `unknown operation ${name}` });
        const text = Buffer.concat(chunks).toString('utf8');
        const args = text ? JSON.parse(text) : Object.fromEntries(url.searchParams);
        if (args.raw === 'true' || args.raw === '1') args.raw = true;
        if (typeof args.id === 'string') args.id = Number(args.id);
        reply(200, await this[name](args));
      } catch (err) {
        reply(400, { error: err.message });
      }
    });
    this.control.keepAliveTimeout = 1000;
    const port = await listen(this.control, 0, HOST);
    this.controlUrl = `http://${HOST}:${port}`;
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    const closing = [];
    if (this.control) {
      closing.push(closeServer(this.control));
      this.control.closeAllConnections();
    }
    for (const node of this.nodes) {
      for (const servers of Object.values(node.servers)) for (const s of servers) closing.push(closeServer(s));
      for (const socket of node.sockets) socket.destroy();
    }
    if (this.fixtures) closing.push(this.fixtures.stop());
    await Promise.all(closing);
    if (this.tmpdir) fs.rmSync(this.tmpdir, { recursive: true, force: true });
  }
}

export async function startCluster(options = {}) {
  const cluster = new Cluster(options);
  await cluster.start();
  return cluster;
}
