/*
 * Gives the phases of an endpoint's connection fixed numeric values and lowercase names that need
 * no allocation.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core::io {
// Diagnostic state of a connection to one endpoint.
enum class endpoint_state : std::uint8_t
{
  disconnected = 0,
  connecting = 1,
  connected = 2,
  disconnecting = 3,
};

[[nodiscard]] constexpr std::string_view
endpoint_state_name(endpoint_state state) noexcept
{
  switch (state) {
    case endpoint_state::disconnected:
      return "disconnected";
    case endpoint_state::connecting:
      return "connecting";
    case endpoint_state::connected:
      return "connected";
    case endpoint_state::disconnecting:
      return "disconnecting";
  }
  // Only a value cast from outside the enumerators, such as 4, gets here; without a default case,
  // compilers can warn about an unhandled new state.
  return "unknown";
}
} // namespace tarnwick::core::io
