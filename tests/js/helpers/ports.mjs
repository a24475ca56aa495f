// Listening sockets for the tests' own small servers. A failure to bind is the caller's rejected
// promise, never an 'error' event thrown where nothing catches it: a test that cannot get its
// port fails, its cleanup runs and the file ends.

// Has the net.Server `server` listen on `port` of `host`; answers the port it listens on.
export function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (error) => reject(error);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.off('error', onError);
      resolve(server.address().port);
    });
  });
}

// Binds the dgram socket `socket` to `port` of `host`; answers the port it is bound to.
export function bindUdp(socket, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (error) => reject(error);
    socket.once('error', onError);
    socket.bind(port, host, () => {
      socket.off('error', onError);
      resolve(socket.address().port);
    });
  });
}

// Closes a dgram socket, bound or not; one already closed is left as it is.
export function closeUdp(socket) {
  return new Promise((resolve) => {
    try {
      socket.close(() => resolve());
    } catch {
      resolve();
    }
  });
}

// A UDP socket and a TCP listener on one port number of `host`, as a nameserver serves both: the
// socket made by `createUdp()` is bound to a port the system picks, then `server` listens for TCP
// on the same number. That number may already be taken for TCP by anything on the machine; then
// the socket is closed and another one tried, up to `attempts` times. Answers the bound socket.
// When it fails nothing it opened is left open.
export async function bindUdpTcpPair(createUdp, server, { host = '127.0.0.1', attempts = 20 } = {}) {
  let taken = null;
  for (let attempt = 0; attempt < attempts; attempt++) {
    const socket = createUdp();
    try {
      const port = await bindUdp(socket, 0, host);
      await listen(server, port, host);
      return socket;
    } catch (error) {
      await closeUdp(socket);
      if (error.code !== 'EADDRINUSE') throw error;
      taken = error;
    }
  }
  throw new Error(`no port of ${host} was free for both UDP and TCP in ${attempts} attempts`, { cause: taken });
}
