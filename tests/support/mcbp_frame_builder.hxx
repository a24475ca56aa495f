/*
 * Tests describe a frame as a raw_frame, and encode() lays it out as a 24-byte header followed by
 * framing extras, extras, key and value. The hex and text helpers make the byte strings for those
 * fields and print results for comparison. Lengths come from the fields unless a test overrides
 * them.
 */
#pragma once

// Builds key-value frames byte by byte for tests, independently of the core's encoders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {
using bytes = std::vector<std::byte>;

// "80 fe 00 02" (spaces optional) to bytes.
inline bytes
from_hex(std::string_view hex)
{
  bytes out;
  int high = -1;
  for (const char c : hex) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c == ' ' || c == '\n') {
      continue;
    } else {
      throw std::invalid_argument("bad hex digit");
    }
    // The first digit of a pair waits in high; for "80" it holds 8, and the 0 then gives 8 * 16 +
    // 0 = 128. Blanks are skipped even between the two.
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::byte>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) {
    throw std::invalid_argument("odd number of hex digits");
  }
  return out;
}

inline bytes
from_text(std::string_view text)
{
  bytes out;
  for (const char c : text) {
    out.push_back(static_cast<std::byte>(c));
  }
  return out;
}

// Writes lowercase pairs with single spaces, which from_hex reads back to the same bytes.
inline std::string
to_hex(const bytes& data)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out.push_back(' ');
    }
    const auto b = static_cast<std::uint8_t>(data[i]);
    out.push_back(digits[b >> 4U]);
    out.push_back(digits[b & 0x0fU]);
  }
  return out;
}

inline bytes
concat(std::initializer_list<bytes> parts)
{
  bytes out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// One frame as it travels on the wire. Magics 0x08 and 0x18 get the framing-extras layout.
struct raw_frame
{
  std::uint8_t magic{ 0x81 };
  std::uint8_t opcode{ 0x00 };
  std::uint8_t datatype{ 0 };
  // status for responses, vbucket for requests
  std::uint16_t specific{ 0 };
  std::uint32_t opaque{ 0 };
  std::uint64_t cas{ 0 };
  bytes framing_extras{};
  bytes extras{};
  bytes key{};
  bytes value{};
  // lies the header may tell
  std::optional<std::uint32_t> body_length{};
  // Changes only the announced number: with a three-byte key and 10 here, the header says 10 while
  // three key bytes follow.
  std::optional<std::uint16_t> key_length{};

  [[nodiscard]] bytes encode() const
  {
    const bool alt = magic == 0x08 || magic == 0x18;
    const auto total = static_cast<std::uint32_t>(framing_extras.size() + extras.size() + key.size() + value.size());
    const std::uint32_t announced = body_length.value_or(total);
    const std::uint16_t announced_key = key_length.value_or(static_cast<std::uint16_t>(key.size()));
    bytes out(24, std::byte{ 0 });
    out[0] = std::byte{ magic };
    out[1] = std::byte{ opcode };
    if (alt) {
      // In this layout the framing extras' size takes byte 2, leaving one byte for the key length,
      // so at most 255 can be announced.
      out[2] = static_cast<std::byte>(framing_extras.size());
      out[3] = static_cast<std::byte>(announced_key);
    } else {
      out[2] = static_cast<std::byte>(announced_key >> 8U);
      out[3] = static_cast<std::byte>(announced_key & 0xffU);
    }
    out[4] = static_cast<std::byte>(extras.size());
    out[5] = std::byte{ datatype };
    out[6] = static_cast<std::byte>(specific >> 8U);
    out[7] = static_cast<std::byte>(specific & 0xffU);
    for (int i = 0; i < 4; ++i) {
      // Big-endian: the shifts run 24, 16, 8, 0 and the cast keeps the low eight bits, so 258
      // becomes 00 00 01 02.
      out[8 + i] = static_cast<std::byte>(announced >> (24 - 8 * i));
      out[12 + i] = static_cast<std::byte>(opaque >> (24 - 8 * i));
    }
    for (int i = 0; i < 8; ++i) {
      out[16 + i] = static_cast<std::byte>(cas >> (56 - 8 * i));
    }
    return concat({ out, framing_extras, extras, key, value });
  }
};
} // namespace tarnwick::test
