/*
 * Converts between integers or raw bytes and hexadecimal text, keeping no state between calls. The
 * integer overloads of to_hex choose only a digit count for to_hex_padded, which fills a
 * fixed-width text from its right end, while from_hex takes digits in from the left.
 */
#include "core/utils/hex.hxx"

#include <stdexcept>

namespace tarnwick::core {
namespace {
constexpr char lower_digits[] = "0123456789abcdef";

std::uint64_t
from_hex_digit(char c)
{
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint64_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint64_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<std::uint64_t>(c - 'A' + 10);
  }
  throw std::invalid_argument("tarnwick::core::from_hex_digit: character was not in hexadecimal range");
}

std::string
to_hex_padded(std::uint64_t value, std::size_t digits)
{
  std::string text(2 + digits, '0');
  text[1] = 'x';
  for (std::size_t i = 0; i < digits; ++i) {
    text[text.size() - 1 - i] = lower_digits[value & 0x0FU];
    value >>= 4U;
  }
  return text;
}
} // namespace

std::uint64_t
from_hex(std::string_view text)
{
  // Sixteen digits fill all 64 bits, so this bound keeps the shift below from pushing digits out;
  // leading zeros count too.
  if (text.size() > 16) {
    throw std::overflow_error("tarnwick::core::from_hex: input string too long: " + std::to_string(text.size()));
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    value = (value << 4U) | from_hex_digit(c);
  }
  return value;
}

std::string
to_hex(std::uint8_t value)
{
  return to_hex_padded(value, 2);
}

std::string
to_hex(std::uint16_t value)
{
  return to_hex_padded(value, 4);
}

std::string
to_hex(std::uint32_t value)
{
  return to_hex_padded(value, 8);
}

std::string
to_hex(std::uint64_t value)
{
  return to_hex_padded(value, 16);
}

std::string
to_hex(std::string_view bytes)
{
  std::string text;
  if (bytes.empty()) {
    return text;
  }
  // Four characters per byte and one per gap: 2 bytes need 9. Empty input has returned, since 0 *
  // 5 - 1 would wrap.
  text.reserve(bytes.size() * 5 - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      text.push_back(' ');
    }
    // A negative char would index outside the digit table.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text.push_back('0');
    text.push_back('x');
    text.push_back(lower_digits[byte >> 4U]);
    text.push_back(lower_digits[byte & 0x0FU]);
  }
  return text;
}
} // namespace tarnwick::core
