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
