// The mutation commands of the simulated cluster over the document store
// (kv_documents.mjs), and what a server knows about the copies of a partition:
// its uuid and failover history, the sequence numbers of its mutations, and per
// copy (0 the active, 1.. the replicas) how far each has received and
// persisted them, behind the active by a settable lag. observe_seqno answers
// from that model; tests set the lags, fail a partition over and inject
// durability failures through the control interface.
import crypto from 'node:crypto';
import { DATATYPE_JSON, MAX_BODY_SIZE, STATUS } from './kv_frame.mjs';
import { absoluteExpiry } from './kv_documents.mjs';

const DATATYPE_SNAPPY = 0x02;

export const MUTATION_STATUS = Object.freeze({
  exists: 0x02,
  tooBig: 0x03,
  notStored: 0x05,
  deltaBadValue: 0x06,
  durabilityInvalidLevel: 0xa0,
});

export const OBSERVE_SEQNO = 0x91;
const UPSERT = 0x01;
const INSERT = 0x02;
const REPLACE = 0x03;
const REMOVE = 0x04;
const INCREMENT = 0x05;
const DECREMENT = 0x06;
const APPEND = 0x0e;
const PREPEND = 0x0f;

// The mutation log keeps the latest entries only, so that long runs do not grow it without bound.
const MUTATION_LOG_LIMIT = 1000;
// A counter is at most 2^64 - 1, written as its decimal digits.
const COUNTER_MAX = (1n << 64n) - 1n;
// The counter expiry that tells the server not to create a missing counter.
const DO_NOT_CREATE = 0xffffffff;
// The largest document value the server stores.
export const MAX_VALUE_SIZE = 20 * 1024 * 1024;

// Decompresses snappy's raw format: a varint length, then literals and copies.
// Throws on anything malformed; the result is bounded by `limit` before it is
// allocated.
export function snappyDecompress(data, limit = MAX_BODY_SIZE) {
  let pos = 0;
  let length = 0;
  for (let shift = 0; ; shift += 7) {
    if (pos >= data.length || shift > 28) throw new Error('bad snappy length');
    const b = data[pos++];
    length += (b & 0x7f) * 2 ** shift;
    if ((b & 0x80) === 0) break;
  }
  if (length > limit) throw new Error('snappy length above the bound');
  const out = Buffer.alloc(length);
  let written = 0;
  const take = (n) => {
    if (pos + n > data.length) throw new Error('truncated snappy data');
    let v = 0;
    for (let i = 0; i < n; i++) v += data[pos + i] * 2 ** (8 * i);
    pos += n;
    return v;
  };
  while (pos < data.length) {
    const tag = data[pos++];
    const kind = tag & 0x03;
    if (kind === 0) {
      let n = tag >> 2;
      if (n >= 60) n = take(n - 59);
      n += 1;
      if (pos + n > data.length || written + n > length) throw new Error('bad snappy literal');
      data.copy(out, written, pos, pos + n);
      pos += n;
      written += n;
      continue;
    }
    let n;
    let offset;
    if (kind === 1) {
      n = ((tag >> 2) & 0x07) + 4;
      offset = ((tag >> 5) << 8) | take(1);
    } else {
      n = (tag >> 2) + 1;
      offset = take(kind === 2 ? 2 : 4);
    }
    if (offset === 0 || offset > written || written + n > length) throw new Error('bad snappy copy');
    // byte by byte: a copy may overlap what it writes
    for (let i = 0; i < n; i++, written++) out[written] = out[written - offset];
  }
  if (written !== length) throw new Error('snappy data shorter than its length');
  return out;
}

// The entries of request framing extras: { durability?: { level, timeoutMs? }, preserveExpiry }
// or { error } for an entry a server would refuse.
export function readFramingExtras(bytes) {
  const result = { preserveExpiry: false };
  let pos = 0;
  while (pos < bytes.length) {
    const id = bytes[pos] >> 4;
    const length = bytes[pos] & 0x0f;
    pos += 1;
    if (id === 0x0f || length === 0x0f) return { error: 'escaped frame ids and lengths are not taken' };
    if (pos + length > bytes.length) return { error: 'framing extras entry runs past its section' };
    const data = bytes.subarray(pos, pos + length);
    pos += length;
    if (id === 1 && (length === 1 || length === 3)) {
      result.durability = { level: data[0], timeoutMs: length === 3 ? data.readUInt16BE(1) : null };
    } else if (id === 5 && length === 0) {
      result.preserveExpiry = true;
    } else {
      return { error: `framing extras entry id ${id} of ${length} bytes` };
    }
  }
  return result;
}

function randomUuid() {
  return crypto.randomBytes(8).readBigUInt64BE(0);
}

