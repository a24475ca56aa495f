/*
 * Converts between bytes and base64 text by packing three bytes into a 24-bit number and reading
 * it as four 6-bit values, or the reverse. The encode overloads all end in the pointer version,
 * and both decoders share decode_into, which differs only in the container it fills. While
 * decoding, code2val maps each character and its exception passes straight through to the caller,
 * so a bad character yields no partial result.
 */
#include "core/crypto/base64.hxx"

#include <stdexcept>

namespace tarnwick::core::base64 {
namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t groups_per_line = 16;

template<typename Output>
void
decode_into(std::string_view text, Output& out)
{
  if (text.empty()) {
    return;
  }
  // Only a hint for the allocation: 200 characters reserve 153 bytes, and push_back still grows
  // the container when the estimate is low.
  out.reserve((text.size() / 100) * 75 + 3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // White space is skipped only at the start of a group; inside one it reaches code2val and
    // throws.
    switch (text[pos]) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
        ++pos;
        continue;
      default:
        break;
    }
    // Guards the reads up to pos + 3 below: "TWFuTQ" decodes one group, then has two characters
    // left and throws.
    if (text.size() - pos < 4) {
      throw std::invalid_argument("tarnwick::core::base64::decode invalid input");
    }
    using value_type = typename Output::value_type;
    // "TWFu" has the values 19, 22, 5 and 46, which combine to 0x4D616E, the bytes of "Man".
    std::uint32_t value =
      (std::uint32_t{ code2val(text[pos]) } << 18U) | (std::uint32_t{ code2val(text[pos + 1]) } << 12U);
    out.push_back(static_cast<value_type>((value >> 16U) & 0xffU));
    if (text[pos + 2] != '=') {
      value |= std::uint32_t{ code2val(text[pos + 2]) } << 6U;
      out.push_back(static_cast<value_type>((value >> 8U) & 0xffU));
      if (text[pos + 3] != '=') {
        value |= code2val(text[pos + 3]);
        out.push_back(static_cast<value_type>(value & 0xffU));
      }
    }
    pos += 4;
  }
}
} // namespace

std::string
encode(const std::byte* data, std::size_t size, bool line_breaks)
{
  // Rounds up, since a partial group still takes four characters: 4 bytes make 2 groups, so 8
  // characters.
  const std::size_t groups = (size + 2) / 3;
  std::string out;
  out.reserve(groups * 4 + (line_breaks ? groups / groups_per_line : 0));

  const auto byte_at = [data](std::size_t i) { return std::to_integer<std::uint32_t>(data[i]); };
  std::size_t i = 0;
  std::size_t full_groups = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t value = (byte_at(i) << 16U) | (byte_at(i + 1) << 8U) | byte_at(i + 2);
    out.push_back(alphabet[(value >> 18U) & 0x3fU]);
    out.push_back(alphabet[(value >> 12U) & 0x3fU]);
    out.push_back(alphabet[(value >> 6U) & 0x3fU]);
    out.push_back(alphabet[value & 0x3fU]);
    // Sixteen groups make 64 characters, so 48 input bytes fill exactly one line.
    if (line_breaks && ++full_groups % groups_per_line == 0) {
      out.push_back('\n');
    }
  }
  // One or two bytes are left over; the missing ones count as zero bits. A lone "M" becomes
  // "TQ==".
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t value = byte_at(i) << 16U;
    if (rest == 2) {
      value |= byte_at(i + 1) << 8U;
    }
    out.push_back(alphabet[(value >> 18U) & 0x3fU]);
    out.push_back(alphabet[(value >> 12U) & 0x3fU]);
    out.push_back(rest == 2 ? alphabet[(value >> 6U) & 0x3fU] : '=');
    out.push_back('=');
  }
  // A text that ends on a full line already has its line feed and must not get a second.
  if (line_breaks && !out.empty() && out.back() != '\n') {
    out.push_back('\n');
  }
  return out;
}

std::string
encode(const std::vector<std::byte>& data, bool line_breaks)
{
  return encode(data.data(), data.size(), line_breaks);
}

std::string
encode(std::string_view data, bool line_breaks)
{
  return encode(reinterpret_cast<const std::byte*>(data.data()), data.size(), line_breaks);
}

std::vector<std::byte>
decode(std::string_view text)
{
  std::vector<std::byte> out;
  decode_into(text, out);
  return out;
}

std::string
decode_to_string(std::string_view text)
{
  std::string out;
  decode_into(text, out);
  return out;
}

std::uint8_t
code2val(char c)
{
  if (c >= 'A' && c <= 'Z') {
    return static_cast<std::uint8_t>(c - 'A');
  }
  if (c >= 'a' && c <= 'z') {
    return static_cast<std::uint8_t>(c - 'a' + 26);
  }
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0' + 52);
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  throw std::invalid_argument("tarnwick::core::base64::code2val Invalid input character");
}
} // namespace tarnwick::core::base64
