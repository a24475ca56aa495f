// The package's entry gives the module's exports, in the repository and as npm users get it: the
// tarball that `npm pack` makes holds what a build from source needs, and installed into a project
// of its own it builds the module there, which that project requires and queries a cluster with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { isRunning } from './helpers/child.mjs';
import { startTestCluster } from './helpers/cluster.mjs';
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

// What the tarball may hold: the build's sources, CMake files and scripts and the entry.
const packageRoots = ['CMakeLists.txt', 'cmake', 'core', 'src', 'lib', 'scripts/setup.sh', 'scripts/build.sh', 'scripts/jobs.sh', 'README.md', 'package.json'];

// The environment of the commands a user would type: none of the test command's own settings
// (the module to load, a preloaded sanitizer runtime, the variables of an npm that runs us).
function userEnv() {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (key === 'TWPP_MODULE' || key === 'LD_PRELOAD' || key.toLowerCase().startsWith('npm_')) continue;
    env[key] = value;
  }
  return env;
}

// In a session of its own, without the test command's terminal: the install's build would show
// its progress there.
function run(command, args, { cwd, env = userEnv() }) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let stdout = '';
    let output = '';
    child.stdout.on('data', (d) => {
      stdout += d;
      output += d;
    });
    child.stderr.on('data', (d) => (output += d));
    child.on('exit', (status, signal) => resolve({ status, signal, stdout, output }));
  });
}

// One folder at a fixed place, so that the compiler cache serves the install's build again (its
// commands name the folder); one run of this test at a time holds it, whichever checkout it is in.
async function holdWorkFolder(folder) {
  const lock = `${folder}.lock`;
  const pidFile = path.join(lock, 'pid');
  const deadline = Date.now() + 30 * 60 * 1000;
  for (;;) {
    try {
      fs.mkdirSync(lock);
      fs.writeFileSync(pidFile, String(process.pid));
      return () => fs.rmSync(lock, { recursive: true, force: true });
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    let owner = null;
    try {
      owner = Number(fs.readFileSync(pidFile, 'utf8'));
    } catch {
      // Between the other run's mkdir and its write, or left by a run that died there.
    }
    const stale = owner ? !isRunning(owner) : Date.now() - fs.statSync(lock, { throwIfNoEntry: false })?.mtimeMs > 60000;
    if (stale) {
      fs.rmSync(lock, { recursive: true, force: true });
      continue;
    }
    if (Date.now() > deadline) throw new Error(`${lock} held by process ${owner} for 30 minutes`);
    await sleep(1000);
  }
}

// Connects to the cluster, runs one query and prints what the project saw as one JSON line.
const consumerScript = `
const binding = require('tarnwick-impl');
const [connectionString, username, password] = process.argv.slice(1);
const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node'));
const connection = new binding.Connection();
(async () => {
  const rows = [];
  try {
    const refused = connection.connect(connectionString, { username, password }, null, null);
    if (refused) throw refused;
    const result = await new Promise((resolve, reject) => {
      const started = connection.query({ statement: 'SELECT 42' }, (error) => (error ? reject(error) : resolve(started.cppQueryResult)));
      if (started.cppQueryErr) reject(started.cppQueryErr);
    });
    for (;;) {
      const row = await new Promise((resolve, reject) => result.nextRow((r, e) => (e ? reject(e) : resolve(r))));
      if (row === undefined) break;
      rows.push(JSON.parse(row));
    }
  } finally {
    await new Promise((resolve) => connection.shutdown(resolve));
  }
  console.log(JSON.stringify({ version: binding.twppVersion, entry: require.resolve('tarnwick-impl'), loaded, rows }));
})().catch((error) => {
  console.error(error.message_and_ctx ?? error.message ?? error);
  process.exitCode = 1;
});
`;

test(
  'the packed tarball installs into a project of its own, builds there and runs a query from it',
  { skip: process.env.TWPP_SANITIZER ? 'the plain run checks the package' : false },
  async (t) => {
    const work = path.join(fs.realpathSync(os.tmpdir()), `tarnwick-impl-package-test-${process.getuid()}`);
    const release = await holdWorkFolder(work);
    t.after(release);
    fs.rmSync(work, { recursive: true, force: true });
    const project = path.join(work, 'project');
    fs.mkdirSync(project, { recursive: true });

    // The tarball: every tracked file under the package's roots, and nothing else (no build
    // folders, fuzz seeds, benchmarks, tests or node_modules).
    const packed = await run('npm', ['pack', '--json', '--pack-destination', work], { cwd: repoRoot });
    assert.equal(packed.status, 0, packed.output);
    const [pack] = JSON.parse(packed.stdout);
    const files = pack.files.map((f) => f.path).sort();
    const outside = files.filter((f) => !packageRoots.some((root) => f === root || f.startsWith(`${root}/`)));
    assert.deepEqual(outside, []);
    const tracked = execFileSync('git', ['ls-files', '--', ...packageRoots], { cwd: repoRoot, encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .filter((f) => fs.existsSync(path.join(repoRoot, f)));
    assert.deepEqual(
      tracked.filter((f) => !files.includes(f)),
      [],
      'tracked files missing from the tarball',
    );
    t.diagnostic(`tarball: ${pack.filename}, ${pack.size} bytes, ${pack.entryCount} files`);

    // A project with only a package.json, as a user starts one.
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'project', version: '1.0.0', private: true }));
    const started = Date.now();
    const installed = await run('npm', ['install', '--no-audit', '--no-fund', '--prefer-offline', path.join(work, pack.filename)], { cwd: project });
    assert.equal(installed.status, 0, installed.output.slice(-8000));
    t.diagnostic(`npm install of the tarball: ${((Date.now() - started) / 1000).toFixed(1)} s`);

    // npm hoisted the build's npm packages beside the package, so the build found them outside
    // its own folder; of the build, only the module is left.
    const modules = path.join(project, 'node_modules');
    const packageDir = path.join(modules, 'tarnwick-impl');
    assert.ok(fs.existsSync(path.join(modules, 'node-addon-api', 'napi.h')));
    assert.ok(fs.existsSync(path.join(modules, 'native-hdr-histogram', 'HdrHistogram_c', 'src', 'hdr_histogram.c')));
    assert.ok(!fs.existsSync(path.join(packageDir, 'node_modules')));
    assert.deepEqual(fs.readdirSync(path.join(packageDir, 'build')), ['tarnwick_impl.node']);
    assert.ok(!fs.existsSync(path.join(modules, 'ws')), 'a test-only package was installed');

    const cluster = await startTestCluster(['--nodes', '1']);
    t.after(() => cluster.stop());
    const { connectionString, username, password } = cluster.description;
    const queried = await run(process.execPath, ['-e', consumerScript, connectionString, username, password], { cwd: project });
    assert.equal(queried.status, 0, queried.output);
    const seen = JSON.parse(queried.stdout.trim().split('\n').pop());
    assert.deepEqual(seen, {
      version: '1.0.0-beta',
      entry: path.join(packageDir, 'lib', 'index.js'),
      loaded: [path.join(packageDir, 'build', 'tarnwick_impl.node')],
      rows: [{ $1: 42 }],
    });
  },
);
