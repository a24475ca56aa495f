/*
 * Reads integers from text in two stages. scan does all the parsing and records what it saw
 * without throwing; read_ul, stoul, stoull and stol then each apply their own range to that
 * result. The split lets the throwing functions tell a text without digits from a number that is
 * too large.
 */
#include "core/topology/number_text.hxx"

#include <limits>
#include <stdexcept>

namespace tarnwick::core::topology::detail {
namespace {
struct scanned_number
{
  bool found{ false };
  bool negative{ false };
  bool overflow{ false }; // the magnitude does not fit 64 bits
  std::uint64_t magnitude{ 0 };
};

constexpr bool
is_space(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr int
digit_value(char c) noexcept
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  // Larger than any base up to 36, so a character that is no digit ends the scan.
  return 99;
}

scanned_number
scan(std::string_view text, int base) noexcept
{
  scanned_number result{};
  std::size_t pos = 0;
  while (pos < text.size() && is_space(text[pos])) {
    ++pos;
  }
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    result.negative = text[pos] == '-';
    ++pos;
  }
  // The prefix is skipped only when a hex digit follows: "0x1f" gives 31, while "0xg" is read as 0
  // and ends at the x.
  if (base == 16 && pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
      digit_value(text[pos + 2]) < 16) {
    pos += 2;
  }
  const auto limit = std::numeric_limits<std::uint64_t>::max();
  const auto b = static_cast<std::uint64_t>(base);
  for (; pos < text.size(); ++pos) {
    const int d = digit_value(text[pos]);
    if (d >= base) {
      break;
    }
    // One digit is enough, even if the number overflows later, so an oversized text counts as out
    // of range and not as invalid.
    result.found = true;
    if (result.overflow) {
      continue;
    }
    // Tested before multiplying, so the product never wraps. In base 10 a magnitude of
    // 1844674407370955161 can still take the digit 5, but 6 would pass 64 bits.
    if (result.magnitude > (limit - static_cast<std::uint64_t>(d)) / b) {
      result.overflow = true;
      continue;
    }
    result.magnitude = result.magnitude * b + static_cast<std::uint64_t>(d);
  }
  return result;
}

// strtoul's rule: a negated magnitude wraps within the type's width when the magnitude fits.
template<typename Unsigned>
std::optional<Unsigned>
to_unsigned(const scanned_number& n) noexcept
{
  if (!n.found || n.overflow || n.magnitude > std::numeric_limits<Unsigned>::max()) {
    return std::nullopt;
  }
  auto value = static_cast<Unsigned>(n.magnitude);
  if (n.negative) {
    // "-1" read as 32 bits gives 4294967295.
    value = static_cast<Unsigned>(Unsigned{ 0 } - value);
  }
  return value;
}
} // namespace

std::optional<std::uint32_t>
read_ul(std::string_view text, int base) noexcept
{
  return to_unsigned<std::uint32_t>(scan(text, base));
}

std::uint32_t
stoul(std::string_view text, int base)
{
  const auto n = scan(text, base);
  if (!n.found) {
    throw std::invalid_argument("invalid stoul argument");
  }
  if (auto value = to_unsigned<std::uint32_t>(n); value) {
    return *value;
  }
  throw std::out_of_range("stoul argument out of range");
}

std::uint64_t
stoull(std::string_view text, int base)
{
  const auto n = scan(text, base);
  if (!n.found) {
    throw std::invalid_argument("invalid stoull argument");
  }
  if (auto value = to_unsigned<std::uint64_t>(n); value) {
    return *value;
  }
  throw std::out_of_range("stoull argument out of range");
}

std::int32_t
stol(std::string_view text)
{
  const auto n = scan(text, 10);
  if (!n.found) {
    throw std::invalid_argument("invalid stol argument");
  }
  // The negative side reaches one further: 2147483648 against 2147483647.
  const auto max_magnitude = n.negative ? std::uint64_t{ 1 } << 31U : (std::uint64_t{ 1 } << 31U) - 1;
  if (n.overflow || n.magnitude > max_magnitude) {
    throw std::out_of_range("stol argument out of range");
  }
  // Negated in 64 bits, because 2147483648 has no positive 32-bit form.
  return n.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(n.magnitude))
                    : static_cast<std::int32_t>(n.magnitude);
}
} // namespace tarnwick::core::topology::detail
