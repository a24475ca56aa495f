/*
 * Reads integers and byte runs one after another from memory it does not own, which must outlive
 * the reader and the pointers read_bytes returns. Each read checks remaining() first and moves the
 * position only on success.
 */
#pragma once

#include "core/mcbp/big_endian.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick::core::mcbp {
// Bounds-checked big-endian reads over a byte view; a read past the end yields nothing and
// leaves the position unchanged.
class buffer_reader
{
public:
  buffer_reader(const std::byte* data, std::size_t size) noexcept
    : data_{ data }
    , size_{ size }
  {
  }

  [[nodiscard]] std::optional<std::uint8_t> read_u8() noexcept
  {
    if (remaining() < 1) {
      return {};
    }
    return load_u8(data_ + position_++);
  }

  [[nodiscard]] std::optional<std::uint16_t> read_u16() noexcept { return read<std::uint16_t, 2>(&load_u16); }

  [[nodiscard]] std::optional<std::uint32_t> read_u32() noexcept { return read<std::uint32_t, 4>(&load_u32); }

  [[nodiscard]] std::optional<std::uint64_t> read_u64() noexcept { return read<std::uint64_t, 8>(&load_u64); }

  // The next `count` bytes, or nothing when fewer remain.
  [[nodiscard]] const std::byte* read_bytes(std::size_t count) noexcept
  {
    // Comparing with what remains, rather than adding count to the position, cannot overflow for a
    // huge count. A count of 0 succeeds even at the end.
    if (remaining() < count) {
      return nullptr;
    }
    const std::byte* result = data_ + position_;
    position_ += count;
    return result;
  }

  [[nodiscard]] std::size_t position() const noexcept { return position_; }

  // Does not wrap, since no read moves position_ past size_.
  [[nodiscard]] std::size_t remaining() const noexcept { return size_ - position_; }

private:
  // N must be the number of bytes that `load` reads, as it is the only bound checked.
  template<typename T, std::size_t N>
  [[nodiscard]] std::optional<T> read(T (*load)(const std::byte*) noexcept) noexcept
  {
    if (remaining() < N) {
      return {};
    }
    const T value = load(data_ + position_);
    position_ += N;
    return value;
  }

  const std::byte* data_;
  std::size_t size_;
  std::size_t position_{ 0 };
};
} // namespace tarnwick::core::mcbp
