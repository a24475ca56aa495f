#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick::bench {
// The reference for the key-value session: one blocking connection, hand-written NOOP frames,
// `depth` of them in flight, written with one call per batch, then read until all replies are in.
class bare_noop_loop
{
public:
  bare_noop_loop(std::uint16_t port, std::size_t depth);
  ~bare_noop_loop();
  bare_noop_loop(const bare_noop_loop&) = delete;
  bare_noop_loop& operator=(const bare_noop_loop&) = delete;

  // Runs batches until at least `total` replies are in and returns how many; 0 when the server
  // broke the connection or answered something else.
  [[nodiscard]] std::int64_t run(std::int64_t total);

private:
  int fd_;
  std::size_t depth_;
  std::vector<std::uint8_t> frames_;
  std::vector<std::uint8_t> replies_;
};
} // namespace tarnwick::bench
