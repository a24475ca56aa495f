// Connection fixtures: a port that refuses, a listener that never accepts
// (connects time out once its backlog is full), and a "TLS" port that never
// finishes a handshake.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

const HOST = '127.0.0.1';

// Listens with a backlog of one and then blocks its event loop, so the kernel
// queue fills and later connection attempts stay unanswered.
const NEVER_ACCEPT = `
const net = require('node:net');
const parent = process.ppid;
const server = net.createServer();
server.listen({ port: 0, host: '${HOST}', backlog: 1 }, () => {
  process.stdout.write(server.address().port + '\\n', () => {
    const cell = new Int32Array(new SharedArrayBuffer(4));
    for (;;) {
      Atomics.wait(cell, 0, 0, 200);
      if (process.ppid !== parent) process.exit(0);
    }
  });
});`;

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port: 0, host: HOST }, () => resolve(server.address().port));
  });
}

// Ports below the kernel's ephemeral range are split in two: refused ports are drawn from
// [refusedPortLow, nodePortLow) and node listeners from [nodePortLow, ephemeral range - 1024), so
// that no cluster's listener can ever land on another cluster's refused port.
export const refusedPortLow = 10000;
export const nodePortLow = 11000;

// The lowest port the kernel hands out for port 0 and for outgoing connections.
export function ephemeralLow() {
  try {
    const [low] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    return Number.isInteger(low) ? low : 32768;
  } catch {
    return 32768;
  }
}

function answersConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: HOST });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// A port where nothing listens. It is taken below the ephemeral range and below every node
// port, so that no cluster's listener, nor the local end of any outgoing connection, can land on
// it while tests run (a released ephemeral port would be handed out again).
async function refusedPort() {
  const low = ephemeralLow();
  if (low > nodePortLow + 2048) {
    for (let attempt = 0; attempt < 64; attempt++) {
      const port = refusedPortLow + Math.floor(Math.random() * (nodePortLow - refusedPortLow));
      const server = net.createServer();
      const free = await new Promise((resolve) => {
        server.once('error', () => resolve(false));
        server.listen({ port, host: HOST }, () => resolve(true));
      });
      if (free) await new Promise((resolve) => server.close(resolve));
      if (free && !(await answersConnect(port))) return port;
    }
  }
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function neverAccept() {
  const child = spawn(process.execPath, ['-e', NEVER_ACCEPT], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(Number(text.trim()));
    });
    child.once('exit', () => reject(new Error('never-accept listener exited')));
  });
  child.stdout.destroy();
  // Fill the accept queue; these sockets are ours and are dropped at stop.
  const fillers = [];
  for (let i = 0; i < 3; i++) {
    const s = net.connect({ port, host: HOST });
    s.on('error', () => {});
    fillers.push(s);
  }
  await new Promise((resolve) => setTimeout(resolve, 50));
  return {
    port,
    stop: () =>
      new Promise((resolve) => {
        for (const s of fillers) s.destroy();
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGKILL');
      }),
  };
}

export async function startFixtures(enabled) {
  if (!enabled) return { ports: {}, stop: async () => {} };
  const stall = net.createServer((socket) => {
    socket.on('error', () => {});
    stallSockets.add(socket);
    socket.on('close', () => stallSockets.delete(socket));
  });
  const stallSockets = new Set();
  const tlsStallPort = await listen(stall);
  const never = await neverAccept();
  return {
    ports: { refusedPort: await refusedPort(), neverAcceptPort: never.port, tlsStallPort },
    stop: async () => {
      for (const s of stallSockets) s.destroy();
      await Promise.all([new Promise((resolve) => stall.close(resolve)), never.stop()]);
    },
  };
}
