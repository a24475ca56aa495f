// What the JavaScript benches share: their arguments, each client run in a child process of its
// own (`<script> --client <name> --config <json>`, answering one JSON line), and the medians of
// the repeats.
import { spawn } from 'node:child_process';

export function argument(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

// Runs client `name` of `script` in a child (node started with `nodeArgs`) and resolves with the
// last line it printed, parsed.
export function child(script, name, config, nodeArgs = []) {
  return new Promise((resolve, reject) => {
    const proc = spawn(process.execPath, [...nodeArgs, script, '--client', name, '--config', JSON.stringify(config)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    proc.stdout.on('data', (d) => (out += d));
    proc.on('exit', (code) =>
      code === 0 ? resolve(JSON.parse(out.trim().split('\n').pop())) : reject(new Error(`${name}: exit ${code}`)),
    );
  });
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// A bench script's entry: in a child, the client that --client names, with its --config; else
// the coordinator that starts them.
export async function runBench(runClient, coordinate) {
  const name = argument('--client');
  if (name) {
    await runClient(name, JSON.parse(argument('--config')));
  } else {
    await coordinate();
  }
}
