// The test command's watchdog (twpp_watchdog): it answers the command's own status, and nothing
// that the command started goes on running once the command has ended, its bound has passed, or
// a few seconds after the process that started it has ended, wherever the process went (a session
// of its own included). A process it had to end fails the run. Each case's shell prints the id of
// every process it leaves, one a line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { isRunning } from '../js/helpers/child.mjs';
import { repoRoot } from '../js/helpers/module.mjs';

const watchdog = process.env.TWPP_WATCHDOG ?? path.join(repoRoot, 'build', 'twpp_watchdog');
// built beside it: a process that runs on once its main thread has ended, shown as a zombie
const mainThreadExits = path.join(path.dirname(watchdog), 'twpp_watchdog_main_thread_exits');

// The commands here load no module: no sanitizer runtime preloaded for those that do.
const env = { ...process.env };
delete env.LD_PRELOAD;
// nor the marks node's runner leaves for its own files, so that the runner started here reports
delete env.NODE_TEST_CONTEXT;

// `ignoreHangup`: started as under nohup, SIGHUP ignored; `send`: `{ signal, afterMs, onStderr }`,
// the watchdog sent that signal afterMs (0 when left out) after its start, or after its standard
// error first matches onStderr when that is given.
function runWatchdog(seconds, command, { extraEnv = {}, ignoreHangup = false, send = null } = {}) {
  return new Promise((resolve) => {
    const args = [String(seconds), 'the case', ...command];
    // `trap '' HUP` ignores the signal, which stays ignored across exec
    const child = ignoreHangup
      ? spawn('sh', ['-c', `trap '' HUP; exec "$0" "$@"`, watchdog, ...args], { env: { ...env, ...extraEnv } })
      : spawn(watchdog, args, { env: { ...env, ...extraEnv } });
    let stdout = '';
    let stderr = '';
    let timer = null;
    const arm = () => (timer = setTimeout(() => child.kill(send.signal), send.afterMs ?? 0));
    if (send !== null && send.onStderr === undefined) arm();
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => {
      stderr += d;
      if (send?.onStderr !== undefined && timer === null && send.onStderr.test(stderr)) arm();
    });
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

function pidsIn(text) {
  return text
    .split('\n')
    .filter((line) => /^\d+$/.test(line))
    .map(Number);
}

const cases = [
  {
    name: 'a command that ends leaves nothing behind, a process in a session of its own included',
    seconds: 60,
    script: 'setsid sleep 300 & echo $!; sleep 300 & echo $!; exit 3',
    status: 3,
    stderr: /the case: ended process \d+ \(sleep 300\), left running after the command ended/,
  },
  {
    name: 'a process left running fails a command that succeeded',
    seconds: 60,
    script: 'sleep 300 & echo $!; exit 0',
    status: 1,
    stderr: /left running after the command ended\n(.|\n)*^twpp_watchdog: the case: processes were left running, and the run fails$/m,
  },
  {
    name: 'a process left running is sent SIGTERM first, and can clean up',
    seconds: 60,
    script:
      '(trap \'echo cleaned > "$MARK_FILE"; exit 0\' TERM; while :; do sleep 0.1; done) & echo $!; exit 0',
    status: 1,
    stderr: /left running after the command ended/,
    marked: 'cleaned',
  },
  {
    name: 'a process shown as a zombie while a thread of it runs on is ended too',
    seconds: 60,
    script: '"$MAIN_THREAD_EXITS" & sleep 0.5; exit 0',
    status: 1,
    stderr: /ended process \d+ \(\[twpp_watchdog_m[^)]*\]\), left running after the command ended/,
  },
  {
    name: 'a command past its bound is stopped with everything it started, and named',
    seconds: 1,
    script: 'setsid sleep 300 & echo $!; sleep 300 & echo $!; sleep 300',
    status: 124,
    stderr: /^twpp_watchdog: the case still running after 1 s; stopped with everything it started, and the run fails$/m,
  },
  {
    // the subshell ends at once and its child, in a session of its own, is handed to the
    // watchdog: left to end on its own for 5 s, then ended; the command waits up to 20 s for that,
    // and fails if it is not; its success is then the watchdog's failure
    name: 'a process whose parent has ended is ended a few seconds later, while the command still runs',
    seconds: 60,
    script:
      'pid=$( (setsid sleep 300 >/dev/null 2>&1 & echo $!) ); echo "$pid"; ' +
      'for i in $(seq 200); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done; exit 1',
    status: 1,
    stderr: /the case: ended process \d+ \(sleep 300\), left running by a process that had ended/,
  },
  {
    // as a test cluster ends once its parent has gone, cleaning up after itself
    name: 'a process whose parent has ended is left to end on its own for a few seconds',
    seconds: 60,
    script: 'pid=$( (setsid sleep 1 >/dev/null 2>&1 & echo $!) ); echo "$pid"; sleep 3',
    status: 0,
    stderr: /^$/,
  },
  {
    name: 'a SIGHUP ends the command and everything under it',
    seconds: 60,
    script: 'sleep 300 & echo $!; sleep 3; exit 0',
    send: { signal: 'SIGHUP', afterMs: 500 },
    signal: 'SIGHUP',
    stderr: /^$/,
  },
  {
    name: 'a SIGHUP ignored when the watchdog started stays ignored, as under nohup',
    seconds: 60,
    script: 'echo $$; sleep 3; exit 0',
    ignoreHangup: true,
    send: { signal: 'SIGHUP', afterMs: 500 },
    status: 0,
    stderr: /^$/,
  },
  {
    // the process left behind ignores SIGTERM: the watchdog is in its grace when the signal comes
    name: 'a SIGTERM while what the command left is being ended ends the watchdog by that signal',
    seconds: 60,
    script: "(trap '' TERM; while :; do sleep 0.1; done) & echo $!; exit 0",
    send: { signal: 'SIGTERM', onStderr: /left running after the command ended/ },
    signal: 'SIGTERM',
    stderr: /the case: ended process \d+ \(sh -c .*\), left running after the command ended/,
  },
  {
    name: 'a SIGTERM while a command past its bound is given time to end ends the watchdog by that signal',
    seconds: 1,
    script: "trap '' TERM; echo $$; while :; do sleep 0.1; done",
    send: { signal: 'SIGTERM', onStderr: /still running after 1 s/ },
    signal: 'SIGTERM',
    stderr: /^twpp_watchdog: the case still running after 1 s; stopped with everything it started, and the run fails$/m,
  },
  // a deadline that far would lie past what the clock can count
  ...['10000000000', '9223372036854775807', '99999999999999999999'].map((seconds) => ({
    name: `a bound of ${seconds} s lets the command run to its end`,
    seconds,
    script: 'echo $$; sleep 1; exit 0',
    status: 0,
    stderr: /^$/,
  })),
];

for (const c of cases) {
  test(c.name, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'twpp-watchdog-'));
    const markFile = path.join(folder, 'mark');
    try {
      const outcome = await runWatchdog(c.seconds, ['sh', '-c', c.script], {
        extraEnv: { MARK_FILE: markFile, MAIN_THREAD_EXITS: mainThreadExits },
        ignoreHangup: c.ignoreHangup,
        send: c.send ?? null,
      });
      const pids = pidsIn(outcome.stdout);
      assert.ok(pids.length > 0, outcome.stdout);
      assert.equal(outcome.status, c.status ?? null, outcome.stderr);
      assert.equal(outcome.signal, c.signal ?? null, outcome.stderr);
      assert.match(outcome.stderr, c.stderr);
      for (const pid of pids) assert.equal(isRunning(pid), false, `process ${pid} still runs`);
      if (c.marked) assert.equal(fs.readFileSync(markFile, 'utf8').trim(), c.marked);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
}

// The command is not started: its shell would print that it ran.
for (const seconds of ['0', '-3', '1.5', '+5', ' 5', '5s', '']) {
  test(`a bound of "${seconds}", not a positive whole number, is refused`, async () => {
    const outcome = await runWatchdog(seconds, ['sh', '-c', 'echo ran']);
    assert.equal(outcome.status, 2, outcome.stderr);
    assert.equal(outcome.stdout, '');
    assert.equal(outcome.stderr, `twpp_watchdog: SECONDS must be a positive whole number, not "${seconds}"\n`);
  });
}

// A process that SIGKILL cannot end: one frozen in a cgroup-v1 freezer, which only root can set up.
const freezerRoot = '/sys/fs/cgroup/freezer';
const freezerGroup = path.join(freezerRoot, `twpp-watchdog-${process.pid}`);

function thawAndKill(group, pid) {
  fs.writeFileSync(path.join(group, 'freezer.state'), 'THAWED');
  if (pid > 0) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // ended once thawed
    }
  }
}

