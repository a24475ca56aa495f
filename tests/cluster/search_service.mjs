// The search service's query endpoints: "/api/index/{i}/query" and the scoped
// "/api/bucket/{b}/scope/{s}/index/{i}/query", over scripted indexes (a hit set,
// facets, partition sequence numbers) and the service's error texts.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const YIELD_EVERY_HITS = 1024;


// The texts the service puts in "error", by the name a test scripts.
export const SEARCH_ERRORS = Object.freeze({
  indexNotFound: { status: 400, error: 'rest_index: Query, indexName: {index}, err: index not found' },
  indexNotReady: { status: 400, error: 'rest_index: Query, indexName: {index}, err: no planPIndexes for indexName' },
  consistencyMismatch: {
    status: 400,
    error: 'rest_index: Query, indexName: {index}, err: pindex_consistency mismatched partition',
  },
  indexQuota: { status: 400, error: 'rest_create_index: error creating index: num_fts_indexes (active + pending)' },
  badQuery: { status: 400, error: 'rest_index: Query, indexName: {index}, err: parse error' },
  concurrentRequests: { status: 429, error: 'num_concurrent_requests, value >= limit' },
  queriesPerMinute: { status: 429, error: 'num_queries_per_min, value >= limit' },
  ingress: { status: 429, error: 'ingress_mib_per_min, value >= limit' },
  egress: { status: 429, error: 'egress_mib_per_min, value >= limit' },
  otherLimit: { status: 429, error: 'too many requests' },
  notFound: { status: 404, error: 'page not found' },
});

// The key of an index: its name, or bucket.scope.name for a scoped one.
function indexKey(bucket, scope, name) {
  return bucket === undefined ? name : `${bucket}.${scope}.${name}`;
}

// Indexes and scripted failures of one cluster; a reset makes a new one.
export class SearchState {
  constructor() {
    this.indexes = new Map();
    this.failures = [];
  }

  // { name, bucket?, scope?, hits?: [...], generate?: { count, fieldBytes? },
  //   facets?: {...}, status?: 'ok' | {...}, maxScore?, took?, vectors?: { "p/uuid": seqno } }
  setIndex(spec = {}) {
    if (typeof spec.name !== 'string' || spec.name === '') throw new Error('an index needs a name');
    if ((spec.bucket === undefined) !== (spec.scope === undefined)) throw new Error('bucket and scope go together');
    this.indexes.set(indexKey(spec.bucket, spec.scope, spec.name), { ...spec });
    return { indexes: this.indexes.size };
  }

  // { index?, error: name of SEARCH_ERRORS | { status, error }, times? (1) }
  addFailure(rule = {}) {
    const error = typeof rule.error === 'string' ? SEARCH_ERRORS[rule.error] : rule.error;
    if (!error) throw new Error(`unknown search error ${rule.error}`);
    this.failures.push({ index: rule.index, error, times: rule.times ?? 1 });
    return { failures: this.failures.length };
  }

  takeFailure(index) {
    const i = this.failures.findIndex((f) => f.index === undefined || f.index === index);
    if (i < 0) return null;
    const failure = this.failures[i];
    if (--failure.times <= 0) this.failures.splice(i, 1);
    return failure.error;
  }
}

function hitsOf(index) {
  if (index.generate) {
    const { count, fieldBytes = 64 } = index.generate;
    const filler = 'x'.repeat(fieldBytes);
    return {
      length: count,
      *slice(from, to) {
        for (let i = from; i < Math.min(to, count); i++) {
          yield { index: index.name, id: `doc-${i}`, score: 1 / (i + 1), fields: { n: i, text: filler } };
        }
      },
    };
  }
  const hits = index.hits ?? [];
  return {
    length: hits.length,
    *slice(from, to) {
      yield* hits.slice(from, to);
    },
  };
}

function fail(response, error, index) {
  return response.json(error.status, { status: 'fail', error: error.error.replaceAll('{index}', index) });
}

// A consistency vector names partitions as "id/uuid": a uuid the index does not
// know for that partition is a mismatch, a sequence number beyond what it has
// seen cannot be met (the service would wait; this one refuses at once).
function consistencyError(index, ctl) {
  const vectors = ctl?.consistency?.vectors?.[index.name];
  if (vectors === undefined) return null;
  const known = index.vectors ?? {};
  for (const [key, seqno] of Object.entries(vectors)) {
    const partition = key.split('/')[0];
    const match = Object.keys(known).find((k) => k.split('/')[0] === partition);
    if (match !== undefined && match !== key) return SEARCH_ERRORS.consistencyMismatch;
    if (match !== undefined && known[match] < seqno) return SEARCH_ERRORS.consistencyMismatch;
  }
  return null;
}

// The query endpoints, unscoped and scoped; the scoped one answers only while the map lists the
// capability.
export function searchRoutes(cluster) {
  const route = (path, scoped) => ({
    service: 'search',
    method: 'POST',
    path,
    handler: (request, response, connection, { params }) => {
      if (scoped && !cluster.hasClusterCapability('search', 'scopedSearchIndex')) {
        return fail(response, SEARCH_ERRORS.notFound, '');
      }
      return answer(cluster, request, response, params);
    },
  });
  return [
    route('/api/index/{name}/query', false),
    route('/api/bucket/{bucket}/scope/{scope}/index/{name}/query', true),
  ];
}

async function answer(cluster, request, response, { bucket, scope, name }) {
  const failure = cluster.search.takeFailure(name);
  if (failure) return fail(response, failure, name);
  const index = cluster.search.indexes.get(indexKey(bucket, scope, name));
  if (!index) return fail(response, SEARCH_ERRORS.indexNotFound, name);
  let body;
  try {
    body = JSON.parse(request.body.toString('utf8'));
  } catch {
    return fail(response, SEARCH_ERRORS.badQuery, name);
  }
  if (typeof body !== 'object' || body === null || body.query === undefined || !Number.isInteger(body.ctl?.timeout)) {
    return fail(response, SEARCH_ERRORS.badQuery, name);
  }
  if (body.knn !== undefined && !cluster.hasClusterCapability('search', 'vectorSearch')) {
    return fail(response, SEARCH_ERRORS.badQuery, name);
  }
  const inconsistent = consistencyError(index, body.ctl);
  if (inconsistent) return fail(response, inconsistent, name);

  const hits = hitsOf(index);
  const from = body.from ?? 0;
  const size = body.size ?? 10;
  const head = {
    status: index.status ?? { total: 1, failed: 0, successful: 1 },
    total_hits: hits.length,
    max_score: index.maxScore ?? (hits.length > 0 ? 1 : 0),
    took: index.took ?? 1000,
  };
  if (body.showrequest) head.request = body;
  await response.head(200, { 'content-type': 'application/json' });
  await response.write(`${JSON.stringify(head).slice(0, -1)},"hits":[`);
  // hits go out in batches, so a large set never sits in memory whole
  let n = 0;
  let batch = '';
  for (const hit of hits.slice(from, from + size)) {
    batch += (n > 0 ? ',' : '') + JSON.stringify(hit);
    if (++n % YIELD_EVERY_HITS === 0) {
      await response.write(batch);
      batch = '';
      await sleep(0);
    }
  }
  await response.write(`${batch}],"facets":${JSON.stringify(index.facets ?? {})}}`);
  await response.end();
  return true;
}
