#pragma once

#include "core/utils/uuid.hxx"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::core::operations {
// A command's identity for log lines and error contexts: kept raw, since most commands finish
// without anyone reading it, and written as "<opcode in two hex digits>/<uuid>" on demand.
struct operation_id
{
  std::uint8_t opcode{};
  uuid::uuid_t value{ uuid::random() };

  [[nodiscard]] std::string to_string() const
  {
    static constexpr char digits[] = "0123456789abcdef";
    // two digits, '/', 36 characters of uuid
    constexpr std::size_t text_length{ 39 };
    std::string text{};
    text.reserve(text_length);
    text.push_back(digits[opcode >> 4U]);
    text.push_back(digits[opcode & 0x0FU]);
    text.push_back('/');
    uuid::append_to(text, value);
    return text;
  }
};
} // namespace tarnwick::core::operations

template<>
struct fmt::formatter<tarnwick::core::operations::operation_id> : fmt::formatter<std::string>
{
  template<typename FormatContext>
  auto format(const tarnwick::core::operations::operation_id& id, FormatContext& ctx) const
  {
    return fmt::formatter<std::string>::format(id.to_string(), ctx);
  }
};
