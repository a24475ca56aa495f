#pragma once

#include "core/logger/configuration.hxx"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace spdlog {
class logger;
} // namespace spdlog

namespace tarnwick::core::logger {
// Environment variable that, when set to a non-empty value, makes every log file rotate only
// after 1 GiB, whatever the configuration says.
inline constexpr const char* maximize_cycle_size_variable = "TARNWICK_CXX_CLIENT_MAXIMIZE_LOGGER_CYCLE_SIZE";
inline constexpr std::uint64_t maximized_cycle_size = 1073741824;

// Builds and registers a file/console logger named `name` from `config`. Exactly one of the two
// results is set: the error text ("Log initialization failed: ...") or the logger.
std::pair<std::optional<std::string>, std::shared_ptr<spdlog::logger>>
build_logger(const std::string& name, const configuration& config);
} // namespace tarnwick::core::logger
