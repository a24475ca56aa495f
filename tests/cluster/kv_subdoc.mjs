// The sub-document engine of the simulated cluster: multi-path lookups (0xd0)
// and multi-path mutations (0xd1) over the JSON documents of the store, their
// extended attributes (user attributes and the virtual "$document" and
// "$vbucket"), the document flags and tombstones. A lookup answers per path; a
// mutation applies every path or none and names its first failing path.
import { STATUS } from './kv_frame.mjs';

export const SUBDOC_STATUS = Object.freeze({
  exists: 0x02,
  pathNotFound: 0xc0,
  pathMismatch: 0xc1,
  pathInvalid: 0xc2,
  pathTooBig: 0xc3,
  docTooDeep: 0xc4,
  valueCannotInsert: 0xc5,
  docNotJson: 0xc6,
  numRangeError: 0xc7,
  deltaInvalid: 0xc8,
  pathExists: 0xc9,
  invalidCombo: 0xcb,
  multiPathFailure: 0xcc,
  successDeleted: 0xcd,
  xattrUnknownVattr: 0xd1,
  xattrCannotModifyVattr: 0xd2,
  multiPathFailureDeleted: 0xd3,
  invalidXattrOrder: 0xd4,
  canOnlyReviveDeleted: 0xd6,
  deletedDocumentCannotHaveValue: 0xd7,
  durabilityInvalidLevel: 0xa0,
});

export const SUBDOC_OPCODE = Object.freeze({
  getDoc: 0x00,
  setDoc: 0x01,
  removeDoc: 0x04,
  get: 0xc5,
  exists: 0xc6,
  dictAdd: 0xc7,
  dictUpsert: 0xc8,
  remove: 0xc9,
  replace: 0xca,
  arrayPushLast: 0xcb,
  arrayPushFirst: 0xcc,
  arrayInsert: 0xcd,
  arrayAddUnique: 0xce,
  counter: 0xcf,
  getCount: 0xd2,
});

const PATH_FLAG = Object.freeze({ createParents: 0x01, xattr: 0x04, expandMacros: 0x10, binaryValue: 0x20 });
const DOC_FLAG = Object.freeze({ mkdoc: 0x01, add: 0x02, accessDeleted: 0x04, createAsDeleted: 0x08, reviveDocument: 0x10, replicaRead: 0x20 });

const FEATURE_MUTATION_SEQNO = 0x04;
const FEATURE_CREATE_AS_DELETED = 0x17;
const FEATURE_BINARY_XATTR = 0x21;

export const MAX_SPECS = 16;
const MAX_PATH_LENGTH = 1024;
const MAX_PATH_DEPTH = 32;
// The partition uuid of every mutation token this engine hands out.
export const PARTITION_UUID = 0x5eed0000cafe0001n;

const LOOKUP_OPCODES = new Set([SUBDOC_OPCODE.get, SUBDOC_OPCODE.exists, SUBDOC_OPCODE.getCount, SUBDOC_OPCODE.getDoc]);
const MUTATION_OPCODES = new Set([
  SUBDOC_OPCODE.setDoc, SUBDOC_OPCODE.removeDoc, SUBDOC_OPCODE.dictAdd, SUBDOC_OPCODE.dictUpsert, SUBDOC_OPCODE.remove,
  SUBDOC_OPCODE.replace, SUBDOC_OPCODE.arrayPushLast, SUBDOC_OPCODE.arrayPushFirst, SUBDOC_OPCODE.arrayInsert,
  SUBDOC_OPCODE.arrayAddUnique, SUBDOC_OPCODE.counter,
]);
const WHOLE_DOCUMENT_OPCODES = new Set([SUBDOC_OPCODE.getDoc, SUBDOC_OPCODE.setDoc, SUBDOC_OPCODE.removeDoc]);

// The failure of one path.
class PathError extends Error {
  constructor(status) {
    super(`path status 0x${status.toString(16)}`);
    this.status = status;
  }
}

// The failure of the whole request.
class RequestError extends Error {
  constructor(status) {
    super(`request status 0x${status.toString(16)}`);
    this.status = status;
  }
}

