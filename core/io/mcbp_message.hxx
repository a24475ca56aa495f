#pragma once

#include "core/io/mcbp_frame_body.hxx"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick::core::io {
// The 24 bytes of a key-value frame header, as they travel on the wire.
using header_buffer = std::array<std::byte, 24>;

// One received key-value frame: its header and its body (framing extras, extras, key, value).
struct mcbp_message
{
  header_buffer header{};
  frame_body body{};

  [[nodiscard]] header_buffer header_data() const { return header; }

  // Header bytes 6-7: the status of a response.
  [[nodiscard]] std::uint16_t status() const noexcept
  {
    return static_cast<std::uint16_t>((static_cast<std::uint16_t>(header[6]) << 8U) |
                                      static_cast<std::uint16_t>(header[7]));
  }
};
} // namespace tarnwick::core::io
