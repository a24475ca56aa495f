// The management service's scope and collection routes, over the buckets' collections manifests
// of the document store (kv_documents.mjs): a scope or collection made here is what the key-value
// side resolves at once, a dropped one is unknown there, its documents gone. Every change gives
// the manifest a new uid, answered as hexadecimal text.
import { bucketCapabilities } from './cluster_map.mjs';
import { checkAuth } from './quellar.mjs';
import { FormErrors, formErrors, notFound, readForm, unauthorized } from './management_service.mjs';

// Scope and collection names: 1 to 251 of A-Z a-z 0-9 _ - %, not starting with _ or % (the
// "_default" ones exist from the start).
export const NAME_MAX = 251;
const MAX_TTL = 2147483647;
// collection uids below this are the server's own
const FIRST_COLLECTION_UID = 8;

function checkName(kind, name, errors) {
  if (name === undefined || name === '') return errors.add('name', `${kind} name cannot be empty`);
  if (name.length > NAME_MAX) return errors.add('name', `${kind} name cannot exceed ${NAME_MAX} characters`);
  if (!/^[A-Za-z0-9_%-]+$/.test(name)) {
    return errors.add('name', `${kind} name can only contain characters in range A-Z, a-z, 0-9 as well as underscore, dash & percent.`);
  }
  if (name.startsWith('_') || name.startsWith('%')) return errors.add('name', 'First character must not be _ or %');
  return undefined;
}

// The fields of a form by name (the first of a repeated one counts); names outside `allowed`
// are refused.
function fieldsOf(form, allowed, errors) {
  const fields = new Map();
  for (const [name, value] of form) {
    if (!allowed.includes(name)) errors.add(name, 'Unsupported key');
    else if (!fields.has(name)) fields.set(name, value);
  }
  return fields;
}

// maxTTL (-1 up to 2^31-1, -1 only where the bucket allows it) and history ("true"/"false"); the
// latter only on a bucket that declares non-deduplicated history.
function collectionSettings(bucket, fields, errors) {
  const settings = {};
  if (fields.has('maxTTL')) {
    const text = fields.get('maxTTL');
    if (!/^-?[0-9]+$/.test(text) || Number(text) < -1 || Number(text) > MAX_TTL) {
      errors.add('maxTTL', `The value must be an integer between -1 and ${MAX_TTL}`);
    } else {
      settings.maxTTL = Number(text);
    }
  }
  if (fields.has('history')) {
    const text = fields.get('history');
    if (text !== 'true' && text !== 'false') errors.add('history', 'The value must be one of the following: [true,false]');
    else if (!bucketCapabilities(bucket).includes('nonDedupedHistory')) {
      errors.add('history', 'Not allowed on this bucket: it has no non-deduplicated history');
    } else {
      settings.history = text === 'true';
    }
  }
  return settings;
}

// The manifest as the listing answers it: uids as hexadecimal texts, scopes in the order they were
// made, each collection with its maxTTL and history.
function listing(manifest) {
  const hex = (n) => n.toString(16);
  return {
    uid: hex(manifest.uid),
    scopes: [...manifest.scopes].map((name) => ({
      name,
      uid: hex(manifest.scopeUids.get(name)),
      collections: [...manifest.byPath]
        .filter(([path]) => path.slice(0, path.indexOf('.')) === name)
        .map(([path, cid]) => ({
          name: path.slice(path.indexOf('.') + 1),
          uid: hex(cid),
          maxTTL: manifest.settings.get(path)?.maxTTL ?? 0,
          history: manifest.settings.get(path)?.history ?? false,
        })),
    })),
  };
}

// One change of the manifest: a new uid, also in the bucket's map.
function changed(bucket, manifest, response) {
  manifest.uid += 1;
  bucket.collectionsManifestUid = manifest.uid.toString(16);
  return response.json(200, { uid: manifest.uid.toString(16) });
}

const missingScope = (response, scope) =>
  response.json(404, { errors: { _: `Scope with name "${scope}" is not found` } });
const missingCollection = (response, scope, collection) =>
  response.json(404, { errors: { _: `Collection with name "${collection}" in scope "${scope}" is not found` } });

function createScope(cluster, bucket, manifest, response, form) {
  const errors = new FormErrors();
  const name = fieldsOf(form, ['name'], errors).get('name');
  checkName('Scope', name, errors);
  if (errors.empty && manifest.scopes.has(name)) errors.add('_', `Scope with name "${name}" already exists`);
  if (!errors.empty) return formErrors(response, errors);
  manifest.scopes.add(name);
  manifest.scopeUids.set(name, Math.max(-1, ...manifest.scopeUids.values()) + 1);
  return changed(bucket, manifest, response);
}

