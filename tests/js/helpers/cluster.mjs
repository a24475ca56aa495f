// Starts the simulated test cluster for the module's node tests, as its own
// process (the default) or in this process, and gives access to its control
// interface.
import { spawn } from 'node:child_process';
import { after, before, beforeEach } from 'node:test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const MAIN = path.join(ROOT, 'tests', 'cluster', 'main.mjs');

export { startCluster } from '../../cluster/cluster.mjs';

async function callControl(url, operation, args) {
  const res = await fetch(`${url}/control/${operation}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(args ?? {}),
  });
  const body = await res.json();
  if (res.status !== 200) throw new Error(`test cluster ${operation}: ${body.error}`);
  return body;
}

// args: command-line arguments of tests/cluster/main.mjs, e.g. ['--nodes', '1'].
// Resolves to { description, control(operation, args), stop() }.
export async function startTestCluster(args = []) {
  // The cluster runs none of the module's code: it does not inherit a sanitizer runtime preloaded
  // for the tests that load the module.
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const description = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl < 0) return;
      try {
        resolve(JSON.parse(text.slice(0, nl)));
      } catch {
        // the caller gets no handle to stop it with
        child.kill('SIGTERM');
        reject(new Error(`the test cluster's first line is no description: ${text.slice(0, nl)}`));
      }
    });
    child.once('exit', (code) => reject(new Error(`test cluster exited with ${code} before it was ready`)));
  });
  return {
    description,
    control: (operation, controlArgs) => callControl(description.control, operation, controlArgs),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// The suite fixture: the cluster (a process of its own, started with `args`) runs from before the
// suite (the file, or the describe block it is called in) to after it, and is reset before each
// of its tests unless `reset` is false. Answers { description, credentials, control(operation,
// args), beforeStop(fn) }: `description` and `credentials` ({ username, password }) are objects
// filled in place once the cluster has started. Each Connection of `connect` is connected to the
// cluster once it has started (and must answer null) and shut down after the suite, before the
// cluster stops. `onStart(handle)` runs once the cluster has
// started (a suite's own before hooks at the top of a file may run before the fixture's has
// finished, so what needs the cluster goes there); the functions given to beforeStop run, in
// order, after the suite and before the cluster stops (to close what the suite connected).
export function useTestCluster(args = [], { reset = true, connect = [], onStart } = {}) {
  let cluster = null;
  const teardown = [];
  const handle = {
    description: {},
    credentials: {},
    control: (operation, controlArgs) => callControl(handle.description.control, operation, controlArgs),
    beforeStop: (fn) => teardown.push(fn),
  };
  before(async () => {
    cluster = await startTestCluster(args);
    Object.assign(handle.description, cluster.description);
    Object.assign(handle.credentials, { username: cluster.description.username, password: cluster.description.password });
    for (const connection of connect) {
      const refused = connection.connect(handle.description.connectionString, handle.credentials, null, null);
      if (refused !== null) throw new Error(`connecting to the test cluster: ${refused}`);
      teardown.unshift(() => new Promise((resolve) => connection.shutdown(resolve)));
    }
    if (onStart) await onStart(handle);
  });
  after(async () => {
    try {
      for (const fn of teardown) await fn();
    } finally {
      await cluster?.stop();
    }
  });
  if (reset) beforeEach(() => handle.control('reset'));
  return handle;
}
