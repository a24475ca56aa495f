#pragma once

#include <cstddef>
#include <vector>

namespace tarnwick::core::protocol {
// A read-only run of bytes owned by someone else: a part of a request body or of a received frame.
class byte_view
{
public:
  constexpr byte_view() noexcept = default;

  constexpr byte_view(const std::byte* data, std::size_t size) noexcept
    : data_{ data }
    , size_{ size }
  {
  }

  // NOLINTNEXTLINE(google-explicit-constructor): a body hands out its buffers as they are
  byte_view(const std::vector<std::byte>& bytes) noexcept
    : data_{ bytes.data() }
    , size_{ bytes.size() }
  {
  }

  [[nodiscard]] constexpr const std::byte* data() const noexcept { return data_; }
  [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
  [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] constexpr const std::byte* begin() const noexcept { return data_; }
  [[nodiscard]] constexpr const std::byte* end() const noexcept { return data_ + size_; }

private:
  const std::byte* data_{ nullptr };
  std::size_t size_{ 0 };
};
} // namespace tarnwick::core::protocol