async function removeGroup(group) {
  for (let i = 0; i < 50; ++i) {
    try {
      fs.rmdirSync(group);
      return;
    } catch {
      await sleep(100);
    }
  }
}

// Whether a frozen process outlives a SIGKILL here: a freezer that lets it go tests nothing.
async function frozenOutlivesKill(group) {
  const child = spawn('sleep', ['300'], { stdio: 'ignore' });
  try {
    fs.writeFileSync(path.join(group, 'tasks'), String(child.pid));
    fs.writeFileSync(path.join(group, 'freezer.state'), 'FROZEN');
    await sleep(200);
    child.kill('SIGKILL');
    await sleep(500);
    return child.exitCode === null && child.signalCode === null;
  } finally {
    thawAndKill(group, child.pid);
    await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
  }
}

let canFreeze = false;
try {
  fs.accessSync(freezerRoot, fs.constants.W_OK);
  fs.mkdirSync(freezerGroup);
  try {
    canFreeze = await frozenOutlivesKill(freezerGroup);
  } finally {
    await removeGroup(freezerGroup);
  }
} catch {
  canFreeze = false;
}

// A signal sent 4.5 s after the process is named reaches the watchdog while it waits for the
// process after SIGKILL: past the 3 s given to what the command left, within the 3 s after.
const frozenCases = [
  {
    name: 'a process that cannot be ended is named within a few seconds, and the run fails',
    status: 1,
  },
  {
    name: 'a SIGTERM while the watchdog waits for a process after SIGKILL ends the watchdog by that signal, the process named',
    send: { signal: 'SIGTERM', onStderr: /left running after the command ended/, afterMs: 4500 },
    signal: 'SIGTERM',
  },
];