const hex16 = (n) => `0x${BigInt(n).toString(16).padStart(16, '0')}`;
const nowSeconds = () => Math.floor(Date.now() / 1000);

// ---- paths ----

// "a.b[2][-1].c" → [{name:'a'},{name:'b'},{index:2},{index:-1},{name:'c'}]; the empty path is the root.
export function parsePath(text) {
  if (text.length > MAX_PATH_LENGTH) throw new PathError(SUBDOC_STATUS.pathTooBig);
  const steps = [];
  let i = 0;
  let expectName = text.length > 0;
  while (expectName || i < text.length) {
    if (expectName) {
      let end = i;
      while (end < text.length && !'.[]'.includes(text[end])) end++;
      if (end === i || text[end] === ']') throw new PathError(SUBDOC_STATUS.pathInvalid);
      steps.push({ name: text.slice(i, end) });
      if (end === text.length) break;
      expectName = text[end] === '.';
      i = end + 1;
      continue;
    }
    const close = text.indexOf(']', i);
    const digits = close < 0 ? '' : text.slice(i, close);
    if (!/^-?[0-9]+$/.test(digits)) throw new PathError(SUBDOC_STATUS.pathInvalid);
    const index = Number(digits);
    if (index < -1 || !Number.isSafeInteger(index)) throw new PathError(SUBDOC_STATUS.pathInvalid);
    steps.push({ index });
    i = close + 1;
    if (i === text.length) break;
    if (text[i] !== '.' && text[i] !== '[') throw new PathError(SUBDOC_STATUS.pathInvalid);
    expectName = text[i] === '.';
    i += 1;
  }
  if (steps.length > MAX_PATH_DEPTH) throw new PathError(SUBDOC_STATUS.docTooDeep);
  return steps;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && !Buffer.isBuffer(v);

// The child of `container` at `step`: { found, value }; a step of the wrong kind is a mismatch.
function child(container, step) {
  if (step.name !== undefined) {
    if (!isObject(container)) throw new PathError(SUBDOC_STATUS.pathMismatch);
    return Object.hasOwn(container, step.name) ? { found: true, value: container[step.name] } : { found: false };
  }
  if (!Array.isArray(container)) throw new PathError(SUBDOC_STATUS.pathMismatch);
  const at = step.index === -1 ? container.length - 1 : step.index;
  return at >= 0 && at < container.length ? { found: true, value: container[at] } : { found: false };
}

// The value at `steps` under `root`; a missing step is path_not_found.
function valueAt(root, steps) {
  let current = root;
  for (const step of steps) {
    const next = child(current, step);
    if (!next.found) throw new PathError(SUBDOC_STATUS.pathNotFound);
    current = next.value;
  }
  return current;
}

// The container holding the last step, made on the way with `createParents`.
function parentOf(root, steps, createParents) {
  let current = root;
  for (let i = 0; i < steps.length - 1; i++) {
    const next = child(current, steps[i]);
    if (next.found) {
      current = next.value;
      continue;
    }
    if (!createParents || steps[i].name === undefined) throw new PathError(SUBDOC_STATUS.pathNotFound);
    const made = steps[i + 1].name === undefined ? [] : {};
    current[steps[i].name] = made;
    current = made;
  }
  return current;
}

// ---- documents ----

function bodyOf(doc) {
  if (doc.value.length === 0) return { json: false, empty: true };
  try {
    return { json: true, root: JSON.parse(doc.value.toString('utf8')) };
  } catch {
    return { json: false, empty: false };
  }
}

function virtualAttributes(doc) {
  const seconds = Math.floor((doc.modified ?? Date.now()) / 1000);
  return {
    $document: {
      CAS: hex16(doc.cas),
      vbucket_uuid: hex16(PARTITION_UUID),
      seqno: hex16(doc.seqno),
      exptime: doc.expiry,
      value_bytes: doc.value.length,
      deleted: doc.deleted,
      last_modified: String(seconds),
      revision_id: String(doc.revision ?? 1),
      flags: doc.flags,
      datatype: doc.datatype & 0x01 ? ['json'] : ['raw'],
    },
    $vbucket: { HLC: { now: String(nowSeconds()), mode: 'real' } },
  };
}

// A deep copy that keeps binary attribute values as buffers.
function cloneValue(value) {
  if (Buffer.isBuffer(value)) return Buffer.from(value);
  if (Array.isArray(value)) return value.map(cloneValue);
  if (isObject(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, cloneValue(v)]));
  return value;
}

