#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::protocol {
// The value of a received body: what follows the framing extras, the extras and the key.
struct body_value
{
  const std::byte* data;
  std::size_t size;
};

[[nodiscard]] inline body_value
value_of(const io::frame_body& body,
         std::uint8_t framing_extras_size,
         std::uint16_t key_size,
         std::uint8_t extras_size) noexcept
{
  const std::size_t offset = std::size_t{ framing_extras_size } + extras_size + key_size;
  if (offset >= body.size()) {
    return { body.data() + body.size(), 0 };
  }
  return { body.data() + offset, body.size() - offset };
}
} // namespace tarnwick::core::protocol
