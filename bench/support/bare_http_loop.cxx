#include "bench/support/bare_http_loop.hxx"

#include "bench/support/tls_contexts.hxx"

#include <array>
#include <stdexcept>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace tarnwick::bench {
bare_http_loop::bare_http_loop(std::uint16_t port,
                               bool tls,
                               std::size_t connections,
                               std::string request,
                               std::size_t reply_size)
  : request_{ std::move(request) }
  , reply_size_{ reply_size }
{
  if (tls) {
    tls_ = make_client_tls_context();
  }
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  connections_.resize(connections);
  for (auto& c : connections_) {
    // blocking for the first exchange, so the TLS handshake is done before anything is measured
    c.stream = std::make_unique<nonblocking_stream>(connect_loopback(port, false), tls_, false);
    if (!send_request(c)) {
      throw std::runtime_error("bare loop: first request failed");
    }
    while (c.received < reply_size_) {
      const auto n = c.stream->read_some(buffer_.data(), buffer_.size());
      if (n <= 0) {
        throw std::runtime_error("bare loop: first reply failed");
      }
      c.received += static_cast<std::size_t>(n);
    }
    c.received = 0;
    set_nonblocking(c.stream->fd());
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &c;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.stream->fd(), &event);
  }
}

bare_http_loop::~bare_http_loop()
{
  connections_.clear();
  ::close(epoll_);
  if (tls_ != nullptr) {
    SSL_CTX_free(tls_);
  }
}

bool
bare_http_loop::send_request(connection& c)
{
  for (std::size_t sent = 0; sent < request_.size();) {
    const auto n = c.stream->write_some(request_.data() + sent, request_.size() - sent);
    if (n == nonblocking_stream::closed) {
      return false;
    }
    if (n == nonblocking_stream::would_block) {
      // a request is far smaller than a socket buffer, so this is rare: just wait for the socket
      pollfd p{ c.stream->fd(), static_cast<short>(c.stream->wants_writable() ? POLLOUT : POLLIN), 0 };
      ::poll(&p, 1, -1);
      continue;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t
bare_http_loop::run(std::int64_t total)
{
  std::int64_t issued = 0;
  std::int64_t completed = 0;
  for (auto& c : connections_) {
    if (issued == total) {
      break;
    }
    if (!send_request(c)) {
      return 0;
    }
    ++issued;
  }
  std::array<epoll_event, 64> events{};
  while (completed < issued) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < n; ++i) {
      auto& c = *static_cast<connection*>(events[static_cast<std::size_t>(i)].data.ptr);
      while (true) {
        const auto got = c.stream->read_some(buffer_.data(), buffer_.size());
        if (got == nonblocking_stream::closed) {
          return 0;
        }
        if (got == nonblocking_stream::would_block) {
          break;
        }
        c.received += static_cast<std::size_t>(got);
        if (c.stream->plain() && static_cast<std::size_t>(got) < buffer_.size()) {
          break; // a short read took all the socket had
        }
      }
      if (c.received < reply_size_) {
        continue;
      }
      if (c.received > reply_size_) {
        return 0; // one request in flight gets one reply, nothing more
      }
      c.received = 0;
      ++completed;
      if (issued < total) {
        if (!send_request(c)) {
          return 0;
        }
        ++issued;
      }
    }
  }
  return completed;
}
} // namespace tarnwick::bench
