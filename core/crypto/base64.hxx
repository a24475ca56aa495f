#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Base64 of RFC 4648 section 4: alphabet A-Z, a-z, 0-9, '+', '/', padded with '='.
namespace tarnwick::core::base64 {
// With `line_breaks` a line feed follows every 64 characters and ends a non-empty text; without
// it the text holds only the alphabet and padding. Cannot fail.
[[nodiscard]] std::string
encode(const std::byte* data, std::size_t size, bool line_breaks = false);

[[nodiscard]] std::string
encode(const std::vector<std::byte>& data, bool line_breaks = false);

// Encodes the bytes of the text.
[[nodiscard]] std::string
encode(std::string_view data, bool line_breaks = false);

// Reads groups of four characters; white space is skipped between groups, and a group may end
// in padding anywhere in the text. Throws std::invalid_argument on an incomplete group
// ("tarnwick::core::base64::decode invalid input") or a character outside the alphabet.
[[nodiscard]] std::vector<std::byte>
decode(std::string_view text);

// decode with the bytes returned as a text.
[[nodiscard]] std::string
decode_to_string(std::string_view text);

// The 6-bit value of an alphabet character; anything else ('=' and white space included) throws
// std::invalid_argument "tarnwick::core::base64::code2val Invalid input character".
[[nodiscard]] std::uint8_t
code2val(char c);
} // namespace tarnwick::core::base64
