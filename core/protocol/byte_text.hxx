#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// Replaces `out` with the bytes of `text` (room reserved first).
inline void
assign_text(std::vector<std::byte>& out, std::string_view text)
{
  out.clear();
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(static_cast<std::byte>(c));
  }
}

[[nodiscard]] inline std::string
text_from_bytes(const std::byte* data, std::size_t size)
{
  return { reinterpret_cast<const char*>(data), size };
}

[[nodiscard]] inline std::string_view
view_of_bytes(const std::byte* data, std::size_t size) noexcept
{
  return { reinterpret_cast<const char*>(data), size };
}
} // namespace tarnwick::core::protocol
