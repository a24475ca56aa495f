// What the replica copies of a document hold, for GET_REPLICA (0x83). The mutation model
// (kv_mutations.mjs) says how far each copy of a partition has got; this keeps, per document, the
// versions its writes made, so that a copy that lags answers the version it has received. A
// document seeded through the control interface is on every copy at once.
import { STATUS } from './kv_frame.mjs';

export const GET_REPLICA = 0x83;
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

  // GET_REPLICA on a node: answers from the copy of the partition that node holds. The active
  // copy's node, or a node without a copy, answers not_my_vbucket.
  read(store, bucketName, negotiated, nodeIndex, frame) {
    const located = store.locate(bucketName, negotiated.collections, frame.key);
    if (located.status !== undefined) return located;
    const { mutations } = this.cluster;
    const copy = mutations.copyOnNode(nodeIndex, frame.vbucket);
    if (copy <= 0) return { status: STATUS.notMyVbucket };
    const { current } = mutations.copyState(mutations.partition(bucketName, frame.vbucket), copy);
    const list = this.versions.get(located.docs)?.get(located.key);
    let doc = store.live(located.docs, located.key);
    if (list) {
      const held = list.findLast((v) => v.seqno <= current);
      doc = held ? held.doc : null;
    }
    if (!doc || doc.deleted || (doc.expiry !== 0 && doc.expiry <= Date.now() / 1000)) return { status: STATUS.notFound };
    const extras = Buffer.alloc(4);
    extras.writeUInt32BE(doc.flags);
    return { extras, value: doc.value, datatype: doc.datatype, cas: doc.cas };
  }
}
