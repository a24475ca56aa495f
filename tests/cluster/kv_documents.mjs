// The document store of the simulated cluster: per bucket a collections
// manifest and, per collection, documents with value, flags, expiry, CAS,
// datatype, a deleted marker and a lock. The read commands answer from it as a
// server does; tests seed and inspect it through the control interface.
import { DATATYPE_JSON, STATUS } from './kv_frame.mjs';
import { SUBDOC_COMMANDS } from './kv_subdoc.mjs';

const DATATYPE_SNAPPY = 0x02;

// A lock held longer than this is cut to it; a lock time of 0 takes the default.
export const DEFAULT_LOCK_SECONDS = 15;
export const MAX_LOCK_SECONDS = 30;
// Expiries up to this many seconds are relative to now, larger ones are Unix times.
const RELATIVE_EXPIRY_LIMIT = 30 * 24 * 60 * 60;
// What a read of a locked document shows in place of its CAS.
export const LOCKED_CAS = 0xffffffffffffffffn;

// Every bucket starts with this manifest; setCollections replaces it.
const DEFAULT_MANIFEST = Object.freeze({
  uid: 2,
  scopes: { _default: { _default: 0 }, ironworks: { hovels: 8, abalones: 9 } },
});

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

// The absolute Unix time of an expiry as a client sends it (0: never).
export function absoluteExpiry(expiry) {
  if (expiry === 0) return 0;
  return expiry <= RELATIVE_EXPIRY_LIMIT ? nowSeconds() + expiry : expiry;
}

// Unsigned LEB128 at the start of a key: { uid, length } or null when it does not end in 5 bytes.
export function readLeb128(bytes) {
  let uid = 0;
  for (let i = 0; i < bytes.length && i < 5; i++) {
    uid += (bytes[i] & 0x7f) * 2 ** (7 * i);
    if ((bytes[i] & 0x80) === 0) return { uid: uid >>> 0, length: i + 1 };
  }
  return null;
}

// Snappy's raw format with literals only: a valid compressed form that any
// decoder reads, written without a compressor (not smaller than the input).
export function snappyLiterals(data) {
  const parts = [];
  const length = [];
  for (let n = data.length; ; n = Math.floor(n / 128)) {
    length.push(n >= 128 ? (n % 128) | 0x80 : n);
    if (n < 128) break;
  }
  parts.push(Buffer.from(length));
  for (let offset = 0; offset < data.length; offset += 0x10000) {
    const chunk = data.subarray(offset, offset + 0x10000);
    const n = chunk.length - 1;
    const tag = n < 60 ? Buffer.from([n << 2]) : n < 0x100 ? Buffer.from([60 << 2, n]) : Buffer.from([61 << 2, n & 0xff, n >> 8]);
    parts.push(tag, chunk);
  }
  return Buffer.concat(parts);
}

function valueBuffer({ value = '', base64 }) {
  if (base64 !== undefined) return Buffer.from(base64, 'base64');
  return Buffer.isBuffer(value) ? value : Buffer.from(typeof value === 'string' ? value : JSON.stringify(value));
}

export class DocumentStore {
  constructor() {
    this.reset();
  }

  reset() {
    this.buckets = new Map();
    this.lastCas = BigInt(Date.now()) << 16n;
    this.seqno = 0;
  }

  bucket(name) {
    let b = this.buckets.get(name);
    if (!b) {
      b = { manifest: this.makeManifest(DEFAULT_MANIFEST), collections: new Map() };
      this.buckets.set(name, b);
    }
    return b;
  }

  // `settings` (path -> { maxTTL, history }) and `scopeUids` (name -> uid) hold what the
  // management service's scope and collection routes set (collections_routes.mjs).
  makeManifest({ uid, scopes }) {
    const byPath = new Map();
    const byUid = new Map();
    for (const [scope, collections] of Object.entries(scopes)) {
      for (const [collection, cid] of Object.entries(collections)) {
        byPath.set(`${scope}.${collection}`, cid);
        byUid.set(cid, `${scope}.${collection}`);
      }
    }
    const scopeUids = new Map(Object.keys(scopes).map((name, index) => [name, index]));
    return { uid, scopes: new Set(Object.keys(scopes)), byPath, byUid, settings: new Map(), scopeUids };
  }

