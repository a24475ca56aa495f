#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

namespace tarnwick::bench {
// A connected nonblocking socket, plain or TLS, for the bench server's and the bare loop's epoll
// loops. Owns the descriptor and the SSL object.
class nonblocking_stream
{
public:
  static constexpr std::ptrdiff_t would_block = 0;
  static constexpr std::ptrdiff_t closed = -1;

  // `tls` null means plain. `server` selects the TLS role; the handshake runs inside the first
  // reads and writes.
  nonblocking_stream(int fd, SSL_CTX* tls, bool server);
  ~nonblocking_stream();
  nonblocking_stream(const nonblocking_stream&) = delete;
  nonblocking_stream& operator=(const nonblocking_stream&) = delete;

  // Bytes moved, `would_block`, or `closed` (end of stream or any error).
  std::ptrdiff_t read_some(void* data, std::size_t size);
  std::ptrdiff_t write_some(const void* data, std::size_t size);

  // True when the last call stopped because the socket must become writable first (a full send
  // buffer, or TLS wanting to write while reading).
  [[nodiscard]] bool wants_writable() const { return wants_writable_; }
  [[nodiscard]] bool plain() const { return ssl_ == nullptr; }
  [[nodiscard]] int fd() const { return fd_; }

private:
  std::ptrdiff_t tls_result(int rc);

  int fd_;
  SSL* ssl_{ nullptr };
  bool wants_writable_{ false };
};

// A TCP connection to 127.0.0.1:`port` with TCP_NODELAY; blocking unless `nonblocking`.
[[nodiscard]] int
connect_loopback(std::uint16_t port, bool nonblocking);

void
set_nonblocking(int fd);
} // namespace tarnwick::bench
