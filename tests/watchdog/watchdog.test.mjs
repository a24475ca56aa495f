// The test command's watchdog (twpp_watchdog): it answers the command's own status, and nothing
// that the command started goes on running once the command has ended, its bound has passed, or
// a few seconds after the process that started it has ended, wherever the process went (a session
// of its own included). Each case's shell prints the id of every process it leaves, one a line.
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

// The commands here load no module: no sanitizer runtime preloaded for those that do.
const env = { ...process.env };
delete env.LD_PRELOAD;
// nor the marks node's runner leaves for its own files, so that the runner started here reports
delete env.NODE_TEST_CONTEXT;

function runWatchdog(seconds, command, { extraEnv = {} } = {}) {
  return new Promise((resolve) => {
    const child = spawn(watchdog, [String(seconds), 'the case', ...command], { env: { ...env, ...extraEnv } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (status, signal) => resolve({ status, signal, stdout, stderr }));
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
    stderr: /the case: ended process \d+ \(sleep 300\), left running/,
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
    // and fails if it is not
    name: 'a process whose parent has ended is ended a few seconds later, while the command still runs',
    seconds: 60,
    script:
      'pid=$( (setsid sleep 300 >/dev/null 2>&1 & echo $!) ); echo "$pid"; ' +
      'for i in $(seq 200); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done; exit 1',
    status: 0,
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
];

for (const c of cases) {
  test(c.name, async () => {
    const outcome = await runWatchdog(c.seconds, ['sh', '-c', c.script]);
    const pids = pidsIn(outcome.stdout);
    assert.ok(pids.length > 0, outcome.stdout);
    assert.equal(outcome.status, c.status, outcome.stderr);
    assert.match(outcome.stderr, c.stderr);
    for (const pid of pids) assert.equal(isRunning(pid), false, `process ${pid} still runs`);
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
