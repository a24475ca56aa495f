#include "core/utils/duration_parser.hxx"

#include "core/utils/shown_text.hxx"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace tarnwick::core::utils {
namespace {
__extension__ using uint128 = unsigned __int128;

constexpr std::int64_t max_int64 = std::numeric_limits<std::int64_t>::max();

// 10^38, the largest power of ten below 2^128. A fraction below 2^63 over this scale is below
// 10^-19 of a unit, which is under a nanosecond for every unit: digits past it cannot change
// the result.
constexpr uint128 max_fraction_scale = [] {
  uint128 scale = 1;
  for (int i = 0; i < 38; ++i) {
    scale *= 10;
  }
  return scale;
}();

constexpr std::array<std::pair<std::string_view, std::int64_t>, 8> units{ {
  { "ns", 1 },
  { "us", 1'000 },
  { "\xC2\xB5s", 1'000 }, // micro sign
  { "\xCE\xBCs", 1'000 }, // Greek small letter mu
  { "ms", 1'000'000 },
  { "s", 1'000'000'000 },
  { "m", 60'000'000'000 },
  { "h", 3'600'000'000'000 },
} };

constexpr bool
is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// One more decimal digit on `x`; false when the value would leave the signed 64-bit range.
constexpr bool
accumulate_digit(std::int64_t& x, char c)
{
  const std::int64_t digit = c - '0';
  if (x > max_int64 / 10 || x * 10 > max_int64 - digit) {
    return false;
  }
  x = x * 10 + digit;
  return true;
}

// fraction * unit / scale, truncated, without overflow in the product. fraction < scale, so the
// result is below `unit`.
std::int64_t
scaled_fraction(std::int64_t fraction, std::int64_t unit, uint128 scale)
{
  return static_cast<std::int64_t>(static_cast<uint128>(fraction) * static_cast<uint128>(unit) / scale);
}

// total + value, or false when the sum leaves the signed 64-bit range (both are non-negative).
bool
add_checked(std::int64_t& total, std::int64_t value)
{
  if (total > max_int64 - value) {
    return false;
  }
  total += value;
  return true;
}
} // namespace

std::chrono::nanoseconds
parse_duration(const std::string& text)
{
  std::string_view s{ text };
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    if (s.front() == '-') {
      throw duration_parse_error("negative durations are not supported: " + shown_text(text));
    }
    s.remove_prefix(1);
  }
  if (s == "0") {
    return std::chrono::nanoseconds{ 0 };
  }
  if (s.empty()) {
    throw duration_parse_error("invalid duration: " + shown_text(text));
  }

  std::int64_t total = 0;
  while (!s.empty()) {
    if (s.front() != '.' && !is_digit(s.front())) {
      throw duration_parse_error("invalid duration: " + shown_text(text));
    }

    std::int64_t x = 0;
    bool has_digits = false;
    while (!s.empty() && is_digit(s.front())) {
      if (!accumulate_digit(x, s.front())) {
        throw duration_parse_error("invalid duration (leading_int overflow): " + shown_text(text));
      }
      s.remove_prefix(1);
      has_digits = true;
    }

    std::int64_t fraction = 0;
    uint128 scale = 1;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      bool overflowed = false;
      while (!s.empty() && is_digit(s.front())) {
        // Digits count while the fraction fits in 64 bits, however many leading zeros come
        // first; past that they are below any unit's resolution: consumed, not counted.
        if (!overflowed && scale < max_fraction_scale && accumulate_digit(fraction, s.front())) {
          scale *= 10;
        } else {
          overflowed = true;
        }
        s.remove_prefix(1);
        has_digits = true;
      }
    }
    if (!has_digits) {
      throw duration_parse_error("invalid duration: " + shown_text(text));
    }

    std::size_t unit_length = 0;
    while (unit_length < s.size() && s[unit_length] != '.' && !is_digit(s[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) {
      throw duration_parse_error("missing unit in duration: " + shown_text(text));
    }
    const std::string_view unit_text = s.substr(0, unit_length);
    s.remove_prefix(unit_length);

    std::int64_t unit = 0;
    for (const auto& [name, size] : units) {
      if (name == unit_text) {
        unit = size;
        break;
      }
    }
    if (unit == 0) {
      throw duration_parse_error("unknown unit " + shown_text(unit_text) + " in duration " + shown_text(text));
    }

    if (x > max_int64 / unit || !add_checked(total, x * unit) ||
        !add_checked(total, scaled_fraction(fraction, unit, scale))) {
      throw duration_parse_error("invalid duration (overflow): " + shown_text(text));
    }
  }
  return std::chrono::nanoseconds{ total };
}
} // namespace tarnwick::core::utils
