#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::uuid {
// Sixteen bytes, byte 0 first.
using uuid_t = std::array<std::uint8_t, 16>;

// A random identifier (version 4, RFC 4122 variant) from this thread's own fast generator.
[[nodiscard]] uuid_t
random();

// 36 characters: lower-case hexadecimal groups of 8, 4, 4, 4 and 12 digits joined by '-'.
[[nodiscard]] std::string
to_string(const uuid_t& value);

// Appends the form to_string gives to `text`.
void
append_to(std::string& text, const uuid_t& value);

// Reads the form that to_string writes (hexadecimal digits of either case);
// throws std::invalid_argument otherwise.
[[nodiscard]] uuid_t
from_string(std::string_view text);
} // namespace tarnwick::core::uuid
