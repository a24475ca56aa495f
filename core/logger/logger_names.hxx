#pragma once

namespace tarnwick::core::logger {
// Names under which the logging library's registry knows the core's two loggers. The main
// logger keeps the first one whatever kind it is (console, blackhole or file).
inline constexpr const char* main_logger_name = "tarnwick_cxx_client_file_logger";
inline constexpr const char* protocol_logger_name = "tarnwick_cxx_client_protocol_logger";
} // namespace tarnwick::core::logger
