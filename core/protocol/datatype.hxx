#pragma once

#include <cstdint>

namespace tarnwick::core::protocol {
// Bits of header byte 5. Other bits are carried through unchanged.
enum class datatype : std::uint8_t
{
  raw = 0x00,
  json = 0x01,
  snappy = 0x02,
};

[[nodiscard]] constexpr bool
has_json_datatype(std::uint8_t value) noexcept
{
  return (value & static_cast<std::uint8_t>(datatype::json)) != 0;
}

[[nodiscard]] constexpr bool
has_snappy_datatype(std::uint8_t value) noexcept
{
  return (value & static_cast<std::uint8_t>(datatype::snappy)) != 0;
}
} // namespace tarnwick::core::protocol
