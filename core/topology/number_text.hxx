#pragma once

// Integer texts as the server writes them (ports, hexadecimal identifiers, status codes), read the
// way the C library's strtoul/strtoull/strtol read them: leading white space and a sign allowed,
// a "0x" prefix in base 16, trailing characters ignored. The ranges are fixed widths (unsigned
// long counts as 32 bits), so a text reads alike on every platform.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::core::topology::detail {
// Nothing when the text holds no number or the number does not fit 32 bits.
std::optional<std::uint32_t>
read_ul(std::string_view text, int base) noexcept;

// std::invalid_argument "invalid stoul argument" / std::out_of_range "stoul argument out of range".
std::uint32_t
stoul(std::string_view text, int base);

// std::invalid_argument "invalid stoull argument" / std::out_of_range "stoull argument out of range".
std::uint64_t
stoull(std::string_view text, int base);

// Base 10, signed 32 bits: std::invalid_argument "invalid stol argument" / std::out_of_range
// "stol argument out of range".
std::int32_t
stol(std::string_view text);
} // namespace tarnwick::core::topology::detail
