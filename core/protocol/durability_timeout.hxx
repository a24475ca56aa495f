#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick::core::protocol {
// A durable write waits for other nodes; below this the server could hardly ever answer in time.
inline constexpr std::chrono::milliseconds durable_timeout_floor{ 1500 };

// The timeout a command with a durability level runs with.
[[nodiscard]] constexpr std::chrono::milliseconds
durable_command_timeout(std::chrono::milliseconds requested) noexcept
{
  return requested < durable_timeout_floor ? durable_timeout_floor : requested;
}

// The timeout the durability entry asks of the server: 0.9 of the command's, so that the server
// gives up (and says so) before the client does; saturated at what the entry's 16 bits hold.
[[nodiscard]] constexpr std::uint16_t
durability_frame_timeout(std::chrono::milliseconds command_timeout) noexcept
{
  // the longest command timeout whose 0.9 still fits; cut before multiplying, so nothing overflows
  constexpr std::int64_t longest = 0xffff * 10 / 9 + 1;
  const std::int64_t ms = command_timeout.count();
  if (ms <= 0) {
    return 0;
  }
  return static_cast<std::uint16_t>((ms < longest ? ms : longest) * 9 / 10);
}
} // namespace tarnwick::core::protocol