  // GET_COLLECTIONS_MANIFEST: the bucket's manifest as the JSON text a node answers, uids in hex;
  // scopes are numbered in the order they were declared.
  collectionsManifest(bucketName) {
    const { manifest } = this.bucket(bucketName);
    const hex = (n) => n.toString(16);
    const scopes = [...manifest.scopes].map((name, index) => ({
      name,
      uid: hex(manifest.scopeUids?.get(name) ?? index),
      collections: [...manifest.byPath]
        .filter(([path]) => path.slice(0, path.indexOf('.')) === name)
        .map(([path, cid]) => ({
          name: path.slice(path.indexOf('.') + 1),
          uid: hex(cid),
          maxTTL: manifest.settings?.get(path)?.maxTTL ?? 0,
          ...(manifest.settings?.get(path)?.history !== undefined ? { history: manifest.settings.get(path).history } : {}),
        })),
    }));
    return { value: JSON.stringify({ uid: hex(manifest.uid), scopes }), datatype: DATATYPE_JSON };
  }

  nextCas() {
    this.lastCas += 1n;
    return this.lastCas;
  }

  documents(bucketName, path) {
    const b = this.bucket(bucketName);
    let docs = b.collections.get(path);
    if (!docs) {
      docs = new Map();
      b.collections.set(path, docs);
    }
    return docs;
  }

  // ---- control operations ----

  setCollections({ bucket = 'default', uid, scopes }) {
    if (typeof uid !== 'number' || !scopes) throw new Error('setCollections needs uid and scopes');
    this.bucket(bucket).manifest = this.makeManifest({ uid, scopes });
    return { uid };
  }

  setDocuments({ bucket = 'default', scope = '_default', collection = '_default', documents = [] }) {
    const path = `${scope}.${collection}`;
    if (!this.bucket(bucket).manifest.byPath.has(path)) throw new Error(`no collection ${path} in ${bucket}`);
    const docs = this.documents(bucket, path);
    return documents.map((d) => {
      if (typeof d.key !== 'string' || d.key === '') throw new Error('a document needs a key');
      const json = d.json ?? (d.base64 === undefined && typeof d.value !== 'string');
      const doc = {
        value: valueBuffer(d),
        flags: (d.flags ?? 0) >>> 0,
        expiry: absoluteExpiry(d.expiry ?? 0),
        datatype: json ? DATATYPE_JSON : 0,
        deleted: Boolean(d.deleted),
        snappy: Boolean(d.snappy),
        cas: this.nextCas(),
        seqno: ++this.seqno,
        lock: null,
        xattrs: structuredClone(d.xattrs ?? {}),
      };
      docs.set(d.key, doc);
      return { key: d.key, cas: doc.cas.toString() };
    });
  }

  getDocument({ bucket = 'default', scope = '_default', collection = '_default', key }) {
    const doc = this.live(this.documents(bucket, `${scope}.${collection}`), key, true);
    if (!doc) return { found: false };
    return {
      found: true,
      deleted: doc.deleted,
      value: doc.value.toString('utf8'),
      base64: doc.value.toString('base64'),
      flags: doc.flags,
      expiry: doc.expiry,
      datatype: doc.datatype,
      cas: doc.cas.toString(),
      locked: this.locked(doc),
      xattrs: doc.xattrs ?? {},
      durability: doc.durability ?? null,
    };
  }

  // ---- what the read commands see ----

  // The document under a key, forgetting one whose expiry has passed. Tombstones only with `tombstones`.
  live(docs, key, tombstones = false) {
    const doc = docs.get(key);
    if (!doc) return null;
    if (doc.expiry !== 0 && doc.expiry <= nowSeconds()) {
      docs.delete(key);
      return null;
    }
    if (doc.deleted && !tombstones) return null;
    return doc;
  }

  locked(doc) {
    if (doc.lock && doc.lock.until <= Date.now()) doc.lock = null;
    return doc.lock !== null;
  }

  expiryFrom(expiry) {
    return absoluteExpiry(expiry);
  }

  // GET_COLLECTION_ID: "scope.collection" → { status, extras }.
  collectionId(bucketName, path) {
    const { manifest } = this.bucket(bucketName);
    const extras = Buffer.alloc(12);
    extras.writeBigUInt64BE(BigInt(manifest.uid));
    const dot = path.indexOf('.');
    const scope = dot < 0 ? path : path.slice(0, dot);
    const cid = manifest.byPath.get(dot < 0 ? `${path}._default` : path);
    if (cid === undefined) {
      return { status: manifest.scopes.has(scope) ? STATUS.unknownCollection : STATUS.unknownScope, extras };
    }
    extras.writeUInt32BE(cid, 8);
    return { status: STATUS.success, extras };
  }

  // Answers one read command on a connection: the frame's key has the
  // collection uid in front when `collections` was negotiated; values may go
  // out compressed when `snappy` was. Returns the reply options for encodeResponse.
  read(bucketName, negotiated, frame) {
    const { collections, snappy } = negotiated;
    const located = this.locate(bucketName, collections, frame.key);
    if (located.status !== undefined) return located;
    const { docs, key } = located;
    const handler = READS[frame.opcode];
    return handler.call(this, docs, key, frame, snappy, negotiated);
  }

