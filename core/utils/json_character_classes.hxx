#pragma once

// The byte classes of the streaming JSON lexer and its escape decoder: one table lookup per byte.

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwick::core::utils::json::character_classes {
using byte_table = std::array<std::uint8_t, 256>;

[[nodiscard]] constexpr byte_table
table_of(std::string_view members)
{
  byte_table table{};
  for (const char c : members) {
    table[static_cast<unsigned char>(c)] = 1;
  }
  return table;
}

// Space, tab, line feed, carriage return.
inline constexpr byte_table whitespace = table_of(" \t\n\r");

// The bytes that end a number or literal.
inline constexpr byte_table special_ending = table_of(" \t\n\r\"\\,:[]{}");

// The bytes that end the fast scan inside a string: the quote, the backslash and 0x00 to 0x13.
// 0x14 to 0x1F pass as content, like any other byte.
[[nodiscard]] constexpr byte_table
make_string_stoppers()
{
  byte_table table = table_of("\"\\");
  for (unsigned c = 0; c <= 0x13; ++c) {
    table[c] = 1;
  }
  return table;
}

inline constexpr byte_table string_stopper = make_string_stoppers();

// The bytes allowed after a backslash in a string.
inline constexpr byte_table allowed_escape = table_of("\"/\\bfnrtu");

// The byte an escape stands for; the allowed escapes not listed stand for themselves.
[[nodiscard]] constexpr char
escape_equivalent(char escape) noexcept
{
  switch (escape) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return escape;
  }
}

[[nodiscard]] constexpr bool
is_digit(unsigned char c) noexcept
{
  return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit of either case, or -1.
[[nodiscard]] constexpr int
hex_value(unsigned char c) noexcept
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}
} // namespace tarnwick::core::utils::json::character_classes
