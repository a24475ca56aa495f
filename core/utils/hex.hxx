#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core {
// Reads at most 16 hexadecimal digits (either case, no prefix, sign or white space; the empty
// text gives 0). Throws std::overflow_error for a longer text and std::invalid_argument for a
// character that is not a hexadecimal digit.
[[nodiscard]] std::uint64_t
from_hex(std::string_view text);

// "0x" and the value in lower-case hexadecimal, zero-padded to the width of the type.
[[nodiscard]] std::string
to_hex(std::uint8_t value);

[[nodiscard]] std::string
to_hex(std::uint16_t value);

[[nodiscard]] std::string
to_hex(std::uint32_t value);

[[nodiscard]] std::string
to_hex(std::uint64_t value);

// Each byte as "0x" and two lower-case hexadecimal digits, separated by single spaces.
[[nodiscard]] std::string
to_hex(std::string_view bytes);
} // namespace tarnwick::core