  locate(bucketName, collections, rawKey) {
    const { manifest } = this.bucket(bucketName);
    let path = '_default._default';
    let key = rawKey;
    if (collections) {
      const leb = readLeb128(rawKey);
      if (!leb) return { status: STATUS.invalidArguments };
      path = manifest.byUid.get(leb.uid);
      if (path === undefined) {
        const extras = Buffer.alloc(8);
        extras.writeBigUInt64BE(BigInt(manifest.uid));
        return { status: STATUS.unknownCollection, extras };
      }
      key = rawKey.subarray(leb.length);
    } else if (!manifest.byPath.has(path)) {
      return { status: STATUS.unknownCollection };
    }
    return { docs: this.documents(bucketName, path), key: key.toString('utf8') };
  }
}

function u32Extras(frame) {
  return frame.extras.length === 4 ? frame.extras.readUInt32BE(0) : null;
}

// A document seeded with `snappy` travels compressed to a connection that negotiated snappy.
function withValue(doc, cas, snappy) {
  const extras = Buffer.alloc(4);
  extras.writeUInt32BE(doc.flags);
  if (doc.snappy && snappy) {
    return { extras, value: snappyLiterals(doc.value), datatype: doc.datatype | DATATYPE_SNAPPY, cas };
  }
  return { extras, value: doc.value, datatype: doc.datatype, cas };
}

// Sets the expiry from the extras of a touch: { doc } or the failure reply.
function touchDocument(docs, key, frame) {
  const expiry = u32Extras(frame);
  if (expiry === null) return { status: STATUS.invalidArguments };
  const doc = this.live(docs, key);
  if (!doc) return { status: STATUS.notFound };
  if (this.locked(doc)) return { status: STATUS.locked };
  doc.expiry = absoluteExpiry(expiry);
  doc.cas = this.nextCas();
  return { doc };
}

const READS = {
  // GET: a locked document is read with a CAS that matches nothing.
  [0x00](docs, key, frame, snappy) {
    const doc = this.live(docs, key);
    if (!doc) return { status: STATUS.notFound };
    return withValue(doc, this.locked(doc) ? LOCKED_CAS : doc.cas, snappy);
  },

  // GET_AND_LOCK: extras hold the lock time in seconds.
  [0x94](docs, key, frame, snappy) {
    const seconds = u32Extras(frame);
    if (seconds === null) return { status: STATUS.invalidArguments };
    const doc = this.live(docs, key);
    if (!doc) return { status: STATUS.notFound };
    if (this.locked(doc)) return { status: STATUS.locked };
    const held = seconds === 0 || seconds > MAX_LOCK_SECONDS ? DEFAULT_LOCK_SECONDS : seconds;
    doc.cas = this.nextCas();
    doc.lock = { cas: doc.cas, until: Date.now() + held * 1000 };
    return withValue(doc, doc.cas, snappy);
  },

  // GET_AND_TOUCH: extras hold the new expiry.
  [0x1d](docs, key, frame, snappy) {
    const touched = touchDocument.call(this, docs, key, frame);
    return touched.doc ? withValue(touched.doc, touched.doc.cas, snappy) : touched;
  },

  // TOUCH: the same without the value.
  [0x1c](docs, key, frame) {
    const touched = touchDocument.call(this, docs, key, frame);
    return touched.doc ? { cas: touched.doc.cas } : touched;
  },

  // UNLOCK: the header's CAS must be the one get_and_lock returned.
  [0x95](docs, key, frame) {
    const doc = this.live(docs, key);
    if (!doc) return { status: STATUS.notFound };
    if (!this.locked(doc)) return { status: STATUS.notLocked };
    if (frame.cas !== doc.lock.cas) return { status: STATUS.locked };
    doc.lock = null;
    return { cas: doc.cas };
  },

  // GET_META: extras byte 2 asks for the datatype after the 20 bytes of metadata.
  [0xa0](docs, key, frame) {
    const doc = this.live(docs, key, true);
    if (!doc) return { status: STATUS.notFound };
    const version = frame.extras.length > 0 ? frame.extras[0] : 1;
    const extras = Buffer.alloc(version >= 2 ? 21 : 20);
    extras.writeUInt32BE(doc.deleted ? 1 : 0, 0);
    extras.writeUInt32BE(doc.flags, 4);
    extras.writeUInt32BE(doc.expiry, 8);
    extras.writeBigUInt64BE(BigInt(doc.seqno), 12);
    if (version >= 2) extras[20] = doc.datatype;
    return { extras, cas: doc.cas };
  },

  ...SUBDOC_COMMANDS,
};

export const READ_OPCODES = Object.freeze(Object.keys(READS).map(Number));
