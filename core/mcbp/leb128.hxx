#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick::core::mcbp {
// A 32-bit number takes at most five groups of seven bits.
using leb128_buffer = std::array<std::byte, 5>;

// Writes `value` as unsigned LEB128 and returns how many bytes it took.
[[nodiscard]] inline std::size_t
encode_leb128(std::uint32_t value, leb128_buffer& out) noexcept
{
  std::size_t size = 0;
  do {
    auto group = static_cast<std::uint8_t>(value & 0x7fU);
    value >>= 7U;
    if (value != 0) {
      group |= 0x80U;
    }
    out[size++] = static_cast<std::byte>(group);
  } while (value != 0);
  return size;
}
} // namespace tarnwick::core::mcbp