// A lag is milliseconds, or null for "never".
function lagOf(value, name) {
  if (value === undefined) return 0;
  if (value === null || value === 'never') return null;
  if (typeof value !== 'number' || !(value >= 0)) throw new Error(`${name} must be milliseconds, null or "never"`);
  return value;
}

export class MutationModel {
  constructor(cluster) {
    this.cluster = cluster;
    this.partitions = new Map();
    // per copy index: { replicationMs, persistenceMs }; a copy not listed is never behind
    this.lags = new Map();
    this.durabilityStatus = null;
    this.log = [];
  }

  partition(bucket, vbucket) {
    const id = `${bucket}/${vbucket}`;
    let p = this.partitions.get(id);
    if (!p) {
      p = { uuid: randomUuid(), seqno: 0, mutations: [], failovers: [] };
      this.partitions.set(id, p);
    }
    return p;
  }

  // The sequence number of a new mutation in the partition, stamped with when the active took it.
  record(bucket, vbucket) {
    const p = this.partition(bucket, vbucket);
    p.seqno += 1;
    p.mutations.push({ seqno: p.seqno, at: Date.now() });
    return { uuid: p.uuid, seqno: p.seqno };
  }

  // A write applied outside this model (a sub-document mutation): the partition's uuid and the
  // sequence number its next mutation takes, and the call that records it once it is applied.
  nextMutation(bucket, vbucket) {
    const p = this.partition(bucket, vbucket);
    return { uuid: p.uuid, seqno: p.seqno + 1, record: () => this.record(bucket, vbucket) };
  }

  // How far one copy has got: the highest sequence number it holds and the highest it persisted.
  copyState(p, copy, now = Date.now()) {
    const lag = this.lags.get(copy) ?? { replicationMs: 0, persistenceMs: 0 };
    let current = 0;
    let persisted = 0;
    for (const m of p.mutations) {
      if (lag.replicationMs === null || m.at + lag.replicationMs > now) break;
      current = m.seqno;
      if (lag.persistenceMs !== null && m.at + lag.replicationMs + lag.persistenceMs <= now) persisted = m.seqno;
    }
    return { current, persisted };
  }

  // Which copy of the partition a node holds by the bucket's map (-1: none).
  copyOnNode(nodeIndex, vbucket) {
    const state = this.cluster.state;
    const kvNodes = state.nodes.filter((n) => n.inMap && !n.droppedServices.has('kv'));
    const server = kvNodes.findIndex((n) => n.index === nodeIndex);
    if (server < 0 || vbucket >= state.partitions) return -1;
    const row = [vbucket % kvNodes.length];
    for (let r = 1; r <= state.numReplicas; r++) row.push(r < kvNodes.length ? (vbucket + r) % kvNodes.length : -1);
    return row.indexOf(server);
  }

  // ---- control operations ----

  setReplication({ copy, replicationLagMs, persistenceLagMs } = {}) {
    const copies = copy === undefined ? [0, 1, 2, 3] : [copy];
    for (const c of copies) {
      if (!Number.isInteger(c) || c < 0 || c > 3) throw new Error('copy must be 0 (active) to 3');
      const lag = { replicationMs: lagOf(replicationLagMs, 'replicationLagMs'), persistenceMs: lagOf(persistenceLagMs, 'persistenceLagMs') };
      if (c === 0) lag.replicationMs = 0;
      this.lags.set(c, lag);
    }
    return { copies };
  }

  // A failover of the partition: a new uuid (given or random), the old one kept in its history with
  // the last sequence number it reached.
  failover({ bucket = 'default', partition, uuid } = {}) {
    if (!Number.isInteger(partition) || partition < 0) throw new Error('failover needs a partition');
    const p = this.partition(bucket, partition);
    p.failovers.push({ uuid: p.uuid, seqno: p.seqno });
    p.uuid = uuid === undefined ? randomUuid() : BigInt(uuid);
    return { uuid: p.uuid.toString() };
  }

  partitionState({ bucket = 'default', partition } = {}) {
    if (!Number.isInteger(partition) || partition < 0) throw new Error('partitionState needs a partition');
    const p = this.partition(bucket, partition);
    const now = Date.now();
    return {
      uuid: p.uuid.toString(),
      seqno: p.seqno,
      copies: [0, 1, 2, 3].slice(0, this.cluster.state.numReplicas + 1).map((copy) => ({ copy, ...this.copyState(p, copy, now) })),
      failovers: p.failovers.map((f) => ({ uuid: f.uuid.toString(), seqno: f.seqno })),
    };
  }

  // `status` (0xa0-0xa4, or null) answers every later write that carries a durability requirement.
  setDurability({ status = null } = {}) {
    if (status !== null && !(Number.isInteger(status) && status >= 0 && status <= 0xffff)) throw new Error('status must be a 16-bit number or null');
    this.durabilityStatus = status;
    return { status };
  }

