// One key-value connection of a simulated node: HELLO, SASL, error map, bucket
// selection, cluster config, NOOP, pushes, and the scripted misbehaviours.
import crypto from 'node:crypto';
import { FrameReader, MAGIC, OPCODE, STATUS, DATATYPE_JSON, encodeFrame, encodeResponse, encodeServerDuration } from './kv_frame.mjs';
import { ScramServer, MECHANISMS, checkPlain } from './scram.mjs';
import { buildErrorMap } from './error_map.mjs';
import { READ_OPCODES } from './kv_documents.mjs';
import { MUTATION_OPCODES } from './kv_mutations.mjs';
import { readsReplica } from './kv_replicas.mjs';

// HELLO feature ids a server of this family grants when asked.
export const GRANTABLE_FEATURES = Object.freeze([
  0x03, 0x04, 0x06, 0x07, 0x08, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x14, 0x15,
  0x17, 0x18, 0x19, 0x1c, 0x1e, 0x21,
]);

const FEATURE_XERROR = 0x07;
const FEATURE_TRACING = 0x0f;
const FEATURE_CLUSTERMAP_NOTIFICATION = 0x0d;
const FEATURE_COLLECTIONS = 0x12;
const FEATURE_SNAPPY = 0x0a;
const FEATURE_MUTATION_SEQNO = 0x04;
const SASL_MECHANISMS = 'SCRAM-SHA512 SCRAM-SHA256 SCRAM-SHA1 PLAIN';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the control interface tells about the last frame received.
function summarise(frame) {
  return {
    magic: frame.magic,
    opcode: frame.opcode,
    opaque: frame.opaque,
    valueLength: frame.value.length,
    valueSha256: crypto.createHash('sha256').update(frame.value).digest('hex'),
  };
}

