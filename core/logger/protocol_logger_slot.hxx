#pragma once

#include <memory>

namespace spdlog {
class logger;
} // namespace spdlog

namespace tarnwick::core::logger {
// Replaces the protocol logger that `write_protocol` uses (empty: no protocol logger) and returns
// the previous one. Readers on other threads see the new one at their next statement.
std::shared_ptr<spdlog::logger>
store_protocol_logger(std::shared_ptr<spdlog::logger> logger);
} // namespace tarnwick::core::logger
