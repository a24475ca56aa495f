#pragma once

namespace tarnwick::core::logger {
// Line form of every log output of the core (console, files, protocol log); always local time.
inline constexpr const char* log_pattern = "[%Y-%m-%d %T.%e] %4oms [%^%4!l%$] [%P,%t] %v";
} // namespace tarnwick::core::logger
