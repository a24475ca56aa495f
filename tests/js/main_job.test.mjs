// The README's main job: a query against the local test cluster, its rows and metadata printed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot } from './helpers/module.mjs';

function runMain(args = []) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(repoRoot, 'scripts', 'main.mjs'), ...args], { env: process.env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (status) => resolve({ status, stdout, stderr }));
  });
}

test('the main job runs a query on the local test cluster and prints its rows and metadata', async () => {
  const { status, stdout, stderr } = await runMain();
  assert.equal(status, 0, stderr);
  const lines = stdout.trim().split('\n');
  assert.match(lines[0], /^tarnwick_impl 1\.0\.0-beta \(core /);
  assert.match(lines[1], /^started the local test cluster: tarnwick:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(lines[2], 'rows of "SELECT 42":');
  assert.deepEqual(JSON.parse(lines[3]), { $1: 42 });
  const metadata = JSON.parse(lines[4].replace(/^metadata: /, ''));
  assert.deepEqual(Object.keys(metadata), ['request_id', 'warnings', 'metrics']);
  assert.equal(metadata.metrics.result_count, 1);
});
