#pragma once

#include <cstdint>

namespace tarnwick::core::logger {
// Severity of a log statement; the numbers are the logging library's own.
enum class level : std::uint32_t
{
  trace = 0,
  debug = 1,
  info = 2,
  warn = 3,
  err = 4,
  critical = 5,
  off = 6,
};
} // namespace tarnwick::core::logger
