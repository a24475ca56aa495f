#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tarnwick::core::protocol {
// First byte of every key-value frame.
enum class magic : std::uint8_t
{
  // request with 16-bit key length and no framing extras
  client_request = 0x80,
  // request that carries framing extras (8-bit framing-extras length, 8-bit key length)
  alt_client_request = 0x08,
  client_response = 0x81,
  // response that carries framing extras
  alt_client_response = 0x18,
  // request pushed by the server (e.g. a cluster-map change notification)
  server_request = 0x82,
  server_response = 0x83,
};

[[nodiscard]] constexpr bool
is_known_magic(std::uint8_t value) noexcept
{
  switch (value) {
    case 0x80:
    case 0x08:
    case 0x81:
    case 0x18:
    case 0x82:
    case 0x83:
      return true;
    default:
      return false;
  }
}

// Frames of these two magics carry an 8-bit framing-extras length in byte 2 and an 8-bit key
// length in byte 3; all others a 16-bit key length in bytes 2-3.
[[nodiscard]] constexpr bool
has_framing_extras(std::uint8_t value) noexcept
{
  return value == 0x08 || value == 0x18;
}

// "client_request (0x80)" and so on; "unknown" for any other byte.
[[nodiscard]] std::string_view
to_string(magic value) noexcept;
} // namespace tarnwick::core::protocol

template<>
struct fmt::formatter<tarnwick::core::protocol::magic> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::protocol::magic value, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::protocol::to_string(value), ctx);
  }
};
