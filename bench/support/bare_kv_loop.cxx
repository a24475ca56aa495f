#include "bench/support/bare_kv_loop.hxx"

#include "bench/support/nonblocking_stream.hxx"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::bench {
namespace {
constexpr std::size_t header_size = 24;
// A reply body larger than this is no answer of the bench server's.
constexpr std::size_t max_reply_body = 1U << 20U;

std::uint32_t
load_u32(const std::uint8_t* p)
{
  return (std::uint32_t{ p[0] } << 24U) | (std::uint32_t{ p[1] } << 16U) | (std::uint32_t{ p[2] } << 8U) | p[3];
}

std::int64_t
now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}
} // namespace

bare_kv_loop::bare_kv_loop(std::uint16_t port, std::size_t depth, const std::vector<std::byte>& frame)
  : fd_{ connect_loopback(port, false) }
  , depth_{ depth }
  , opcode_{ frame.size() >= header_size ? static_cast<std::uint8_t>(frame[1]) : std::uint8_t{ 0 } }
  , in_(64 * 1024)
{
  if (frame.size() < header_size) {
    ::close(fd_);
    throw std::invalid_argument("a key-value frame has at least a header");
  }
  frames_.resize(depth * frame.size());
  for (std::size_t i = 0; i < depth; ++i) {
    std::uint8_t* copy = frames_.data() + i * frame.size();
    std::memcpy(copy, frame.data(), frame.size());
    copy[12] = static_cast<std::uint8_t>(i >> 24U);
    copy[13] = static_cast<std::uint8_t>(i >> 16U);
    copy[14] = static_cast<std::uint8_t>(i >> 8U);
    copy[15] = static_cast<std::uint8_t>(i);
  }
}

bare_kv_loop::~bare_kv_loop()
{
  ::close(fd_);
}

bool
bare_kv_loop::take_replies(std::size_t& replies, std::int64_t batch_start, std::vector<std::int64_t>* latencies)
{
  const std::int64_t arrived = latencies == nullptr ? 0 : now_ns();
  std::size_t used = 0;
  while (in_size_ - used >= header_size) {
    const std::uint8_t* reply = in_.data() + used;
    const std::size_t body = load_u32(reply + 8);
    if (reply[0] != 0x81 || reply[1] != opcode_ || reply[6] != 0 || reply[7] != 0 || body > max_reply_body) {
      return false;
    }
    if (in_size_ - used < header_size + body) {
      break;
    }
    used += header_size + body;
    ++replies;
    if (latencies != nullptr) {
      latencies->push_back(arrived - batch_start);
    }
  }
  std::memmove(in_.data(), in_.data() + used, in_size_ - used);
  in_size_ -= used;
  return true;
}

std::int64_t
bare_kv_loop::run(std::int64_t total, std::vector<std::int64_t>* latencies)
{
  std::int64_t done = 0;
  while (done < total) {
    const std::int64_t batch_start = latencies == nullptr ? 0 : now_ns();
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
    for (std::size_t replies = 0; replies < depth_;) {
      if (in_size_ == in_.size()) {
        in_.resize(in_.size() * 2);
      }
      const auto n = ::recv(fd_, in_.data() + in_size_, in_.size() - in_size_, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return 0;
      }
      in_size_ += static_cast<std::size_t>(n);
      if (!take_replies(replies, batch_start, latencies)) {
        return 0;
      }
    }
    done += static_cast<std::int64_t>(depth_);
  }
  return done;
}
} // namespace tarnwick::bench
