#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::io {
// Masks, for the protocol log, the values of SASL AUTH and STEP frames in a stream of key-value
// frames: their value bytes become '*', headers, keys, extras and lengths stay. The stream may
// arrive in pieces of any size (a frame may span several reads), so the mask keeps its place in
// the stream between calls; `reset` starts a new stream (a new connection). Once the bytes stop
// looking like frames (an unknown magic) the rest is copied as it is.
class mcbp_log_mask
{
public:
  [[nodiscard]] std::vector<std::uint8_t> apply(const std::byte* data, std::size_t size);
  void reset();

private:
  static constexpr std::size_t header_size = 24;

  void start_frame();

  std::array<std::uint8_t, header_size> header_{};
  std::size_t header_fill_{ 0 };
  // bytes of the current frame's body still to come, and how many of them precede its value
  std::size_t body_left_{ 0 };
  std::size_t before_value_{ 0 };
  bool masking_{ false };
  bool lost_{ false };
};
} // namespace tarnwick::core::io
