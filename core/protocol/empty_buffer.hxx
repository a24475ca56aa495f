#pragma once

#include <cstddef>
#include <vector>

namespace tarnwick::core::protocol {
// The shared empty byte sequence that bodies without framing extras, extras, key or value return.
[[nodiscard]] inline const std::vector<std::byte>&
empty_buffer() noexcept
{
  static const std::vector<std::byte> empty{};
  return empty;
}
} // namespace tarnwick::core::protocol
