// Starts the simulated test cluster for the module's node tests, as its own
// process (the default) or in this process, and gives access to its control
// interface.
import { spawn } from 'node:child_process';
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
      if (nl >= 0) resolve(JSON.parse(text.slice(0, nl)));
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
