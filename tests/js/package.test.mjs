// The package's entry gives the module's exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { loadModule, repoRoot } from './helpers/module.mjs';

test('requiring the repository gives the built module', () => {
  const fromPackage = createRequire(import.meta.url)(repoRoot);
  assert.equal(fromPackage, loadModule());
  assert.equal(typeof fromPackage.Connection, 'function');
  assert.equal(fromPackage.twppVersion, '1.0.0-beta');
});

test('the example without its arguments prints how to call it', async () => {
  const { spawn } = await import('node:child_process');
  const path = await import('node:path');
  const outcome = await new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(repoRoot, 'examples', 'query.mjs')], { env: process.env });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (status) => resolve({ status, stderr }));
  });
  assert.equal(outcome.status, 2, outcome.stderr);
  assert.match(outcome.stderr, /^usage: node examples\/query\.mjs <connection string> <user> <password> \[statement\]/);
});