for (const c of frozenCases) {
  test(c.name, { skip: !canFreeze && 'no cgroup freezer that holds a process against SIGKILL' }, async () => {
    fs.mkdirSync(freezerGroup);
    let pid = 0;
    try {
      const started = Date.now();
      const outcome = await runWatchdog(
        60,
        [
          'sh',
          '-c',
          `sleep 300 & echo $!; echo $! > ${freezerGroup}/tasks; echo FROZEN > ${freezerGroup}/freezer.state; sleep 0.5; exit 0`,
        ],
        { send: c.send ?? null },
      );
      pid = pidsIn(outcome.stdout)[0];
      assert.equal(outcome.status, c.status ?? null, outcome.stderr);
      assert.equal(outcome.signal, c.signal ?? null, outcome.stderr);
      assert.match(outcome.stderr, new RegExp(`^twpp_watchdog: the case: process ${pid} \\(sleep 300\\) is still there 3 s after SIGKILL; left as it is, and the run fails$`, 'm'));
      assert.ok(Date.now() - started < 20000, `the watchdog took ${Date.now() - started} ms`);
    } finally {
      thawAndKill(freezerGroup, pid);
      for (let i = 0; i < 50 && pid > 0 && isRunning(pid); ++i) await sleep(100);
      await removeGroup(freezerGroup);
    }
  });
}

test("a test file past node's bound is ended with the process it started in a session of its own", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'twpp-watchdog-'));
  const pidFile = path.join(folder, 'pid');
  try {
    const outcome = await runWatchdog(
      120,
      [process.execPath, '--test', '--test-timeout=3000', path.join(repoRoot, 'tests', 'watchdog', 'fixtures', 'stuck_test_file.mjs')],
      { extraEnv: { STUCK_PID_FILE: pidFile } },
    );
    assert.notEqual(outcome.status, 0, outcome.stdout);
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    assert.ok(pid > 0);
    // gone by the time the runner has answered: the watchdog ends it when its parent ends
    for (let i = 0; i < 50 && isRunning(pid); ++i) await sleep(100);
    assert.equal(isRunning(pid), false, `process ${pid} still runs`);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
