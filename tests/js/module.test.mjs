// Loading the module: its exports, its build information and the logging set-up at load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadModule, modulePath } from './helpers/module.mjs';

// Runs a small script in a fresh node process that loads the module, with the given environment
// and working directory; answers its exit status and output.
function runWithModule(body, { env = {}, cwd } = {}) {
  const script = `const binding = require(${JSON.stringify(modulePath)});\n${body}`;
  const childEnv = { ...process.env, ...env };
  for (const [key, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[key];
  }
  return spawnSync(process.execPath, ['-e', script], { env: childEnv, cwd, encoding: 'utf8', timeout: 60000 });
}

function withTempDir(fn) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'twpp-module-'));
  try {
    return fn(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('exports come in their order with the version and build information', () => {
  const binding = loadModule();
  assert.deepEqual(Object.keys(binding), [
    'retry_reason',
    'quellar_query_scan_consistency',
    'quellar_errc',
    'quellar_client_errc',
    'Connection',
    'QueryResult',
    'twppVersion',
    'twppMetadata',
    'enableProtocolLogger',
    'shutdownLogger',
  ]);
  assert.equal(typeof binding.Connection, 'function');
  assert.equal(typeof binding.QueryResult, 'function');
  assert.deepEqual(Object.getOwnPropertyNames(binding.Connection.prototype), ['connect', 'shutdown', 'openBucket', 'query', 'constructor']);
  assert.deepEqual(Object.getOwnPropertyNames(binding.QueryResult.prototype), [
    'nextRow',
    'cancel',
    'metadata',
    'constructor',
  ]);
  assert.equal(binding.twppVersion, '1.0.0-beta');
  const metadata = JSON.parse(binding.twppMetadata);
  assert.equal(typeof metadata, 'object');
  assert.ok(!Array.isArray(metadata));
  assert.equal(metadata.version_major, 1);
  assert.equal(metadata.snapshot, false);
  assert.equal(metadata.static_target, 'true');
  for (const key of ['build_timestamp', 'semver', 'platform', 'cpu', 'cxx', 'openssl_runtime', 'llhttp']) {
    assert.equal(typeof metadata[key], 'string', key);
  }
});

test('the module answers its Node-API version and exports nothing else natively', () => {
  const out = spawnSync('nm', ['-D', '--defined-only', modulePath], { encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  const names = out.stdout
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((parts) => parts.length === 3 && /[TDBRW]/.test(parts[1]))
    .map((parts) => parts[2]);
  const unexpected = names.filter(
    (name) => name !== 'napi_register_module_v1' && name !== 'node_api_module_get_api_version_v1' && !name.startsWith('llhttp_'),
  );
  assert.deepEqual(unexpected, []);
  assert.ok(names.includes('napi_register_module_v1'));
  assert.ok(names.includes('node_api_module_get_api_version_v1'));
  assert.ok(names.includes('llhttp_init'));
  assert.ok(names.includes('llhttp_execute'));
});

test('logger functions answer null, and an Error naming what failed instead of throwing', () => {
  withTempDir((dir) => {
    const result = runWithModule(
      `
      const out = {};
      out.shutdownFirst = binding.shutdownLogger();
      out.empty = binding.enableProtocolLogger('');
      out.symbol = binding.enableProtocolLogger(Symbol('x'));
      out.symbolIsError = out.symbol instanceof Error;
      out.symbolMessage = out.symbol && out.symbol.message;
      require('fs').writeFileSync('blocker', '');
      // names that cannot be created: under a regular file, in /proc and in a folder that /proc
      // cannot take
      out.refused = ['blocker/protocol.log', 'blocker/sub/protocol', '/proc/twpp-protocol', '/proc/twpp-folder/protocol'].map(
        (name) => {
          const answer = binding.enableProtocolLogger(name);
          return { name, isError: answer instanceof Error, message: answer && answer.message };
        },
      );
      out.undefinedName = binding.enableProtocolLogger();
      out.shutdown = binding.shutdownLogger();
      console.log(JSON.stringify(out));
      `,
      { cwd: dir, env: { TWPPLOGLEVEL: undefined } },
    );
    assert.equal(result.status, 0, result.stderr);
    const out = JSON.parse(result.stdout.trim().split('\n').pop());
    assert.equal(out.shutdownFirst, null);
    assert.equal(out.empty, null);
    assert.equal(out.symbolIsError, true);
    assert.equal(out.symbolMessage, 'Unexpected C++ error');
    // the logging library's words, naming the file and the file system's reason (in /proc that
    // depends on who asks: root is told that the name does not exist, others that they may not)
    const notInProc = 'No such file or directory|Permission denied';
    const reasons = ['Not a directory', 'Not a directory', notInProc, notInProc];
    out.refused.forEach(({ name, isError, message }, i) => {
      assert.equal(isError, true, name);
      const file = `${name}.000000.txt`.replace(/[.]/g, '[.]');
      assert.match(message, new RegExp(`^Log initialization failed: Failed opening file ${file} for writing: (${reasons[i]})$`));
    });
    assert.equal(out.undefinedName, null);
    assert.equal(out.shutdown, null);
    const files = fs.readdirSync(dir);
    assert.ok(files.some((name) => name.startsWith('undefined')), `files: ${files}`);
    assert.deepEqual(files.filter((name) => !name.startsWith('undefined')), ['blocker']);
  });
});

test('TWPPLOGLEVEL selects the console log level at load', () => {
  // The core's console pattern: "[date time.ms] <n>ms [leve] [pid,tid] message".
  const corePattern = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\s+\d+ms \[debu\] \[\d+,\d+\] tarnwick_impl 1\.0\.0-beta loaded: rev=/m;
  const cases = [
    { value: 'debug', lines: true },
    { value: 'trace', lines: true },
    { value: 'DEBUG', lines: false },
    { value: 'error', lines: false },
    { value: 'off', lines: false },
    { value: '', lines: false },
    { value: undefined, lines: false },
  ];
  for (const { value, lines } of cases) {
    const result = runWithModule('binding.shutdownLogger();', { env: { TWPPLOGLEVEL: value } });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(corePattern.test(result.stderr), lines, `TWPPLOGLEVEL=${value}: ${result.stderr}`);
    if (!lines) assert.equal(result.stderr, '', `TWPPLOGLEVEL=${value}`);
  }
});
