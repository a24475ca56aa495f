#pragma once

#include "core/mcbp/big_endian.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnwick::core::mcbp {
// Copies `size` bytes to `out`, which has room for them, and returns the end of the copy.
inline std::byte*
copy_bytes(const std::byte* data, std::size_t size, std::byte* out) noexcept
{
  if (size != 0) {
    std::memcpy(out, data, size);
  }
  return out + size;
}

inline std::byte*
copy_bytes(const std::vector<std::byte>& bytes, std::byte* out) noexcept
{
  return copy_bytes(bytes.data(), bytes.size(), out);
}

// Makes room for `size` more bytes at the end of `buffer`: a fresh buffer gets exactly what the
// frame needs, a buffer that frames are appended to grows geometrically.
inline void
reserve_frame(std::vector<std::byte>& buffer, std::size_t size)
{
  if (buffer.capacity() - buffer.size() < size) {
    buffer.reserve(std::max(buffer.size() + size, 2 * buffer.capacity()));
  }
}

// Writes into a buffer that was sized for everything beforehand.
class buffer_writer
{
public:
  buffer_writer(std::vector<std::byte>& buffer, std::size_t position = 0) noexcept
    : start_{ buffer.data() }
    , cursor_{ buffer.data() + position }
  {
  }

  void write_u8(std::uint8_t value) noexcept { *cursor_++ = static_cast<std::byte>(value); }

  // A framing-extras entry header of the one-byte form: id in the high nibble, length in the low.
  void write_frame_header(std::uint8_t id, std::uint8_t length) noexcept
  {
    write_u8(static_cast<std::uint8_t>(((id & 0x0fU) << 4U) | (length & 0x0fU)));
  }

  void write_u16(std::uint16_t value) noexcept
  {
    store_u16(cursor_, value);
    cursor_ += 2;
  }

  void write_u32(std::uint32_t value) noexcept
  {
    store_u32(cursor_, value);
    cursor_ += 4;
  }

  void write_u64(std::uint64_t value) noexcept
  {
    store_u64(cursor_, value);
    cursor_ += 8;
  }

  void write_bytes(const std::byte* data, std::size_t size) noexcept { cursor_ = copy_bytes(data, size, cursor_); }

  void write_bytes(const std::vector<std::byte>& bytes) noexcept { write_bytes(bytes.data(), bytes.size()); }

  [[nodiscard]] std::size_t position() const noexcept { return static_cast<std::size_t>(cursor_ - start_); }

private:
  std::byte* start_;
  std::byte* cursor_;
};
} // namespace tarnwick::core::mcbp