function encodeValue(value) {
  return Buffer.isBuffer(value) ? value : Buffer.from(JSON.stringify(value));
}

// ---- request parsing ----

// The specs of a request value; `withValues` for mutations. Malformed lists fail the request.
function parseSpecs(value, withValues, negotiated) {
  const specs = [];
  const head = withValues ? 8 : 4;
  let offset = 0;
  while (offset < value.length) {
    if (value.length - offset < head) throw new RequestError(STATUS.invalidArguments);
    const opcode = value[offset];
    const flags = value[offset + 1];
    const pathLength = value.readUInt16BE(offset + 2);
    const valueLength = withValues ? value.readUInt32BE(offset + 4) : 0;
    offset += head;
    if (value.length - offset < pathLength + valueLength) throw new RequestError(STATUS.invalidArguments);
    const path = value.subarray(offset, offset + pathLength).toString('utf8');
    offset += pathLength;
    const operand = value.subarray(offset, offset + valueLength);
    offset += valueLength;
    if ((flags & PATH_FLAG.binaryValue) && !negotiated.features.includes(FEATURE_BINARY_XATTR)) {
      throw new RequestError(STATUS.invalidArguments);
    }
    specs.push({ opcode, flags, path, value: operand, xattr: (flags & PATH_FLAG.xattr) !== 0 });
  }
  if (specs.length === 0) throw new RequestError(STATUS.invalidArguments);
  if (specs.length > MAX_SPECS) throw new RequestError(SUBDOC_STATUS.invalidCombo);
  let sawBody = false;
  for (const spec of specs) {
    if (spec.xattr && sawBody) throw new RequestError(SUBDOC_STATUS.invalidXattrOrder);
    if (!spec.xattr) sawBody = true;
    const allowed = withValues ? MUTATION_OPCODES : LOOKUP_OPCODES;
    if (!allowed.has(spec.opcode)) throw new RequestError(SUBDOC_STATUS.invalidCombo);
    if (WHOLE_DOCUMENT_OPCODES.has(spec.opcode) && (spec.path !== '' || spec.xattr)) {
      throw new RequestError(STATUS.invalidArguments);
    }
  }
  return specs;
}

function docFlagsOf(extras, allowed) {
  const flags = extras.length > 0 ? extras[extras.length - 1] : 0;
  if (flags & ~allowed) throw new RequestError(STATUS.invalidArguments);
  return flags;
}

// Framing extras of a mutation: { preserveExpiry, durability }.
function framingOf(framingExtras) {
  const result = { preserveExpiry: false, durability: null };
  for (let i = 0; i < framingExtras.length; ) {
    const id = framingExtras[i] >> 4;
    const length = framingExtras[i] & 0x0f;
    const data = framingExtras.subarray(i + 1, i + 1 + length);
    if (data.length < length) throw new RequestError(STATUS.invalidArguments);
    i += 1 + length;
    if (id === 5) result.preserveExpiry = true;
    if (id === 1) {
      const level = data[0];
      if (level < 1 || level > 3 || (length !== 1 && length !== 3)) throw new RequestError(SUBDOC_STATUS.durabilityInvalidLevel);
      result.durability = { level, timeout: length === 3 ? data.readUInt16BE(1) : null };
    }
  }
  return result;
}

// ---- lookups ----

