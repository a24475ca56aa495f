#pragma once

#include <cstdint>

namespace tarnwick::core::diag {
// Outcome of one ping.
enum class ping_state : std::uint8_t
{
  ok = 0,
  timeout = 1,
  error = 2,
};
} // namespace tarnwick::core::diag
