#pragma once

// Test vectors are written as plain hexadecimal; these turn them into bytes and back, and
// recognise the status texts of failed library calls.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::test {
inline std::string
bytes_from_hex(std::string_view hex)
{
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    throw std::invalid_argument("bad hex digit in test vector");
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

inline std::string
hex_from_bytes(std::string_view bytes)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4U]);
    out.push_back(digits[b & 0x0fU]);
  }
  return out;
}
// True for `prefix` followed by a minus sign and decimal digits only (a platform status).
inline bool
is_status_text(const std::string& text, const std::string& prefix)
{
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + 2 || text[prefix.size()] != '-') {
    return false;
  }
  return text.find_first_not_of("0123456789", prefix.size() + 1) == std::string::npos;
}
} // namespace tarnwick::test
