#!/usr/bin/env node
// Runs the simulated cluster as its own process. Prints one JSON line that
// describes the cluster when it is ready (and writes it to --describe FILE),
// then serves until SIGTERM/SIGINT, until its stdin closes (when stdin is a
// pipe) or until its parent process goes away.
import fs from 'node:fs';
import { startCluster } from './cluster.mjs';

function parseArgs(argv) {
  const options = {};
  let describe = null;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--nodes': options.nodes = Number(value()); break;
      case '--describe': describe = value(); break;
      case '--tls-client-cert': options.tlsClientCert = true; break;
      case '--buckets': options.buckets = value().split(',').filter(Boolean); break;
      case '--username': options.username = value(); break;
      case '--password': options.password = value(); break;
      case '--partitions': options.partitions = Number(value()); break;
      case '--replicas': options.numReplicas = Number(value()); break;
      case '--host-placeholder': options.hostMode = '$HOST'; break;
      case '--ipv6-map': options.hostMode = 'ipv6'; break;
      case '--no-ipv6': options.ipv6 = false; break;
      case '--alternate-addresses': options.alternateAddresses = true; break;
      case '--no-cluster-config-without-bucket': options.noClusterConfigWithoutBucket = true; break;
      case '--no-fixtures': options.fixtures = false; break;
      default: throw new Error(`unknown argument ${arg}`);
    }
  }
  return { options, describe };
}

let cluster = null;
let stopping = false;

async function shutdown(code) {
  if (stopping) return;
  stopping = true;
  try {
    if (cluster) await cluster.stop();
  } finally {
    process.exit(code);
  }
}

async function main() {
  const { options, describe } = parseArgs(process.argv.slice(2));
  const parent = process.ppid;
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));
  process.on('uncaughtException', (err) => {
    process.stderr.write(`test cluster: ${err.stack ?? err}\n`);
    shutdown(1);
  });
  cluster = await startCluster(options);
  const text = JSON.stringify(cluster.description());
  if (describe) {
    fs.writeFileSync(`${describe}.tmp`, `${text}\n`);
    fs.renameSync(`${describe}.tmp`, describe);
  }
  process.stdout.write(`${text}\n`);

  let stdinIsPipe = false;
  try {
    const st = fs.fstatSync(0);
    stdinIsPipe = st.isFIFO() || st.isSocket();
  } catch {
    stdinIsPipe = false;
  }
  if (stdinIsPipe) {
    process.stdin.on('data', () => {});
    process.stdin.on('end', () => shutdown(0));
    process.stdin.on('error', () => shutdown(0));
    process.stdin.resume();
  }
  setInterval(() => {
    if (process.ppid !== parent) shutdown(0);
  }, 250).unref();
  // Keep the process alive while the cluster serves.
  setInterval(() => {}, 1 << 30);
}

main().catch((err) => {
  process.stderr.write(`test cluster: ${err.stack ?? err}\n`);
  shutdown(1);
});
