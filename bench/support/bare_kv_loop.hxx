#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::bench {
// The reference for the key-value client: one blocking connection, `depth` copies of one request
// frame in flight, each under its own opaque, written with one call per batch, then read until
// all replies are in. The frame is the client's own encoding of the same request, so both sides
// send the same bytes.
class bare_kv_loop
{
public:
  bare_kv_loop(std::uint16_t port, std::size_t depth, const std::vector<std::byte>& frame);
  ~bare_kv_loop();
  bare_kv_loop(const bare_kv_loop&) = delete;
  bare_kv_loop& operator=(const bare_kv_loop&) = delete;

  // Runs batches until at least `total` replies are in and returns how many; 0 when the server
  // broke the connection or answered something other than success to the frame's opcode. With
  // `latencies`, appends each reply's time from its batch's write in nanoseconds.
  [[nodiscard]] std::int64_t run(std::int64_t total, std::vector<std::int64_t>* latencies = nullptr);

private:
  // Takes the complete replies at the front of the input; false on a reply that is not a success
  // to the frame's opcode.
  bool take_replies(std::size_t& replies, std::int64_t batch_start, std::vector<std::int64_t>* latencies);

  int fd_;
  std::size_t depth_;
  std::uint8_t opcode_;
  std::vector<std::uint8_t> frames_;
  std::vector<std::uint8_t> in_;
  std::size_t in_size_{ 0 };
};
} // namespace tarnwick::bench