export class KvConnection {
  constructor(cluster, node, socket, record) {
    this.cluster = cluster;
    this.node = node;
    this.socket = socket;
    this.record = record;
    this.reader = new FrameReader();
    this.queue = [];
    this.processing = false;
    this.out = Promise.resolve();
    this.pending = [];
    this.features = [];
    this.user = null;
    this.bucket = null;
    this.sasl = null;
    this.closed = false;
    this.framesReceived = 0;
    this.behaviour = cluster.kvBehaviourFor(node.index);

    if (socket.encrypted && socket.authorized) {
      const peer = socket.getPeerCertificate();
      const cn = peer?.subject?.CN;
      if (cn && cluster.users.has(cn)) {
        this.user = cn;
        record.user = cn;
        record.certificateUser = cn;
      }
    }
    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.onData(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      this.closed = true;
    });
  }

  onData(chunk) {
    this.cluster.recordBytes(this.record, chunk);
    if (this.behaviour.silent) return;
    this.reader.feed(chunk);
    for (;;) {
      let frame;
      try {
        frame = this.reader.next();
      } catch (err) {
        this.record.errors.push(err.message);
        this.socket.destroy();
        return;
      }
      if (!frame) break;
      frame.receivedAt = process.hrtime.bigint();
      this.framesReceived += 1;
      this.record.lastFrame = summarise(frame);
      this.cluster.countOpcode(this.record, frame.opcode);
      this.queue.push(frame);
    }
    this.pump();
  }

  async pump() {
    if (this.processing) return;
    this.processing = true;
    try {
      while (this.queue.length > 0 && !this.closed) {
        const frame = this.queue.shift();
        await this.handle(frame);
        const limit = this.behaviour.closeAfterFrames;
        if (limit !== undefined && this.framesReceived >= limit && this.queue.length === 0) {
          await this.flushPending();
          await this.out;
          this.socket.destroy();
          return;
        }
      }
      await this.flushPending();
    } finally {
      this.processing = false;
    }
  }

  // Queues bytes for the peer; with "coalesce" they wait until the current
  // batch of requests has been answered.
  send(bytes) {
    if (this.behaviour.coalesce) {
      this.pending.push(bytes);
      return Promise.resolve();
    }
    return this.write(bytes);
  }

  flushPending() {
    if (this.pending.length === 0) return Promise.resolve();
    const bytes = Buffer.concat(this.pending);
    this.pending = [];
    return this.write(bytes);
  }

  write(bytes) {
    let data = bytes;
    if (this.behaviour.strayByte) data = Buffer.concat([data, Buffer.from([0x00])]);
    this.out = this.out.then(async () => {
      if (this.closed) return;
      if (this.behaviour.byteWrites) {
        for (let i = 0; i < data.length && !this.closed; i++) {
          await new Promise((resolve) => this.socket.write(data.subarray(i, i + 1), () => resolve()));
        }
      } else {
        this.socket.write(data);
      }
    });
    return this.out;
  }

  // Replies as a server does once HELLO granted the features: with the
  // server-duration frame (tracing) and, for a failure without scripted
  // bytes, the JSON error body (xerror).
  reply(frame, { scriptedValue = false, ...options } = {}) {
    const reply = { ...options };
    if (this.features.includes(FEATURE_TRACING)) {
      const micros = Number(process.hrtime.bigint() - frame.receivedAt) / 1000;
      reply.framingExtras = encodeServerDuration(micros);
    }
    const status = reply.status ?? STATUS.success;
    if (status !== STATUS.success && status !== STATUS.authContinue && !scriptedValue && this.features.includes(FEATURE_XERROR)) {
      const context = typeof reply.value === 'string' && reply.value !== '' ? reply.value : `status 0x${status.toString(16).padStart(2, '0')}`;
      reply.value = JSON.stringify({ error: { context, ref: crypto.randomUUID() } });
      reply.datatype = DATATYPE_JSON;
    }
    return this.send(encodeResponse(frame, reply));
  }

  async handle(frame) {
    if (frame.magic === MAGIC.serverResponse) return;
    if (frame.magic !== MAGIC.request && frame.magic !== MAGIC.altRequest) {
      // Only requests and answers to server requests come from a client.
      this.record.errors.push(`unexpected magic 0x${frame.magic.toString(16)}`);
      this.socket.destroy();
      this.closed = true;
      return;
    }
    const rule = this.cluster.takeKvRule(this.node.index, frame.opcode);
    if (rule) {
      if (rule.delayMs) await sleep(rule.delayMs);
      if (rule.close) {
        await this.flushPending();
        await this.out;
        this.socket.destroy();
        this.closed = true;
        return;
      }
      if (rule.noReply) return;
      if (rule.notMyVbucket) {
        return this.reply(frame, { status: STATUS.notMyVbucket, datatype: DATATYPE_JSON, value: JSON.stringify(this.currentMap()), scriptedValue: true });
      }
      if (rule.truncate) {
        const bytes = encodeResponse(frame, { status: rule.status ?? 0, value: rule.value ?? 'x'.repeat(rule.truncate + 8) });
        return this.send(bytes.subarray(0, bytes.length - rule.truncate));
      }
      if (rule.status !== undefined) {
        return this.reply(frame, { status: rule.status, value: rule.value, scriptedValue: rule.value !== undefined });
      }
    }
    switch (frame.opcode) {
      case OPCODE.hello:
        return this.hello(frame);
      case OPCODE.saslListMechs:
        return this.reply(frame, { value: SASL_MECHANISMS });
      case OPCODE.saslAuth:
        return this.saslAuth(frame);
      case OPCODE.saslStep:
        return this.saslStep(frame);
      case OPCODE.getErrorMap:
        return this.reply(frame, { value: JSON.stringify(buildErrorMap()) });
      case OPCODE.selectBucket:
        return this.selectBucket(frame);
      case OPCODE.getClusterConfig:
        return this.getClusterConfig(frame);
      case OPCODE.noop:
        return this.reply(frame);
      case OPCODE.getCollectionId:
        return this.getCollectionId(frame);
      case OPCODE.getCollectionsManifest:
        if (!this.bucket) return this.reply(frame, { status: STATUS.noBucket });
        return this.reply(frame, this.cluster.documents.collectionsManifest(this.bucket));
      default:
        if (readsReplica(frame)) return this.readReplica(frame);
        if (READ_OPCODES.includes(frame.opcode)) return this.read(frame);
        if (MUTATION_OPCODES.includes(frame.opcode)) return this.mutate(frame);
        return this.reply(frame, { status: STATUS.unknownCommand });
    }
  }

  hello(frame) {
    const requested = [];
    for (let i = 0; i + 1 < frame.value.length; i += 2) requested.push(frame.value.readUInt16BE(i));
    this.record.agent = frame.key.toString('utf8');
    this.record.requestedFeatures = requested;
    const config = this.cluster.helloConfig;
    if (config.status !== undefined && config.status !== null) {
      return this.reply(frame, { status: config.status });
    }
    const grantable = new Set(config.grant ?? GRANTABLE_FEATURES);
    const refused = new Set(config.refuse ?? []);
    const granted = requested.filter((id) => grantable.has(id) && !refused.has(id));
    for (const id of config.extra ?? []) if (!granted.includes(id)) granted.push(id);
    this.record.grantedFeatures = granted;
    const value = Buffer.alloc(granted.length * 2);
    granted.forEach((id, i) => value.writeUInt16BE(id, i * 2));
    // The features apply from the next reply on.
    const sent = this.reply(frame, { value });
    this.features = granted;
    return sent;
  }

  saslAuth(frame) {
    const mechanism = frame.key.toString('utf8');
    this.record.saslMechanism = mechanism;
    if (mechanism === 'PLAIN') {
      const { ok, user } = checkPlain(frame.value, this.cluster.users);
      if (!ok) return this.reply(frame, { status: STATUS.authError, value: 'Auth failure' });
      this.authenticated(user);
      return this.reply(frame, { value: 'Authenticated' });
    }
    if (!MECHANISMS[mechanism]) return this.reply(frame, { status: STATUS.authError, value: 'Unknown mechanism' });
    this.sasl = new ScramServer(mechanism, this.cluster.users, this.cluster.scramOptions);
    const result = this.sasl.first(frame.value);
    if (result.ok) this.record.scram = this.sasl.exchange;
    if (!result.ok) return this.reply(frame, { status: STATUS.authError, value: 'Auth failure' });
    return this.reply(frame, { status: STATUS.authContinue, value: result.message });
  }

  saslStep(frame) {
    if (!this.sasl) return this.reply(frame, { status: STATUS.authError, value: 'Auth failure' });
    const result = this.sasl.final(frame.value);
    this.sasl = null;
    if (!result.ok) return this.reply(frame, { status: STATUS.authError, value: 'Auth failure' });
    this.authenticated(result.user);
    return this.reply(frame, { value: result.message });
  }

  authenticated(user) {
    this.user = user;
    this.record.user = user;
  }

  selectBucket(frame) {
    const name = frame.key.toString('utf8');
    const bucket = this.cluster.buckets.get(name);
    if (!this.user || !bucket) return this.reply(frame, { status: STATUS.noAccess });
    if (!bucket.ready) return this.reply(frame, { status: STATUS.notFound });
    this.bucket = name;
    this.record.bucket = name;
    return this.reply(frame);
  }

  currentMap() {
    return this.cluster.mapFor(this.bucket, this.node.index);
  }

  getClusterConfig(frame) {
    if (!this.user) return this.reply(frame, { status: STATUS.noAccess });
    if (!this.bucket && this.cluster.options.noClusterConfigWithoutBucket) {
      return this.reply(frame, { status: STATUS.noBucket });
    }
    return this.reply(frame, { datatype: DATATYPE_JSON, value: JSON.stringify(this.currentMap()) });
  }

  // The document reads answer from the store of the selected bucket.
  read(frame) {
    if (!this.bucket) return this.reply(frame, { status: STATUS.noBucket });
    const negotiated = {
      collections: this.features.includes(FEATURE_COLLECTIONS),
      snappy: this.features.includes(FEATURE_SNAPPY),
      features: this.features,
      // a sub-document mutation takes its sequence number from the partition's copies
      nextMutation: () => this.cluster.mutations.nextMutation(this.bucket, frame.vbucket),
    };
    return this.reply(frame, this.cluster.documents.read(this.bucket, negotiated, frame));
  }

  // The mutations and observe_seqno (kv_mutations.mjs); tokens only once HELLO granted mutation_seqno.
  mutate(frame) {
    if (!this.bucket) return this.reply(frame, { status: STATUS.noBucket });
    const negotiated = {
      collections: this.features.includes(FEATURE_COLLECTIONS),
      mutationSeqno: this.features.includes(FEATURE_MUTATION_SEQNO),
    };
    const { documents, mutations } = this.cluster;
    return this.reply(frame, mutations.handle(documents, this.bucket, negotiated, this.node.index, frame));
  }

  // GET_REPLICA and replica-read lookups answer from this node's copy of the partition (kv_replicas.mjs).
  readReplica(frame) {
    if (!this.bucket) return this.reply(frame, { status: STATUS.noBucket });
    const negotiated = { collections: this.features.includes(FEATURE_COLLECTIONS), features: this.features };
    const { documents, replicas } = this.cluster;
    return this.reply(frame, replicas.read(documents, this.bucket, negotiated, this.node.index, frame));
  }

  // The path "scope.collection" comes as the value (or, from older clients, as the key).
  getCollectionId(frame) {
    if (!this.bucket) return this.reply(frame, { status: STATUS.noBucket });
    const path = (frame.value.length > 0 ? frame.value : frame.key).toString('utf8');
    return this.reply(frame, this.cluster.documents.collectionId(this.bucket, path));
  }

  wantsPush() {
    return this.features.includes(FEATURE_CLUSTERMAP_NOTIFICATION) && !this.closed;
  }

  // Sends a cluster-map change notification with the map this connection
  // would fetch now.
  push() {
    const map = this.currentMap();
    const extras = Buffer.alloc(4);
    extras.writeUInt32BE(map.rev >>> 0);
    return this.send(
      encodeFrame({
        magic: MAGIC.serverRequest,
        opcode: OPCODE.clusterMapChangeNotification,
        datatype: DATATYPE_JSON,
        extras,
        key: this.bucket ?? '',
        value: JSON.stringify(map),
      }),
    ).then(() => this.flushPending());
  }
}