function lookupOne(doc, spec) {
  const steps = parsePath(spec.path);
  let root;
  if (spec.xattr) {
    if (steps.length === 0 || steps[0].name === undefined) throw new PathError(SUBDOC_STATUS.pathInvalid);
    if (steps[0].name.startsWith('$')) {
      root = virtualAttributes(doc);
      if (!Object.hasOwn(root, steps[0].name)) throw new PathError(SUBDOC_STATUS.xattrUnknownVattr);
    } else {
      root = doc.xattrs ?? {};
    }
  } else if (spec.opcode === SUBDOC_OPCODE.getDoc) {
    return doc.value;
  } else {
    const body = bodyOf(doc);
    if (!body.json) throw new PathError(body.empty ? SUBDOC_STATUS.pathNotFound : SUBDOC_STATUS.docNotJson);
    root = body.root;
  }
  const value = valueAt(root, steps);
  switch (spec.opcode) {
    case SUBDOC_OPCODE.exists:
      return Buffer.alloc(0);
    case SUBDOC_OPCODE.getCount:
      if (Array.isArray(value)) return Buffer.from(String(value.length));
      if (isObject(value)) return Buffer.from(String(Object.keys(value).length));
      throw new PathError(SUBDOC_STATUS.pathMismatch);
    default:
      return encodeValue(value);
  }
}

function lookupIn(docs, key, frame, negotiated) {
  if (frame.extras.length > 1) return { status: STATUS.invalidArguments };
  const docFlags = docFlagsOf(frame.extras, DOC_FLAG.accessDeleted | DOC_FLAG.replicaRead);
  const specs = parseSpecs(frame.value, false, negotiated);
  const doc = this.live(docs, key, (docFlags & DOC_FLAG.accessDeleted) !== 0);
  if (!doc) return { status: STATUS.notFound };
  let failed = false;
  const entries = specs.map((spec) => {
    let status = STATUS.success;
    let value = Buffer.alloc(0);
    try {
      value = lookupOne(doc, spec);
    } catch (e) {
      if (!(e instanceof PathError)) throw e;
      status = e.status;
      failed = true;
    }
    const head = Buffer.alloc(6);
    head.writeUInt16BE(status, 0);
    head.writeUInt32BE(value.length, 2);
    return Buffer.concat([head, value]);
  });
  const status = failed
    ? doc.deleted ? SUBDOC_STATUS.multiPathFailureDeleted : SUBDOC_STATUS.multiPathFailure
    : doc.deleted ? SUBDOC_STATUS.successDeleted : STATUS.success;
  // the entries are the body of every multi-path status, never replaced by error details
  return { status, value: Buffer.concat(entries), cas: this.locked(doc) ? 0xffffffffffffffffn : doc.cas, scriptedValue: true };
}

// ---- mutations ----

// The operand as JSON; array operations take a comma-separated list of values.
function operandOf(spec, mutation, list = false) {
  let text = spec.value.toString('utf8');
  if (spec.xattr && (spec.flags & PATH_FLAG.expandMacros)) {
    text = text.replaceAll('${Mutation.CAS}', hex16(mutation.cas)).replaceAll('${Mutation.seqno}', hex16(mutation.seqno));
  }
  if (text.trim() === '') throw new PathError(SUBDOC_STATUS.valueCannotInsert);
  try {
    return list ? JSON.parse(`[${text}]`) : JSON.parse(text);
  } catch {
    throw new PathError(SUBDOC_STATUS.valueCannotInsert);
  }
}

function arrayAt(root, steps, createParents) {
  if (steps.length === 0) {
    if (!Array.isArray(root)) throw new PathError(SUBDOC_STATUS.pathMismatch);
    return root;
  }
  const parent = parentOf(root, steps, createParents);
  const last = steps[steps.length - 1];
  const existing = child(parent, last);
  if (existing.found) {
    if (!Array.isArray(existing.value)) throw new PathError(SUBDOC_STATUS.pathMismatch);
    return existing.value;
  }
  if (!createParents || last.name === undefined) throw new PathError(SUBDOC_STATUS.pathNotFound);
  parent[last.name] = [];
  return parent[last.name];
}

