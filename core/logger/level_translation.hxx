#pragma once

#include "core/logger/level.hxx"

#include <spdlog/common.h>

namespace tarnwick::core::logger {
// Towards the logging library: 1 to 6 keep their number, anything else (0 included) is trace.
constexpr spdlog::level::level_enum
to_library_level(level value) noexcept
{
  const auto number = static_cast<std::uint32_t>(value);
  if (number >= 1 && number <= 6) {
    return static_cast<spdlog::level::level_enum>(number);
  }
  return spdlog::level::trace;
}

// Back from the logging library: 0 to 5 keep their number, anything else is off.
constexpr level
from_library_level(spdlog::level::level_enum value) noexcept
{
  const auto number = static_cast<int>(value);
  if (number >= 0 && number <= 5) {
    return static_cast<level>(number);
  }
  return level::off;
}
} // namespace tarnwick::core::logger
