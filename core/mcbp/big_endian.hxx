/*
 * Converts unsigned integers to and from big-endian bytes, most significant byte first, whatever
 * the byte order of the host. The 64-bit forms are built from two 32-bit halves, high half first.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::core::mcbp {
// Unchecked big-endian loads and stores; callers have checked the bounds.
[[nodiscard]] constexpr std::uint8_t
load_u8(const std::byte* p) noexcept
{
  return static_cast<std::uint8_t>(p[0]);
}

[[nodiscard]] constexpr std::uint16_t
load_u16(const std::byte* p) noexcept
{
  // The bytes 0x12 0x34 give 0x1234.
  return static_cast<std::uint16_t>((static_cast<std::uint16_t>(p[0]) << 8U) | static_cast<std::uint16_t>(p[1]));
}

[[nodiscard]] constexpr std::uint32_t
load_u32(const std::byte* p) noexcept
{
  // Each byte is widened to 32 bits before its shift; as a promoted int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24U) | (static_cast<std::uint32_t>(p[1]) << 16U) |
         (static_cast<std::uint32_t>(p[2]) << 8U) | static_cast<std::uint32_t>(p[3]);
}

[[nodiscard]] constexpr std::uint64_t
load_u64(const std::byte* p) noexcept
{
  return (static_cast<std::uint64_t>(load_u32(p)) << 32U) | static_cast<std::uint64_t>(load_u32(p + 4));
}

constexpr void
store_u16(std::byte* p, std::uint16_t v) noexcept
{
  p[0] = static_cast<std::byte>(v >> 8U);
  // The cast keeps the low eight bits: 0x1234 is stored as 0x12, then 0x34.
  p[1] = static_cast<std::byte>(v);
}

constexpr void
store_u32(std::byte* p, std::uint32_t v) noexcept
{
  p[0] = static_cast<std::byte>(v >> 24U);
  p[1] = static_cast<std::byte>(v >> 16U);
  p[2] = static_cast<std::byte>(v >> 8U);
  p[3] = static_cast<std::byte>(v);
}

constexpr void
store_u64(std::byte* p, std::uint64_t v) noexcept
{
  store_u32(p, static_cast<std::uint32_t>(v >> 32U));
  store_u32(p + 4, static_cast<std::uint32_t>(v));
}
} // namespace tarnwick::core::mcbp