function dropPaths(cluster, bucket, manifest, paths) {
  for (const path of paths) {
    manifest.byUid.delete(manifest.byPath.get(path));
    manifest.byPath.delete(path);
    manifest.settings.delete(path);
    cluster.documents.bucket(bucket.name).collections.delete(path);
  }
}

function dropScope(cluster, bucket, manifest, response, scope) {
  if (!manifest.scopes.has(scope)) return missingScope(response, scope);
  if (scope === '_default') return response.json(400, { errors: { _: 'Deleting _default scope is not allowed' } });
  dropPaths(cluster, bucket, manifest, [...manifest.byPath.keys()].filter((p) => p.startsWith(`${scope}.`)));
  manifest.scopes.delete(scope);
  manifest.scopeUids.delete(scope);
  return changed(bucket, manifest, response);
}

function createCollection(cluster, bucket, manifest, response, scope, form) {
  if (!manifest.scopes.has(scope)) return missingScope(response, scope);
  const errors = new FormErrors();
  const fields = fieldsOf(form, ['name', 'maxTTL', 'history'], errors);
  const name = fields.get('name');
  checkName('Collection', name, errors);
  const settings = collectionSettings(bucket, fields, errors);
  const path = `${scope}.${name}`;
  if (errors.empty && manifest.byPath.has(path)) errors.add('_', `Collection with name "${name}" already exists`);
  if (!errors.empty) return formErrors(response, errors);
  const uid = Math.max(FIRST_COLLECTION_UID - 1, ...manifest.byUid.keys()) + 1;
  manifest.byPath.set(path, uid);
  manifest.byUid.set(uid, path);
  manifest.settings.set(path, settings);
  return changed(bucket, manifest, response);
}

function updateCollection(bucket, manifest, response, scope, collection, form) {
  if (!manifest.scopes.has(scope)) return missingScope(response, scope);
  const path = `${scope}.${collection}`;
  if (!manifest.byPath.has(path)) return missingCollection(response, scope, collection);
  const errors = new FormErrors();
  const settings = collectionSettings(bucket, fieldsOf(form, ['maxTTL', 'history'], errors), errors);
  if (!errors.empty) return formErrors(response, errors);
  manifest.settings.set(path, { ...manifest.settings.get(path), ...settings });
  return changed(bucket, manifest, response);
}

function dropCollection(cluster, bucket, manifest, response, scope, collection) {
  if (!manifest.scopes.has(scope)) return missingScope(response, scope);
  const path = `${scope}.${collection}`;
  if (!manifest.byPath.has(path)) return missingCollection(response, scope, collection);
  dropPaths(cluster, bucket, manifest, [path]);
  return changed(bucket, manifest, response);
}

export function collectionsRoutes(cluster) {
  // valid credentials (else 401), a bucket that exists (else 404), a readable form (else 400)
  const guarded = (handler, { form: needsForm = false } = {}) => (request, response, connection, { params }) => {
    if (!checkAuth(cluster, request, connection)) return unauthorized(response);
    const bucket = cluster.buckets.get(params.bucket);
    if (!bucket) return notFound(response);
    let form = [];
    if (needsForm) {
      const errors = new FormErrors();
      form = readForm(request, errors);
      if (form === null) return formErrors(response, errors);
    }
    const { manifest } = cluster.documents.bucket(bucket.name);
    return handler({ response, bucket, manifest, form, params });
  };
  const route = (method, path, handler, options) => ({ service: 'mgmt', method, path, handler: guarded(handler, options) });
  const scopes = '/pools/default/buckets/{bucket}/scopes';
  return [
    route('GET', scopes, ({ response, manifest }) => response.json(200, listing(manifest))),
    route('POST', scopes, ({ response, bucket, manifest, form }) => createScope(cluster, bucket, manifest, response, form),
      { form: true }),
    route('DELETE', `${scopes}/{scope}`, ({ response, bucket, manifest, params }) =>
      dropScope(cluster, bucket, manifest, response, params.scope)),
    route('POST', `${scopes}/{scope}/collections`, ({ response, bucket, manifest, form, params }) =>
      createCollection(cluster, bucket, manifest, response, params.scope, form), { form: true }),
    route('PATCH', `${scopes}/{scope}/collections/{collection}`, ({ response, bucket, manifest, form, params }) =>
      updateCollection(bucket, manifest, response, params.scope, params.collection, form), { form: true }),
    route('DELETE', `${scopes}/{scope}/collections/{collection}`, ({ response, bucket, manifest, params }) =>
      dropCollection(cluster, bucket, manifest, response, params.scope, params.collection)),
  ];
}
