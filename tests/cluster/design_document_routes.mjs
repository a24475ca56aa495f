// Design documents as documents: the views service's "/{bucket}/_design/{ddoc}" (GET, PUT,
// DELETE) and the management service's listing of a bucket's design documents
// ("/pools/default/buckets/{name}/ddocs"), over the same store the view queries read
// (`cluster.views`, the ddoc named as the path names it, "dev_" prefix included). A stored
// document's views answer queries with no rows; each store gives it a new revision.
import crypto from 'node:crypto';
import { checkAuth } from './quellar.mjs';

const DDOC_PATH = '/{bucket}/_design/{ddoc}';

function nextRevision(previous) {
  const n = previous === undefined ? 1 : Number.parseInt(previous, 10) + 1;
  return `${n}-${crypto.randomBytes(4).toString('hex')}`;
}

// The views of a stored document as the service hands them out: their functions only.
function viewsJson(document) {
  const views = {};
  for (const [name, view] of Object.entries(document.views)) {
    views[name] = {};
    if (typeof view.map === 'string') views[name].map = view.map;
    if (typeof view.reduce === 'string') views[name].reduce = view.reduce;
  }
  return views;
}

// Why a design document body is refused, or null.
function invalidDesignDocument(body) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return 'the body must be a JSON object';
  const { views } = body;
  if (views === undefined) return null;
  if (typeof views !== 'object' || views === null || Array.isArray(views)) return '`views` must be an object';
  for (const [name, view] of Object.entries(views)) {
    if (typeof view !== 'object' || view === null || typeof view.map !== 'string') {
      return `view ${name} needs a map function`;
    }
    if (view.reduce !== undefined && typeof view.reduce !== 'string') return `the reduce of view ${name} must be a string`;
  }
  return null;
}

export function designDocumentRoutes(cluster) {
  const store = () => cluster.views.designDocuments;
  const notFound = (response, reason) => response.json(404, { error: 'not_found', reason });
  const views = (method, handler) => ({
    service: 'views',
    method,
    path: DDOC_PATH,
    handler: (request, response, connection, { params: { bucket, ddoc } }) => {
      if (!cluster.buckets.has(bucket)) return notFound(response, 'no_such_bucket');
      return handler({ request, response, bucket, ddoc, key: `${bucket}/${ddoc}` });
    },
  });
  return [
    views('GET', ({ response, key }) => {
      const document = store().get(key);
      if (!document) return notFound(response, 'missing');
      return response.json(200, { views: viewsJson(document) });
    }),
    views('PUT', ({ request, response, ddoc, key }) => {
      let body;
      try {
        body = JSON.parse(request.body.toString('utf8'));
      } catch {
        return response.json(400, { error: 'bad_request', reason: 'invalid UTF-8 JSON' });
      }
      const reason = invalidDesignDocument(body);
      if (reason) return response.json(400, { error: 'invalid_design_document', reason });
      const stored = {};
      for (const [name, view] of Object.entries(body.views ?? {})) stored[name] = { map: view.map, reduce: view.reduce, rows: [] };
      store().set(key, { views: stored, rev: nextRevision(store().get(key)?.rev) });
      return response.json(201, { ok: true, id: `_design/${ddoc}` });
    }),
    views('DELETE', ({ response, ddoc, key }) => {
      if (!store().delete(key)) return notFound(response, 'missing');
      return response.json(200, { ok: true, id: `_design/${ddoc}` });
    }),
    {
      service: 'mgmt',
      method: 'GET',
      path: '/pools/default/buckets/{name}/ddocs',
      handler: (request, response, connection, { params: { name } }) => {
        if (!checkAuth(cluster, request, connection)) {
          return response.send(401, { 'www-authenticate': 'Basic realm="Tarnwick Server Admin"' }, '');
        }
        if (!cluster.buckets.has(name)) return response.send(404, { 'content-type': 'text/plain' }, 'Requested resource not found.\r\n');
        const rows = [];
        for (const [key, document] of store()) {
          if (!key.startsWith(`${name}/`)) continue;
          document.rev ??= nextRevision();
          rows.push({
            doc: { meta: { id: `_design/${key.slice(name.length + 1)}`, rev: document.rev }, json: { views: viewsJson(document) } },
            controllers: { compact: `/pools/default/buckets/${name}/ddocs/${key.slice(name.length + 1)}/controller/compactView` },
          });
        }
        return response.json(200, { rows });
      },
    },
  ];
}
