// The README's main job: a query against the local test cluster, its rows and metadata printed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot } from './helpers/module.mjs';

// Killed after `timeoutMs`, so that a job that never ends fails the test instead of outliving it.
function runMain(args = [], { timeoutMs = 120000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(repoRoot, 'scripts', 'main.mjs'), ...args], { env: process.env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

test('the main job runs a query on the local test cluster and prints its rows and metadata', async () => {
  const { status, signal, stdout, stderr } = await runMain();
  assert.equal(status, 0, signal ? `ended by ${signal}: ${stderr}` : stderr);
  const lines = stdout.trim().split('\n');
  assert.match(lines[0], /^tarnwick_impl 1\.0\.0-beta \(core /);
  assert.equal(lines[1], 'rows of "SELECT 42":');
  assert.deepEqual(JSON.parse(lines[2]), { $1: 42 });
  const metadata = JSON.parse(lines[3].replace(/^metadata: /, ''));
  assert.equal(lines.length, 4, stdout);
  // progress goes to standard error, one line a step (beside whatever the cluster itself writes)
  const steps = stderr.split('\n').filter((line) => line.startsWith('tarnwick-impl: '));
  assert.deepEqual(steps.map((line) => line.replace(/127\.0\.0\.1:\d+$/, '127.0.0.1:PORT')), [
    'tarnwick-impl: starting the local test cluster',
    'tarnwick-impl: started the local test cluster: tarnwick://127.0.0.1:PORT',
    'tarnwick-impl: connecting and running "SELECT 42"',
  ]);
  assert.deepEqual(Object.keys(metadata), ['request_id', 'warnings', 'metrics']);
  assert.equal(metadata.metrics.result_count, 1);
});
