// What the replica copies of a document hold, for GET_REPLICA (0x83) and replica-read lookups. The mutation model
// (kv_mutations.mjs) says how far each copy of a partition has got; this keeps, per document, the
// versions its writes made, so that a copy that lags answers the version it has received. A
// document seeded through the control interface is on every copy at once.
import { STATUS } from './kv_frame.mjs';
import { SUBDOC_COMMANDS } from './kv_subdoc.mjs';

export const GET_REPLICA = 0x83;
const SUBDOC_MULTI_LOOKUP = 0xd0;
// the document flag of a lookup that reads the replica copy
const REPLICA_READ = 0x20;
// Versions kept per document: enough for any lag a test sets up, bounded for long runs.
const VERSION_LIMIT = 32;

export class ReplicaCopies {
  constructor(cluster) {
    this.cluster = cluster;
    // per collection's document map: key → [{ seqno, doc }] in write order
    this.versions = new WeakMap();
  }

  history(docs, key) {
    let perKey = this.versions.get(docs);
    if (!perKey) {
      perKey = new Map();
      this.versions.set(docs, perKey);
    }
    let list = perKey.get(key);
    if (!list) {
      list = [];
      perKey.set(key, list);
    }
    return list;
  }

  // Called by the mutation model for each accepted write: `before` is the document as it was
  // (a copy, or null), `after` as it is now, `seqno` the write's sequence number.
  written(docs, key, before, after, seqno) {
    const list = this.history(docs, key);
    if (list.length === 0) list.push({ seqno: 0, doc: before });
    list.push({ seqno, doc: { ...after } });
    if (list.length > VERSION_LIMIT) list.shift();
  }

  // The document as the copy of the partition that the node holds has it: { doc } (null when
  // that copy has none) or { status }. The active copy's node, or a node without a copy, answers
  // not_my_vbucket.
  copyDocument(store, bucketName, negotiated, nodeIndex, frame) {
    const located = store.locate(bucketName, negotiated.collections, frame.key);
    if (located.status !== undefined) return located;
    const { mutations } = this.cluster;
    const copy = mutations.copyOnNode(nodeIndex, frame.vbucket);
    if (copy <= 0) return { status: STATUS.notMyVbucket };
    const { current } = mutations.copyState(mutations.partition(bucketName, frame.vbucket), copy);
    const list = this.versions.get(located.docs)?.get(located.key);
    let doc = store.live(located.docs, located.key, true);
    if (list) {
      const held = list.findLast((v) => v.seqno <= current);
      doc = held ? held.doc : null;
    }
    if (doc && doc.expiry !== 0 && doc.expiry <= Date.now() / 1000) doc = null;
    return { doc, key: located.key };
  }

  // GET_REPLICA, and a multi-path lookup with the replica-read document flag: answered from the
  // node's copy.
  read(store, bucketName, negotiated, nodeIndex, frame) {
    const found = this.copyDocument(store, bucketName, negotiated, nodeIndex, frame);
    if (found.status !== undefined) return found;
    const { doc, key } = found;
    if (frame.opcode === SUBDOC_MULTI_LOOKUP) {
      // the lookup engine over a store of this one document as the copy has it
      const docs = new Map(doc ? [[key, { ...doc, lock: null }]] : []);
      return SUBDOC_COMMANDS[SUBDOC_MULTI_LOOKUP].call(store, docs, key, frame, false, negotiated);
    }
    if (!doc || doc.deleted) return { status: STATUS.notFound };
    const extras = Buffer.alloc(4);
    extras.writeUInt32BE(doc.flags);
    return { extras, value: doc.value, datatype: doc.datatype, cas: doc.cas };
  }
}

// Whether a frame reads from the node's replica copy.
export function readsReplica(frame) {
  if (frame.opcode === GET_REPLICA) return true;
  return frame.opcode === SUBDOC_MULTI_LOOKUP && frame.extras.length === 1 && (frame.extras[0] & REPLICA_READ) !== 0;
}
