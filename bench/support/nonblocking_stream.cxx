/*
 * Wraps one socket, plain or TLS, behind reads and writes that return a positive byte count,
 * would_block or closed, so an event loop can treat both kinds alike. The stream owns the
 * descriptor from construction on. After each call wants_writable_ tells whether progress depends
 * on the socket becoming writable. connect_loopback() supplies connected client sockets.
 */
#include "bench/support/nonblocking_stream.hxx"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::bench {
nonblocking_stream::nonblocking_stream(int fd, SSL_CTX* tls, bool server)
  : fd_{ fd }
{
  if (tls == nullptr) {
    return;
  }
  // the TLS library writes through a socket BIO, without MSG_NOSIGNAL: a peer that has gone away
  // must fail the write, not end the benchmark
  static std::once_flag sigpipe_ignored;
  std::call_once(sigpipe_ignored, []() { std::signal(SIGPIPE, SIG_IGN); });
  ssl_ = SSL_new(tls);
  // The destructor will not run after this throw, so the descriptor the stream took over is closed
  // here.
  if (ssl_ == nullptr) {
    ::close(fd_);
    throw std::runtime_error("SSL_new");
  }
  SSL_set_fd(ssl_, fd_);
  if (server) {
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_connect_state(ssl_);
  }
}

nonblocking_stream::~nonblocking_stream()
{
  if (ssl_ != nullptr) {
    // SSL_set_fd leaves closing the descriptor to its owner, so freeing the session first and then
    // closing it closes it once.
    SSL_free(ssl_);
  }
  ::close(fd_);
}

std::ptrdiff_t
nonblocking_stream::tls_result(int rc)
{
  if (rc > 0) {
    return rc;
  }
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      return would_block;
    case SSL_ERROR_WANT_WRITE:
      // Even SSL_read can end here, since a handshake step may have to send first; waiting for
      // input alone could then stall.
      wants_writable_ = true;
      return would_block;
    default:
      return closed;
  }
}

std::ptrdiff_t
nonblocking_stream::read_some(void* data, std::size_t size)
{
  // Cleared on each call, so the flag describes the latest one; a caller that reads and then
  // writes must save it in between.
  wants_writable_ = false;
  if (ssl_ != nullptr) {
    return tls_result(SSL_read(ssl_, data, static_cast<int>(size)));
  }
  while (true) {
    const auto n = ::recv(fd_, data, size, 0);
    if (n > 0) {
      return n;
    }
    if (n == 0) {
      // recv returns 0 once the peer has shut down its side, but also for a `size` of 0, so
      // callers must offer room.
      return closed;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : closed;
  }
}

std::ptrdiff_t
nonblocking_stream::write_some(const void* data, std::size_t size)
{
  wants_writable_ = false;
  if (ssl_ != nullptr) {
    return tls_result(SSL_write(ssl_, data, static_cast<int>(size)));
  }
  while (true) {
    const auto n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wants_writable_ = true;
      return would_block;
    }
    return closed;
  }
}

void
set_nonblocking(int fd)
{
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int
connect_loopback(std::uint16_t port, bool nonblocking)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // Switched only after connecting, so connect() blocks until it is done and never reports
  // EINPROGRESS.
  if (nonblocking) {
    set_nonblocking(fd);
  }
  return fd;
}
} // namespace tarnwick::bench
