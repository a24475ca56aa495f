#pragma once

#include "core/mcbp/big_endian.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::core::mcbp {
// Writes into a buffer that was sized for everything beforehand.
class buffer_writer
{
public:
  buffer_writer(std::vector<std::byte>& buffer, std::size_t position = 0) noexcept
    : buffer_{ buffer }
    , position_{ position }
  {
  }

  void write_u8(std::uint8_t value) noexcept { buffer_[position_++] = static_cast<std::byte>(value); }

  // A framing-extras entry header of the one-byte form: id in the high nibble, length in the low.
  void write_frame_header(std::uint8_t id, std::uint8_t length) noexcept
  {
    write_u8(static_cast<std::uint8_t>(((id & 0x0fU) << 4U) | (length & 0x0fU)));
  }

  void write_u16(std::uint16_t value) noexcept
  {
    store_u16(buffer_.data() + position_, value);
    position_ += 2;
  }

  void write_u32(std::uint32_t value) noexcept
  {
    store_u32(buffer_.data() + position_, value);
    position_ += 4;
  }

  void write_u64(std::uint64_t value) noexcept
  {
    store_u64(buffer_.data() + position_, value);
    position_ += 8;
  }

  void write_bytes(const std::vector<std::byte>& bytes) noexcept
  {
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += bytes.size();
  }

  [[nodiscard]] std::size_t position() const noexcept { return position_; }

private:
  std::vector<std::byte>& buffer_;
  std::size_t position_;
};
} // namespace tarnwick::core::mcbp