  mutationLog() {
    return { mutations: this.log };
  }

  // ---- the commands ----

  // Answers one mutation or observe_seqno on a connection; returns the reply options.
  handle(store, bucketName, negotiated, nodeIndex, frame) {
    if (frame.opcode === OBSERVE_SEQNO) return this.observe(bucketName, nodeIndex, frame);
    const framing = readFramingExtras(frame.framingExtras);
    const entry = {
      opcode: frame.opcode,
      vbucket: frame.vbucket,
      datatype: frame.datatype,
      durability: framing.durability ?? null,
      preserveExpiry: framing.preserveExpiry ?? false,
    };
    this.log.push(entry);
    if (this.log.length > MUTATION_LOG_LIMIT) this.log.shift();
    const answer = (reply) => {
      entry.status = reply.status ?? STATUS.success;
      return reply;
    };
    if (framing.error) return answer({ status: STATUS.invalidArguments, value: framing.error });
    if (framing.durability) {
      const { level } = framing.durability;
      if (level < 1 || level > 3) return answer({ status: MUTATION_STATUS.durabilityInvalidLevel });
      if (this.durabilityStatus !== null) return answer({ status: this.durabilityStatus });
    }
    let value = frame.value;
    if (frame.datatype & DATATYPE_SNAPPY) {
      try {
        value = snappyDecompress(value);
      } catch (err) {
        return answer({ status: STATUS.invalidArguments, value: err.message });
      }
    }
    if (value.length > MAX_VALUE_SIZE) return answer({ status: MUTATION_STATUS.tooBig });
    const located = store.locate(bucketName, negotiated.collections, frame.key);
    if (located.status !== undefined) return answer(located);
    const previous = located.docs.get(located.key);
    const before = previous ? { ...previous } : null;
    const change = MUTATIONS[frame.opcode].call(store, located.docs, located.key, frame, value, framing);
    if (change.status !== undefined) return answer(change);
    const { uuid, seqno } = this.record(bucketName, frame.vbucket);
    change.doc.seqno = seqno;
    // the replica copies answer the version they have received (kv_replicas.mjs)
    this.cluster.replicas?.written(located.docs, located.key, before, change.doc, seqno);
    const reply = { cas: change.doc.cas };
    if (negotiated.mutationSeqno) {
      reply.extras = Buffer.alloc(16);
      reply.extras.writeBigUInt64BE(uuid, 0);
      reply.extras.writeBigUInt64BE(BigInt(seqno), 8);
    }
    if (change.counter !== undefined) {
      reply.value = Buffer.alloc(8);
      reply.value.writeBigUInt64BE(change.counter);
    }
    return answer(reply);
  }

  // OBSERVE_SEQNO: the value is the partition uuid the client knows. The short form when it is the
  // current one; the long form, with the old uuid and the last sequence number it reached, when it
  // is one the partition had before a failover.
  observe(bucketName, nodeIndex, frame) {
    if (frame.value.length !== 8 || frame.key.length !== 0) return { status: STATUS.invalidArguments };
    const copy = this.copyOnNode(nodeIndex, frame.vbucket);
    if (copy < 0) return { status: STATUS.notMyVbucket };
    const p = this.partition(bucketName, frame.vbucket);
    const asked = frame.value.readBigUInt64BE(0);
    const { current, persisted } = this.copyState(p, copy);
    const failover = asked === p.uuid ? undefined : p.failovers.findLast((f) => f.uuid === asked);
    const value = Buffer.alloc(failover ? 43 : 27);
    value[0] = failover ? 1 : 0;
    value.writeUInt16BE(frame.vbucket, 1);
    value.writeBigUInt64BE(p.uuid, 3);
    value.writeBigUInt64BE(BigInt(persisted), 11);
    value.writeBigUInt64BE(BigInt(current), 19);
    if (failover) {
      value.writeBigUInt64BE(failover.uuid, 27);
      value.writeBigUInt64BE(BigInt(failover.seqno), 35);
    }
    return { value };
  }
}

// A document as the store keeps it (kv_documents.mjs); its sequence number is set once it is recorded.
function newDocument(value, flags, expiry, datatype, cas) {
  return { value, flags, expiry, datatype, deleted: false, snappy: false, cas, seqno: 0, lock: null };
}

// A write to an existing document must name its CAS (or none), and a locked one the lock's CAS.
function guard(doc, frame) {
  if (this.locked(doc)) {
    if (frame.cas !== doc.lock.cas) return { status: STATUS.locked };
  } else if (frame.cas !== 0n && frame.cas !== doc.cas) {
    return { status: MUTATION_STATUS.exists };
  }
  return null;
}

