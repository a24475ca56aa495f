// The package's entry gives the module's exports, in the repository and as npm users get it: the
// tarball that `npm pack` makes holds what a build from source needs, and installed into a project
// of its own it builds the module there, which that project requires and queries a cluster with.
// Installed without its install script (as npm 12 does until the project allows it), requiring it
// names the commands that build it, and after those the project queries with it too.
import { after, test } from 'node:test';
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

const underSanitizer = { skip: process.env.TWPP_SANITIZER ? 'the plain run checks the package' : false };

// The work folder, held until this file's tests have ended, and the tarball packed into it, once
// for the tests that install it.
let packing = null;
let releaseWork = null;
after(() => releaseWork?.());
function packOnce(t) {
  packing ??= (async () => {
    const work = path.join(fs.realpathSync(os.tmpdir()), `tarnwick-impl-package-test-${process.getuid()}`);
    releaseWork = await holdWorkFolder(work);
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });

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
    return { work, tarball: path.join(work, pack.filename) };
  })();
  return packing;
}

// A project with only a package.json, as a user starts one, with the fields given.
function newProject(folder, fields = {}) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'package.json'), JSON.stringify({ name: 'project', version: '1.0.0', private: true, ...fields }));
}

// npm hoisted the build's npm packages beside the package, so the build found them outside its own
// folder; of the build, only the module is left.
function assertBuiltLayout(project) {
  const modules = path.join(project, 'node_modules');
  const packageDir = path.join(modules, 'tarnwick-impl');
  assert.ok(fs.existsSync(path.join(modules, 'node-addon-api', 'napi.h')));
  assert.ok(fs.existsSync(path.join(modules, 'native-hdr-histogram', 'HdrHistogram_c', 'src', 'hdr_histogram.c')));
  assert.ok(!fs.existsSync(path.join(packageDir, 'node_modules')));
  assert.deepEqual(fs.readdirSync(path.join(packageDir, 'build')), ['tarnwick_impl.node']);
  assert.ok(!fs.existsSync(path.join(modules, 'ws')), 'a test-only package was installed');
}

// The project requires the package and runs a query with it against a cluster of its own.
async function assertQueriesFrom(project, t) {
  const packageDir = path.join(project, 'node_modules', 'tarnwick-impl');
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
}

// Requires the package and prints, as one JSON line, the error that it threw.
const requireScript = `
try {
  require('tarnwick-impl');
  console.log(JSON.stringify({ loaded: true }));
} catch (error) {
  console.log(JSON.stringify({ name: error.name, code: error.code, message: error.message }));
}
`;
async function requireError(project) {
  const required = await run(process.execPath, ['-e', requireScript], { cwd: project });
  assert.equal(required.status, 0, required.output);
  return JSON.parse(required.stdout.trim().split('\n').pop());
}

const npmInstall = ['install', '--no-audit', '--no-fund', '--prefer-offline'];

// Whether the npm that the tests run has `npm install-scripts` (11.18 and later); an older one runs
// every install script and keeps no approvals.
function npmHasInstallScripts() {
  const [major, minor] = execFileSync('npm', ['--version'], { env: userEnv(), encoding: 'utf8' }).trim().split('.').map(Number);
  return major > 11 || (major === 11 && minor >= 18);
}

test('the packed tarball installs into a project of its own, builds there and runs a query from it', underSanitizer, async (t) => {
  const { work, tarball } = await packOnce(t);
  const project = path.join(work, 'project');
  // The project allows the package's install script, as the README shows: an npm that blocks a
  // dependency's install scripts (npm 12) runs it then too, and others no longer warn of it.
  newProject(project, { allowScripts: { [`file:${tarball}`]: true } });
  const started = Date.now();
  const installed = await run('npm', [...npmInstall, tarball], { cwd: project });
  assert.equal(installed.status, 0, installed.output.slice(-8000));
  t.diagnostic(`npm install of the tarball: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (npmHasInstallScripts()) {
    const unreviewed = await run('npm', ['install-scripts', 'ls'], { cwd: project });
    assert.equal(unreviewed.status, 0, unreviewed.output);
    assert.doesNotMatch(unreviewed.output, /tarnwick-impl/);
  }

  assertBuiltLayout(project);
  await assertQueriesFrom(project, t);
});

test(
  'installed without its install script, the package names the commands that build it, and they do',
  underSanitizer,
  async (t) => {
    const { work, tarball } = await packOnce(t);
    const project = path.join(work, 'project-unbuilt');
    newProject(project);
    // As npm 12 installs it into a project that has not allowed its install script.
    const installed = await run('npm', [...npmInstall, '--ignore-scripts', tarball], { cwd: project });
    assert.equal(installed.status, 0, installed.output.slice(-8000));
    const built = path.join(project, 'node_modules', 'tarnwick-impl', 'build', 'tarnwick_impl.node');
    assert.ok(!fs.existsSync(built));

    const unbuilt = await requireError(project);
    assert.equal(unbuilt.name, 'Error');
    assert.equal(
      unbuilt.message,
      `tarnwick-impl: the native module was not built (${built} is missing), because the package's install ` +
        'script did not run. To build it, run in the project: `npm install-scripts approve tarnwick-impl`, ' +
        'then `npm rebuild tarnwick-impl`.',
    );

    // A module that is there but does not load keeps the loader's own error.
    fs.mkdirSync(path.dirname(built));
    fs.writeFileSync(built, 'not a shared object\n');
    const unloadable = await requireError(project);
    assert.equal(unloadable.code, 'ERR_DLOPEN_FAILED', JSON.stringify(unloadable));
    assert.doesNotMatch(unloadable.message, /not built/);
    fs.rmSync(path.dirname(built), { recursive: true });

    // The two commands the error names: the approval lands in the project's package.json, in the
    // shape the README shows.
    if (npmHasInstallScripts()) {
      const approved = await run('npm', ['install-scripts', 'approve', 'tarnwick-impl'], { cwd: project });
      assert.equal(approved.status, 0, approved.output);
      const { allowScripts } = JSON.parse(fs.readFileSync(path.join(project, 'package.json'), 'utf8'));
      assert.deepEqual(allowScripts, { [`file:${tarball}`]: true });
    } else {
      t.diagnostic('this npm has no `npm install-scripts`: `npm rebuild` alone runs the script');
    }
    const started = Date.now();
    const rebuilt = await run('npm', ['rebuild', 'tarnwick-impl'], { cwd: project });
    assert.equal(rebuilt.status, 0, rebuilt.output.slice(-8000));
    t.diagnostic(`npm rebuild tarnwick-impl: ${((Date.now() - started) / 1000).toFixed(1)} s`);

    assertBuiltLayout(project);
    await assertQueriesFrom(project, t);
  },
);
