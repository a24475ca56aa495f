// Runs a script in a fresh node process that has the module loaded as `binding`; answers its exit
// status and output once it has ended on its own (or was killed after the timeout).
import { spawn } from 'node:child_process';
import { modulePath } from './module.mjs';

export function runModuleScript(body, { env = {}, nodeArgs = [], timeoutMs = 120000 } = {}) {
  const script = `const binding = require(${JSON.stringify(modulePath)});\n${body}`;
  const childEnv = { ...process.env, ...env };
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [...nodeArgs, '-e', script], { env: childEnv });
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

// The last line of the output as JSON.
export function lastJsonLine(stdout) {
  return JSON.parse(stdout.trim().split('\n').pop());
}

// Whether a process of this ID exists (one of another user's counts too).
export function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}
