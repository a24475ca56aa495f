#pragma once

#include "core/protocol/empty_buffer.hxx"

#include <cstddef>
#include <vector>

namespace tarnwick::core::protocol {
// The body contract of a request body without framing extras and extras: a key and a value that
// the derived body fills through its own setters.
class request_body_base
{
public:
  [[nodiscard]] const std::vector<std::byte>& framing_extras() const noexcept { return empty_buffer(); }

  [[nodiscard]] const std::vector<std::byte>& extras() const noexcept { return empty_buffer(); }

  [[nodiscard]] const std::vector<std::byte>& key() const noexcept { return key_; }

  [[nodiscard]] const std::vector<std::byte>& value() const noexcept { return value_; }

  [[nodiscard]] std::size_t size() const noexcept { return key_.size() + value_.size(); }

protected:
  std::vector<std::byte> key_{};
  std::vector<std::byte> value_{};
};
} // namespace tarnwick::core::protocol
