#pragma once

#include "core/protocol/request_body.hxx"

#include <cstddef>
#include <vector>

namespace tarnwick::core::protocol {
// A request body without framing extras and extras: a key and a value that the derived body
// fills through its own setters.
class request_body_base
{
public:
  [[nodiscard]] request_body_parts prepare() const noexcept { return { {}, {}, key_, value_ }; }

protected:
  std::vector<std::byte> key_{};
  std::vector<std::byte> value_{};
};
} // namespace tarnwick::core::protocol
