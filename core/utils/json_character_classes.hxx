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

// What a byte does between values (outside strings, numbers and literals), so that the lexer
// decides it with one lookup and one switch.
enum class role : std::uint8_t
{
  other = 0,   // starts no value: SPECIAL_EXPECTED
  whitespace,  // space, tab, line feed, carriage return
  value_start, // '-', a digit, 't', 'f' or 'n'
  quote,
  backslash,
  comma,
  colon,
  open_list,
  open_object,
  close_list,
  close_object,
  null_byte,
  control, // 0x01 to 0x1F but the white space
};

using role_table = std::array<role, 256>;

[[nodiscard]] constexpr role_table
make_roles()
{
  role_table table{};
  for (unsigned c = 1; c < 0x20; ++c) {
    table[c] = role::control;
  }
  table[0] = role::null_byte;
  for (const char c : std::string_view{ " \t\n\r" }) {
    table[static_cast<unsigned char>(c)] = role::whitespace;
  }
  for (const char c : std::string_view{ "-0123456789tfn" }) {
    table[static_cast<unsigned char>(c)] = role::value_start;
  }
  table['"'] = role::quote;
  table['\\'] = role::backslash;
  table[','] = role::comma;
  table[':'] = role::colon;
  table['['] = role::open_list;
  table['{'] = role::open_object;
  table[']'] = role::close_list;
  table['}'] = role::close_object;
  return table;
}

inline constexpr role_table roles = make_roles();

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
