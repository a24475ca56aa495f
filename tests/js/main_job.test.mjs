// The README's main job: a query against the local test cluster, its rows and metadata printed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { modulePath, repoRoot } from './helpers/module.mjs';

// Killed after `timeoutMs`, so that a job that never ends fails the test instead of outliving it.
function runMain(args = [], { timeoutMs = 120000, command = [process.execPath, path.join(repoRoot, 'scripts', 'main.mjs')] } = {}) {
  return new Promise((resolve) => {
    const child = spawn(command[0], [...command.slice(1), ...args], { env: process.env });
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

// The README's own command: setup's and the build's lines go with the other steps to standard
// error, so that standard output is the version line, the rows and the metadata alone. It builds
// the module in build/, so it runs only where that is the module under test.
const plainModule = path.resolve(modulePath) === path.join(repoRoot, 'build', 'tarnwick_impl.node');
test('scripts/run.sh writes the rows alone to standard output', { skip: !plainModule && 'not the plain build' }, async () => {
  const { status, signal, stdout, stderr } = await runMain([], { timeoutMs: 600000, command: [path.join(repoRoot, 'scripts', 'run.sh')] });
  assert.equal(status, 0, signal ? `ended by ${signal}: ${stderr}` : stderr);
  const lines = stdout.trim().split('\n');
  assert.equal(lines.length, 4, stdout);
  assert.match(lines[0], /^tarnwick_impl 1\.0\.0-beta \(core /);
  assert.deepEqual(lines.slice(1, 3), ['rows of "SELECT 42":', '  {"$1":42}']);
  assert.match(lines[3], /^metadata: \{/);
  assert.match(stderr, /^tarnwick-impl: building tarnwick_impl in build, \d+ jobs at once$/m);
});
