#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace tarnwick::core::utils {
class duration_parse_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Reads a duration text, a sequence of decimal numbers (fractions allowed) each followed by a unit
// ("ns", "us" or "µs", "ms", "s", "m", "h"), such as "1h2m3.5s" or "250ms", into nanoseconds.
// Throws duration_parse_error for a negative, malformed or out-of-range text; its message quotes
// the text as errors show outside text (utils::shown_text), for it may be a caller's or a peer's.
[[nodiscard]] std::chrono::nanoseconds
parse_duration(const std::string& text);
} // namespace tarnwick::core::utils