// Insert, upsert and replace: 8 bytes of extras (flags, expiry) and the whole value.
function store(docs, key, frame, value, framing, { mustExist, mustNotExist }) {
  if (frame.extras.length !== 8) return { status: STATUS.invalidArguments };
  const existing = this.live(docs, key);
  if (mustNotExist && (existing || frame.cas !== 0n)) return { status: existing ? MUTATION_STATUS.exists : STATUS.invalidArguments };
  if (mustExist && !existing) return { status: STATUS.notFound };
  if (existing) {
    const refused = guard.call(this, existing, frame);
    if (refused) return refused;
  } else if (frame.cas !== 0n) {
    return { status: STATUS.notFound };
  }
  const expiry = framing.preserveExpiry && existing ? existing.expiry : absoluteExpiry(frame.extras.readUInt32BE(4));
  const doc = newDocument(Buffer.from(value), frame.extras.readUInt32BE(0), expiry, frame.datatype & DATATYPE_JSON, this.nextCas());
  docs.set(key, doc);
  return { doc };
}

// Append and prepend: no extras; the bytes join the stored value, which keeps its flags and expiry.
function join(docs, key, frame, value, before) {
  if (frame.extras.length !== 0) return { status: STATUS.invalidArguments };
  const doc = this.live(docs, key);
  if (!doc) return { status: MUTATION_STATUS.notStored };
  const refused = guard.call(this, doc, frame);
  if (refused) return refused;
  if (doc.value.length + value.length > MAX_VALUE_SIZE) return { status: MUTATION_STATUS.tooBig };
  doc.value = before ? Buffer.concat([value, doc.value]) : Buffer.concat([doc.value, value]);
  doc.cas = this.nextCas();
  doc.lock = null;
  return { doc };
}

// Increment and decrement: 20 bytes of extras (delta, initial, expiry), no value. A missing counter
// is created with the initial value unless the expiry says not to; an existing one must be the
// decimal digits of an unsigned 64-bit number. Increment wraps, decrement stops at 0.
function count(docs, key, frame, value, up) {
  if (frame.extras.length !== 20 || value.length !== 0) return { status: STATUS.invalidArguments };
  const delta = frame.extras.readBigUInt64BE(0);
  const initial = frame.extras.readBigUInt64BE(8);
  const expiry = frame.extras.readUInt32BE(16);
  let doc = this.live(docs, key);
  if (!doc) {
    if (expiry === DO_NOT_CREATE) return { status: STATUS.notFound };
    doc = newDocument(Buffer.from(initial.toString()), 0, absoluteExpiry(expiry), DATATYPE_JSON, this.nextCas());
    docs.set(key, doc);
    return { doc, counter: initial };
  }
  const refused = guard.call(this, doc, frame);
  if (refused) return refused;
  const text = doc.value.toString('latin1');
  if (!/^[0-9]{1,20}$/.test(text) || BigInt(text) > COUNTER_MAX) return { status: MUTATION_STATUS.deltaBadValue };
  const now = BigInt(text);
  const next = up ? (now + delta) & COUNTER_MAX : now > delta ? now - delta : 0n;
  doc.value = Buffer.from(next.toString());
  doc.cas = this.nextCas();
  doc.lock = null;
  return { doc, counter: next };
}

const MUTATIONS = {
  [UPSERT](docs, key, frame, value, framing) {
    return store.call(this, docs, key, frame, value, framing, {});
  },
  [INSERT](docs, key, frame, value, framing) {
    if (framing.preserveExpiry) return { status: STATUS.invalidArguments };
    return store.call(this, docs, key, frame, value, framing, { mustNotExist: true });
  },
  [REPLACE](docs, key, frame, value, framing) {
    return store.call(this, docs, key, frame, value, framing, { mustExist: true });
  },
  // REMOVE leaves a tombstone, which get_meta still finds.
  [REMOVE](docs, key, frame, value) {
    if (frame.extras.length !== 0 || value.length !== 0) return { status: STATUS.invalidArguments };
    const doc = this.live(docs, key);
    if (!doc) return { status: STATUS.notFound };
    const refused = guard.call(this, doc, frame);
    if (refused) return refused;
    Object.assign(doc, { value: Buffer.alloc(0), deleted: true, datatype: 0, expiry: 0, lock: null, cas: this.nextCas() });
    return { doc };
  },
  [APPEND](docs, key, frame, value) {
    return join.call(this, docs, key, frame, value, false);
  },
  [PREPEND](docs, key, frame, value) {
    return join.call(this, docs, key, frame, value, true);
  },
  [INCREMENT](docs, key, frame, value) {
    return count.call(this, docs, key, frame, value, true);
  },
  [DECREMENT](docs, key, frame, value) {
    return count.call(this, docs, key, frame, value, false);
  },
};

export const MUTATION_OPCODES = Object.freeze([...Object.keys(MUTATIONS).map(Number), OBSERVE_SEQNO]);