function setAt(parent, step, value) {
  if (step.name !== undefined) {
    parent[step.name] = value;
  } else {
    parent[step.index === -1 ? parent.length - 1 : step.index] = value;
  }
}

// Applies one path mutation to `root` (the body or the attributes); returns the path's value or null.
function mutateOne(root, spec, mutation) {
  const steps = parsePath(spec.path);
  const createParents = (spec.flags & PATH_FLAG.createParents) !== 0;
  const last = steps[steps.length - 1];
  switch (spec.opcode) {
    case SUBDOC_OPCODE.dictAdd:
    case SUBDOC_OPCODE.dictUpsert: {
      if (!last || last.name === undefined) throw new PathError(SUBDOC_STATUS.pathInvalid);
      const parent = parentOf(root, steps, createParents);
      if (!isObject(parent)) throw new PathError(SUBDOC_STATUS.pathMismatch);
      if (spec.opcode === SUBDOC_OPCODE.dictAdd && Object.hasOwn(parent, last.name)) throw new PathError(SUBDOC_STATUS.pathExists);
      parent[last.name] = mutation.binary ? Buffer.from(spec.value) : operandOf(spec, mutation);
      return null;
    }
    case SUBDOC_OPCODE.remove:
    case SUBDOC_OPCODE.replace: {
      if (!last) throw new PathError(SUBDOC_STATUS.pathInvalid);
      const parent = parentOf(root, steps, false);
      if (!child(parent, last).found) throw new PathError(SUBDOC_STATUS.pathNotFound);
      if (spec.opcode === SUBDOC_OPCODE.replace) {
        setAt(parent, last, operandOf(spec, mutation));
      } else if (last.name !== undefined) {
        delete parent[last.name];
      } else {
        parent.splice(last.index === -1 ? parent.length - 1 : last.index, 1);
      }
      return null;
    }
    case SUBDOC_OPCODE.arrayPushLast:
    case SUBDOC_OPCODE.arrayPushFirst: {
      const values = operandOf(spec, mutation, true);
      const array = arrayAt(root, steps, createParents);
      if (spec.opcode === SUBDOC_OPCODE.arrayPushLast) array.push(...values);
      else array.unshift(...values);
      return null;
    }
    case SUBDOC_OPCODE.arrayInsert: {
      if (!last || last.index === undefined || last.index < 0) throw new PathError(SUBDOC_STATUS.pathInvalid);
      const values = operandOf(spec, mutation, true);
      const parent = parentOf(root, steps, false);
      if (!Array.isArray(parent)) throw new PathError(SUBDOC_STATUS.pathMismatch);
      if (last.index > parent.length) throw new PathError(SUBDOC_STATUS.pathNotFound);
      parent.splice(last.index, 0, ...values);
      return null;
    }
    case SUBDOC_OPCODE.arrayAddUnique: {
      const value = operandOf(spec, mutation);
      if (value !== null && typeof value === 'object') throw new PathError(SUBDOC_STATUS.valueCannotInsert);
      const array = arrayAt(root, steps, createParents);
      if (array.some((v) => v !== null && typeof v === 'object')) throw new PathError(SUBDOC_STATUS.pathMismatch);
      if (array.includes(value)) throw new PathError(SUBDOC_STATUS.pathExists);
      array.push(value);
      return null;
    }
    case SUBDOC_OPCODE.counter: {
      const text = spec.value.toString('utf8');
      if (!/^[-+]?[0-9]+$/.test(text)) throw new PathError(SUBDOC_STATUS.deltaInvalid);
      const delta = Number(text);
      if (delta === 0 || !Number.isSafeInteger(delta)) throw new PathError(SUBDOC_STATUS.deltaInvalid);
      if (!last) throw new PathError(SUBDOC_STATUS.pathInvalid);
      const parent = parentOf(root, steps, createParents);
      const existing = child(parent, last);
      let current = 0;
      if (existing.found) {
        if (!Number.isInteger(existing.value)) throw new PathError(SUBDOC_STATUS.pathMismatch);
        current = existing.value;
      } else if (last.name === undefined) {
        throw new PathError(SUBDOC_STATUS.pathNotFound);
      }
      const result = current + delta;
      // counters are kept within what a JSON number reads back exactly
      if (!Number.isSafeInteger(current) || !Number.isSafeInteger(result)) throw new PathError(SUBDOC_STATUS.numRangeError);
      setAt(parent, last, result);
      return Buffer.from(String(result));
    }
    default:
      throw new PathError(SUBDOC_STATUS.invalidCombo);
  }
}

