#pragma once

#include "core/logger/level.hxx"

#include <cstdint>
#include <memory>
#include <string>

namespace spdlog::sinks {
class sink;
} // namespace spdlog::sinks

namespace tarnwick::core::logger {
// How the file logger and the protocol logger are built.
struct configuration
{
  // Base name of the log files, with or without a directory; empty: no log files.
  std::string filename{};
  // Capacity, in records, of the asynchronous writer's queue.
  std::uint64_t buffer_size{ 8192 };
  // Bytes after which the log file moves on to the next number.
  std::uint64_t cycle_size{ 100ULL * 1024 * 1024 };
  // true: write on the calling thread; false: hand records to one writer thread.
  bool synchronous{ false };
  // Also write to standard error, in colour.
  bool console{ true };
  level log_level{ level::info };
  level console_log_level{ level::trace };
  // An extra sink that receives every record the logger passes.
  std::shared_ptr<spdlog::sinks::sink> sink{};
};
} // namespace tarnwick::core::logger
