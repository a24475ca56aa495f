// The cluster's own memory while a slow reader takes a large result: rows
// are generated as the reader takes them, so the cluster process stays within
// a bound far below the size of the body.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { useTestCluster } from '../js/helpers/cluster.mjs';

const ROWS = 2_000_000;
const ROW_PADDING = 50;
// Growth of the resident set over the level after a warm-up query; the body
// is about three times as large.
const RSS_BOUND = 64 * 1024 * 1024;

const cluster = useTestCluster(['--nodes', '1', '--no-fixtures', '--no-ipv6'], { reset: false });

// Reads the body of one query. A slow reader stops for pauseMs after every
// burst of burstBytes (and once for stallMs after the first one). Keeps only
// the tail of the body.
function read({ rows, rowPadding = 0 }, { burstBytes = Infinity, pauseMs = 0, stallMs = 0 } = {}) {
  const d = cluster.description;
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: '127.0.0.1',
        port: d.nodes[0].ports.tzan,
        path: '/api/v1/request',
        method: 'POST',
        auth: `${d.username}:${d.password}`,
        headers: { 'content-type': 'application/json' },
      },
      (response) => {
        let size = 0;
        let burst = 0;
        let bursts = 0;
        let tail = Buffer.alloc(0);
        response.on('data', (chunk) => {
          size += chunk.length;
          tail = Buffer.concat([tail, chunk]).subarray(-4096);
          burst += chunk.length;
          if (burst < burstBytes) return;
          burst = 0;
          response.pause();
          setTimeout(() => response.resume(), bursts++ === 0 ? stallMs : pauseMs);
        });
        response.on('end', () => resolve({ status: response.statusCode, size, tail: tail.toString() }));
        response.on('error', reject);
      },
    );
    request.on('error', reject);
    request.end(JSON.stringify({ statement: `/*tw:${JSON.stringify({ rows, rowPadding })}*/ SELECT`, client_context_id: 'slow-reader' }));
  });
}

// The members after the rows, read from the tail of the body.
function trailer(tail) {
  const m = /\]\s*,\s*("plans"[\s\S]*)$/.exec(tail);
  assert.ok(m, `no end of the rows in ${tail}`);
  return JSON.parse(`{${m[1]}`);
}

test('a slow reader of two million rows keeps the cluster within its memory bound', async (t) => {
  await read({ rows: 100_000, rowPadding: ROW_PADDING });
  const baseline = await cluster.control('memoryUsage');
  let peak = baseline;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const m = await cluster.control('memoryUsage');
      if (m.rss > peak.rss) peak = m;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  let result;
  try {
    result = await read({ rows: ROWS, rowPadding: ROW_PADDING }, { burstBytes: 1 << 20, pauseMs: 40, stallMs: 1500 });
  } finally {
    sampling = false;
    await sampler;
  }
  const mib = (n) => (n / 1048576).toFixed(1);
  t.diagnostic(
    `body ${mib(result.size)} MiB; cluster rss ${mib(baseline.rss)} -> peak ${mib(peak.rss)} MiB ` +
      `(heap used ${mib(baseline.heapUsed)} -> ${mib(peak.heapUsed)} MiB)`,
  );
  assert.equal(result.status, 200);
  const end = trailer(result.tail);
  assert.equal(end.status, 'success');
  assert.equal(end.metrics.resultCount, ROWS);
  assert.ok(result.size > 2 * RSS_BOUND, `the body of ${result.size} bytes is too small to show the bound`);
  assert.ok(peak.rss - baseline.rss < RSS_BOUND, `rss grew by ${mib(peak.rss - baseline.rss)} MiB`);
});
