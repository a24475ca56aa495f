// A telemetry collector built on the npm `ws` server, as a third-party peer of the
// client's WebSocket session. Usage: node ws_collector.mjs USER:PASSWORD
// Prints one JSON line per event: {port} when listening, then open, refused,
// message (payload in base64), ping, pong and close. On open it pings with
// "abc" and sends the report request (binary 0x00). Exits when stdin closes.
import { WebSocketServer } from 'ws';

const expected = `Basic ${Buffer.from(process.argv[2] ?? '').toString('base64')}`;
const out = (event) => process.stdout.write(`${JSON.stringify(event)}\n`);

const server = new WebSocketServer({
  host: '127.0.0.1',
  port: 0,
  path: '/_appTelemetry',
  verifyClient: (info) => {
    const ok = info.req.headers.authorization === expected;
    if (!ok) out({ event: 'refused' });
    return ok;
  },
});
server.on('listening', () => out({ port: server.address().port }));
server.on('connection', (socket, request) => {
  out({ event: 'open', host: request.headers.host, path: request.url });
  socket.on('message', (data, isBinary) => out({ event: 'message', binary: isBinary, payload: Buffer.from(data).toString('base64') }));
  socket.on('ping', (data) => out({ event: 'ping', payload: data.toString() }));
  socket.on('pong', (data) => out({ event: 'pong', payload: data.toString() }));
  socket.on('close', () => out({ event: 'close' }));
  socket.ping('abc');
  socket.send(Buffer.from([0x00]), { binary: true });
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
