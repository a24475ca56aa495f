#pragma once

#include <cstdint>

namespace tarnwick::core::io {
// Where a session's connection stands.
enum class connection_state : std::uint8_t
{
  disconnected = 0,
  connecting = 1,
  connected = 2,
  disconnecting = 3,
};
} // namespace tarnwick::core::io
