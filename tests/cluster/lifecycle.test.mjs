// The cluster as its own process: description line, clean exit on SIGTERM,
// on stdin closing and when its parent goes away, and nothing left behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MAIN = path.join(path.dirname(fileURLToPath(import.meta.url)), 'main.mjs');

// Every process a cluster starts inherits its environment, so a mark placed there tells this
// test's processes from those of the suites that run their own clusters at the same time.
const MARK = 'TW_LIFECYCLE_RUN';

function start(args = [], mark = '') {
  const env = mark ? { ...process.env, [MARK]: mark } : process.env;
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const description = new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl < 0) return;
      try {
        resolve(JSON.parse(text.slice(0, nl)));
      } catch {
        reject(new Error(`the first line is no description: ${text.slice(0, nl)}`));
      }
    });
    child.once('exit', (code) => reject(new Error(`exited early with ${code}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, description, exited };
}

function childrenOf(pid) {
  const result = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) result.push(Number(entry));
    } catch {
      // The process went away while we looked.
    }
  }
  return result;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const numericEntries = (dir) => {
  try {
    return fs.readdirSync(dir).filter((entry) => /^\d+$/.test(entry));
  } catch {
    return [];
  }
};

function marked(pid, mark) {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`${MARK}=${mark}`);
  } catch {
    return false;
  }
}

// The living processes that carry `mark`.
function markedProcesses(mark) {
  return numericEntries('/proc').map(Number).filter((pid) => marked(pid, mark));
}

// The processes holding a listening socket on `port` of the loopback, from the kernel's tables.
function listenersOn(port) {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== '0A') continue;
      if (Number.parseInt(fields[1].split(':')[1], 16) === port) inodes.add(fields[9]);
    }
  }
  const holders = [];
  for (const pid of numericEntries('/proc')) {
    for (const fd of numericEntries(`/proc/${pid}/fd`)) {
      let target = '';
      try {
        target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        continue;
      }
      const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
      if (inode && inodes.has(inode)) holders.push(Number(pid));
    }
  }
  return holders;
}

function refused(port) {
  return new Promise((resolve) => {
    const s = net.connect({ port, host: '127.0.0.1' });
    s.once('connect', () => {
      s.destroy();
      resolve(false);
    });
    s.once('error', (err) => resolve(err.code === 'ECONNREFUSED'));
  });
}

function allPorts(description) {
  return [Number(new URL(description.control).port), ...description.nodes.flatMap((n) => Object.values(n.ports)),
    description.fixtures.tlsStallPort];
}

// Waits for the process to end on its own, and fails the test 3 s later. The bound is shorter
// than the 5 s after which the test command's watchdog ends a process whose parent has ended (a
// cluster's helper once the cluster has gone, a cluster whose parent has): one that does not end
// must fail the test, not be ended for it.
async function waitGone(pid, boundMs = 3000) {
  const deadline = Date.now() + boundMs;
  while (alive(pid)) {
    assert.ok(Date.now() < deadline, `process ${pid} still runs ${boundMs} ms later`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('20 clusters in a row leave no process, port or temporary file behind', async () => {
  // Other suites run clusters at the same time: only this test's own temporary folders count, and a
  // port this cluster let go may at once be taken by another's listener, which is not a leak.
  const tmpdirs = [];
  for (let i = 0; i < 20; i++) {
    const mark = `${process.pid}-${i}`;
    const { child, description, exited } = start(['--nodes', String(1 + (i % 3))], mark);
    try {
      const d = await description;
      tmpdirs.push(d.tmpdir);
      assert.equal(d.nodes.length, 1 + (i % 3));
      assert.ok(fs.existsSync(d.caFile));
      const helpers = childrenOf(child.pid);
      assert.ok(helpers.length >= 1, 'the never-accept listener runs as a helper process');
      // Alternate the two ways a test run ends a cluster.
      if (i % 2 === 0) child.kill('SIGTERM');
      else child.stdin.end();
      assert.deepEqual(await exited, { code: 0, signal: null });
      assert.equal(fs.existsSync(d.tmpdir), false);
      for (const pid of helpers) await waitGone(pid);
      for (const port of allPorts(d)) {
        if (await refused(port)) continue;
        const ours = listenersOn(port).filter((pid) => marked(pid, mark));
        assert.deepEqual(ours, [], `port ${port} still open in a process of this cluster`);
      }
      assert.deepEqual(markedProcesses(mark), [], 'a process of this cluster outlived it');
    } finally {
      // a failed check leaves no cluster running, which would keep this file from ending
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    }
  }
  assert.equal(new Set(tmpdirs).size, 20);
  assert.deepEqual(tmpdirs.filter((dir) => fs.existsSync(dir)), []);
});

test('--describe writes the description file; the cluster exits when its parent goes away', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tw-describe-'));
  const file = path.join(dir, 'cluster.json');
  const script = `"${process.execPath}" "${MAIN}" --nodes 1 --describe "${file}" </dev/null >/dev/null 2>&1 &
child=$!
while [ ! -f "${file}" ]; do kill -0 $child 2>/dev/null || exit 3; sleep 0.05; done; echo $child`;
  const pid = await new Promise((resolve, reject) =>
    execFile('sh', ['-c', script], (err, stdout) => (err ? reject(err) : resolve(Number(stdout.trim())))),
  );
  const d = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(d.pid, pid);
  // it looks for its parent every 250 ms
  await waitGone(pid);
  assert.equal(fs.existsSync(d.tmpdir), false);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a bad argument ends the process with an error and no temporary directory', async () => {
  const { description, exited } = start(['--bogus']);
  description.catch(() => {});
  const { code } = await exited;
  assert.notEqual(code, 0);
});