function mutateIn(docs, key, frame, negotiated) {
  const framing = framingOf(frame.framingExtras);
  const extrasLength = frame.extras.length;
  const binaryXattrs = negotiated.features.includes(FEATURE_BINARY_XATTR);
  if (![0, 1, 4, 5].includes(extrasLength) && !(binaryXattrs && [8, 9].includes(extrasLength))) {
    return { status: STATUS.invalidArguments };
  }
  const docFlags = extrasLength % 4 === 1 ? docFlagsOf(frame.extras, 0x1f) : 0;
  const expiry = extrasLength >= 4 ? frame.extras.readUInt32BE(0) : null;
  const userFlags = extrasLength >= 8 ? frame.extras.readUInt32BE(4) : null;
  const mkdoc = (docFlags & DOC_FLAG.mkdoc) !== 0;
  const add = (docFlags & DOC_FLAG.add) !== 0;
  const accessDeleted = (docFlags & DOC_FLAG.accessDeleted) !== 0;
  const createAsDeleted = (docFlags & DOC_FLAG.createAsDeleted) !== 0;
  const revive = (docFlags & DOC_FLAG.reviveDocument) !== 0;
  if ((mkdoc && add) || (add && frame.cas !== 0n) || (revive && !accessDeleted)) return { status: STATUS.invalidArguments };
  if (createAsDeleted && (!negotiated.features.includes(FEATURE_CREATE_AS_DELETED) || !(mkdoc || add))) {
    return { status: STATUS.invalidArguments };
  }
  const specs = parseSpecs(frame.value, true, negotiated);

  const stored = this.live(docs, key, true);
  const tombstone = stored?.deleted ?? false;
  // a tombstone is reached only with access_deleted; otherwise it counts as missing
  let existing = stored && (!tombstone || accessDeleted) ? stored : null;
  if (existing && add && !tombstone) return { status: SUBDOC_STATUS.exists };
  if (existing && revive && !tombstone) return { status: SUBDOC_STATUS.canOnlyReviveDeleted };
  if (existing && this.locked(existing) && frame.cas !== existing.lock.cas) return { status: STATUS.locked };
  if (existing && frame.cas !== 0n && frame.cas !== existing.cas && !(existing.lock && frame.cas === existing.lock.cas)) {
    return { status: SUBDOC_STATUS.exists };
  }
  if (!existing && frame.cas !== 0n) return { status: STATUS.notFound };
  if (existing && add) existing = null;
  if (!existing && !mkdoc && !add) return { status: STATUS.notFound };

  // the partition's sequence where the cluster keeps one, else the store's own
  const next = negotiated.nextMutation?.() ?? {
    uuid: PARTITION_UUID,
    seqno: this.seqno + 1,
    record: () => {
      this.seqno += 1;
    },
  };
  const mutation = { cas: this.nextCas(), seqno: next.seqno };
  const base = existing ?? { value: Buffer.from('{}'), flags: 0, expiry: 0, datatype: 0x01, deleted: createAsDeleted, xattrs: {} };
  if (!existing && createAsDeleted) base.value = Buffer.alloc(0);
  const work = {
    body: bodyOf(base),
    xattrs: cloneValue(base.xattrs ?? {}),
    deleted: base.deleted && !revive,
    value: base.value,
    bodyTouched: false,
  };
  const results = [];
  for (let index = 0; index < specs.length; index++) {
    const spec = specs[index];
    try {
      if (spec.opcode === SUBDOC_OPCODE.setDoc) {
        work.value = Buffer.from(spec.value);
        work.body = bodyOf({ value: work.value });
        work.bodyTouched = false;
        continue;
      }
      if (spec.opcode === SUBDOC_OPCODE.removeDoc) {
        work.deleted = true;
        work.value = Buffer.alloc(0);
        work.body = { json: false, empty: true };
        for (const name of Object.keys(work.xattrs)) if (!name.startsWith('_')) delete work.xattrs[name];
        continue;
      }
      let root;
      if (spec.xattr) {
        const steps = parsePath(spec.path);
        if (steps.length === 0 || steps[0].name === undefined) throw new PathError(SUBDOC_STATUS.pathInvalid);
        if (steps[0].name.startsWith('$')) throw new PathError(SUBDOC_STATUS.xattrCannotModifyVattr);
        root = work.xattrs;
      } else {
        if (work.deleted) throw new RequestError(SUBDOC_STATUS.deletedDocumentCannotHaveValue);
        if (work.body.empty) work.body = { json: true, root: {} };
        if (!work.body.json) throw new PathError(work.body.empty ? SUBDOC_STATUS.pathNotFound : SUBDOC_STATUS.docNotJson);
        root = work.body.root;
        work.bodyTouched = true;
      }
      const value = mutateOne(root, spec, { ...mutation, binary: (spec.flags & PATH_FLAG.binaryValue) !== 0 });
      if (value !== null) results.push({ index, value });
    } catch (e) {
      if (!(e instanceof PathError)) throw e;
      const entry = Buffer.alloc(3);
      entry[0] = index;
      entry.writeUInt16BE(e.status, 1);
      const status = work.deleted ? SUBDOC_STATUS.multiPathFailureDeleted : SUBDOC_STATUS.multiPathFailure;
      return { status, value: entry, scriptedValue: true };
    }
  }
  if (work.bodyTouched) work.value = Buffer.from(JSON.stringify(work.body.root));
  if (work.deleted && work.value.length > 0) return { status: SUBDOC_STATUS.deletedDocumentCannotHaveValue };

  next.record();
  const datatype = bodyOf({ value: work.value }).json ? 0x01 : 0;
  docs.set(key, {
    value: work.value,
    flags: userFlags ?? base.flags,
    expiry: expiry !== null ? this.expiryFrom(expiry) : framing.preserveExpiry ? base.expiry : 0,
    datatype,
    deleted: work.deleted,
    snappy: false,
    cas: mutation.cas,
    seqno: mutation.seqno,
    lock: null,
    xattrs: work.xattrs,
    modified: Date.now(),
    revision: (existing?.revision ?? 0) + 1,
    durability: framing.durability,
  });
  let extras;
  if (negotiated.features.includes(FEATURE_MUTATION_SEQNO)) {
    extras = Buffer.alloc(16);
    extras.writeBigUInt64BE(next.uuid, 0);
    extras.writeBigUInt64BE(BigInt(mutation.seqno), 8);
  }
  const value = Buffer.concat(
    results.map(({ index, value: v }) => {
      const head = Buffer.alloc(7);
      head[0] = index;
      head.writeUInt16BE(0, 1);
      head.writeUInt32BE(v.length, 3);
      return Buffer.concat([head, v]);
    }),
  );
  const status = work.deleted ? SUBDOC_STATUS.successDeleted : STATUS.success;
  return { status, extras, value, cas: mutation.cas, scriptedValue: true };
}

// A request that fails as a whole answers its status alone; whatever else a hostile request
// provokes (a value nested too deeply to copy) answers internal (0x84) and keeps the node serving.
function guarded(handler) {
  return function (docs, key, frame, snappy, negotiated = { features: [] }) {
    try {
      return handler.call(this, docs, key, frame, negotiated);
    } catch (e) {
      if (e instanceof RequestError || e instanceof PathError) return { status: e.status };
      return { status: STATUS.internal, value: String(e?.message ?? e) };
    }
  };
}

// The handlers the document store dispatches to, by opcode.
export const SUBDOC_COMMANDS = Object.freeze({
  [0xd0]: guarded(lookupIn),
  [0xd1]: guarded(mutateIn),
});
