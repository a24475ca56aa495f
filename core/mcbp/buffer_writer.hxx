#pragma once

#include "core/mcbp/big_endian.hxx"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnwick::core::mcbp {
// Copies up to this size are made inline.
constexpr std::size_t small_copy_size = 128;

// Copies more than 16 bytes: up to small_copy_size in 16-byte pieces, the last one overlapping.
//
// Inlined where the source is a string's data, g++ 12 reports these copies as reading past the
// string's own short buffer (some builds as -Wstringop-overread, the thread-sanitizer build as
// -Warray-bounds), though a string that lives in that buffer is never longer than 15 bytes and
// so never reaches here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
inline void
copy_long(const std::byte* data, std::size_t size, std::byte* out) noexcept
{
  if (size > small_copy_size) {
    std::memcpy(out, data, size);
    return;
  }
  struct piece
  {
    std::byte bytes[16];
  };
  piece p;
  for (std::size_t at = 0; at + 16 < size; at += 16) {
    std::memcpy(&p, data + at, 16);
    std::memcpy(out + at, &p, 16);
  }
  std::memcpy(&p, data + size - 16, 16);
  std::memcpy(out + size - 16, &p, 16);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Copies `size` bytes to `out`, which has room for them and does not overlap them, and returns
// the end of the copy. Most fields of a frame are a few bytes long, and small values not much
// longer: those are copied with a few (overlapping) loads and stores instead of a call to memcpy.
inline std::byte*
copy_bytes(const std::byte* data, std::size_t size, std::byte* out) noexcept
{
  if (size >= 8 && size <= 16) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, data, 8);
    std::memcpy(&tail, data + size - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, data, 4);
    std::memcpy(&tail, data + size - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + size - 4, &tail, 4);
  } else if (size > 0 && size < 4) {
    out[0] = data[0];
    out[size / 2] = data[size / 2];
    out[size - 1] = data[size - 1];
  } else if (size > 16) {
    copy_long(data, size, out);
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

// Writes into memory that was sized for everything beforehand.
class buffer_writer
{
public:
  explicit buffer_writer(std::byte* out) noexcept
    : start_{ out }
    , cursor_{ out }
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
