#pragma once

// The core's logging entry points. Log sites use the TW_LOG_* macros below: they test the level
// (and whether a custom callback is installed) before the message is formatted, so a disabled
// statement costs a couple of atomic loads and no formatting. This header stays light on purpose:
// it is included by every part of the core.

#include "core/logger/configuration.hxx"
#include "core/logger/level.hxx"

#include <fmt/core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace spdlog {
class logger;
} // namespace spdlog

namespace tarnwick::core::logger {
// Where a log statement was written, as its site passed it.
struct log_location
{
  std::string file;
  std::string function;
  std::int32_t line;
};

// Receives every log statement, of every level, on the logging thread; it may be called from
// several threads at once.
using custom_log_callback = std::function<void(std::string_view message, level lvl, log_location location)>;

// Log statements. `write` goes to the main logger when the level passes it, `write_custom` to the
// custom callback whatever the level, `write_protocol` to the protocol logger at trace.
void
write(const char* file, int line, const char* function, level lvl, std::string_view message);
void
write_custom(const char* file, int line, const char* function, level lvl, std::string_view message);
void
write_protocol(const char* file, int line, const char* function, std::string_view message);

// True when a main logger is installed and `lvl` is at or above its level (a value outside the
// enumeration counts as trace).
bool
should_log(level lvl);
// True when a custom callback is installed.
bool
should_log_custom();
// True when a line at `lvl` goes anywhere: to the custom callback or to the main logger.
bool
should_log_anywhere(level lvl);
// True when a protocol logger exists.
bool
should_log_protocol();
// True when a main logger is installed.
bool
is_initialized();

// Format the message and hand it to `write` (when the level passes) or to `write_custom` (when a
// callback is installed). The message always goes through the formatter, so "{{" becomes "{".
template<typename... Args>
void
log(const char* file, int line, const char* function, level lvl, fmt::format_string<Args...> format, Args&&... args)
{
  if (should_log(lvl)) {
    write(file, line, function, lvl, fmt::format(format, std::forward<Args>(args)...));
  }
}

template<typename... Args>
void
log_custom(const char* file,
           int line,
           const char* function,
           level lvl,
           fmt::format_string<Args...> format,
           Args&&... args)
{
  if (should_log_custom()) {
    write_custom(file, line, function, lvl, fmt::format(format, std::forward<Args>(args)...));
  }
}

// Main logger: colour console on standard error at level info, or a logger that discards
// everything. Either replaces the previous main logger.
void
create_console_logger();
void
create_blackhole_logger();

// File logger (becomes the main logger) and protocol logger (raw traffic, always at trace).
// Both answer an error text on failure and then leave the previous logger in place. The protocol
// logger answers "File name is missing" for an empty `filename`.
std::optional<std::string>
create_file_logger(const configuration& config);
std::optional<std::string>
create_protocol_logger(const configuration& config);

// Makes `logger` the main logger (an empty pointer only drops the registry entry of its name).
void
install_main_logger(std::shared_ptr<spdlog::logger> logger);

// Sets every registered logger to `lvl`, except the protocol logger, which stays at trace; then
// flushes.
void
set_log_levels(level lvl);
void
flush();
// Flushes, removes the main and the protocol logger and shuts the logging library down.
void
shutdown();

void
set_custom_logger(custom_log_callback callback);
void
clear_custom_logger();

// Removes both logger names from the registry and the protocol logger; the main logger stays.
void
release_loggers();
void
register_library_logger(std::shared_ptr<spdlog::logger> logger);
void
drop_logger(const std::string& name);
// The main logger or null; no ownership passes.
spdlog::logger*
main_logger();
level
lowest_registered_level();
bool
all_loggers_at_level(level lvl);
// "trace", "debug", "info", "warning" or "warn", "error" or "err", "critical", "off"; anything
// else gives off.
level
level_from_name(std::string_view name);
} // namespace tarnwick::core::logger

// One log statement with an explicit source location; the remaining arguments are a fmt format
// string and its arguments, evaluated only when the statement is going anywhere.
#define TW_LOG_AT(file, line, function, lvl, ...)                                                                      \
  do {                                                                                                                 \
    const ::tarnwick::core::logger::level tw_log_level_ = (lvl);                                                       \
    const bool tw_log_custom_ = ::tarnwick::core::logger::should_log_custom();                                         \
    const bool tw_log_main_ = ::tarnwick::core::logger::should_log(tw_log_level_);                                     \
    if (tw_log_custom_ || tw_log_main_) {                                                                              \
      const std::string tw_log_message_ = ::fmt::format(__VA_ARGS__);                                                  \
      if (tw_log_custom_) {                                                                                            \
        ::tarnwick::core::logger::write_custom((file), (line), (function), tw_log_level_, tw_log_message_);            \
      }                                                                                                                \
      if (tw_log_main_) {                                                                                              \
        ::tarnwick::core::logger::write((file), (line), (function), tw_log_level_, tw_log_message_);                   \
      }                                                                                                                \
    }                                                                                                                  \
  } while (false)

#define TW_LOG(lvl, ...) TW_LOG_AT(__FILE__, __LINE__, __func__, (lvl), __VA_ARGS__)
#define TW_LOG_TRACE(...) TW_LOG(::tarnwick::core::logger::level::trace, __VA_ARGS__)
#define TW_LOG_DEBUG(...) TW_LOG(::tarnwick::core::logger::level::debug, __VA_ARGS__)
#define TW_LOG_INFO(...) TW_LOG(::tarnwick::core::logger::level::info, __VA_ARGS__)
#define TW_LOG_WARNING(...) TW_LOG(::tarnwick::core::logger::level::warn, __VA_ARGS__)
#define TW_LOG_ERROR(...) TW_LOG(::tarnwick::core::logger::level::err, __VA_ARGS__)
#define TW_LOG_CRITICAL(...) TW_LOG(::tarnwick::core::logger::level::critical, __VA_ARGS__)

// One raw traffic line for the protocol logger (formatted only when a protocol logger exists).
#define TW_LOG_PROTOCOL(...)                                                                                           \
  do {                                                                                                                 \
    if (::tarnwick::core::logger::should_log_protocol()) {                                                             \
      ::tarnwick::core::logger::write_protocol(__FILE__, __LINE__, __func__, ::fmt::format(__VA_ARGS__));              \
    }                                                                                                                  \
  } while (false)
