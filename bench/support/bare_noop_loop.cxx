#include "bench/support/bare_noop_loop.hxx"

#include "bench/support/nonblocking_stream.hxx"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::bench {
namespace {
constexpr std::size_t header_size = 24;
} // namespace

bare_noop_loop::bare_noop_loop(std::uint16_t port, std::size_t depth)
  : fd_{ connect_loopback(port, false) }
  , depth_{ depth }
  , frames_(depth * header_size, 0)
  , replies_(depth * header_size, 0)
{
  for (std::size_t i = 0; i < depth; ++i) {
    std::uint8_t* frame = frames_.data() + i * header_size;
    frame[0] = 0x80;
    frame[1] = 0x0a;
    frame[12] = static_cast<std::uint8_t>(i >> 24U);
    frame[13] = static_cast<std::uint8_t>(i >> 16U);
    frame[14] = static_cast<std::uint8_t>(i >> 8U);
    frame[15] = static_cast<std::uint8_t>(i);
  }
}

bare_noop_loop::~bare_noop_loop()
{
  ::close(fd_);
}

std::int64_t
bare_noop_loop::run(std::int64_t total)
{
  std::int64_t done = 0;
  while (done < total) {
    for (std::size_t sent = 0; sent < frames_.size();) {
      const auto n = ::send(fd_, frames_.data() + sent, frames_.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return 0;
      }
      sent += static_cast<std::size_t>(n);
    }
    for (std::size_t received = 0; received < replies_.size();) {
      const auto n = ::recv(fd_, replies_.data() + received, replies_.size() - received, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return 0;
      }
      received += static_cast<std::size_t>(n);
    }
    // NOOP replies carry no body, so the batch is whole frames; spot-check the last one
    const std::uint8_t* last = replies_.data() + replies_.size() - header_size;
    if (last[0] != 0x81 || last[1] != 0x0a || last[6] != 0 || last[7] != 0) {
      return 0;
    }
    done += static_cast<std::int64_t>(depth_);
  }
  return done;
}
} // namespace tarnwick::bench
