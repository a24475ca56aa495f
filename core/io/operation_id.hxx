#pragma once

#include "core/error_context/deferred_operation_id.hxx"
#include "core/utils/uuid.hxx"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace tarnwick::core::operations {
// A command's identity for log lines and error contexts: kept raw, since most commands finish
// without anyone reading it, and written as "<opcode in two hex digits>/<uuid>" on demand.
struct operation_id
{
  std::uint8_t opcode{};
  uuid::uuid_t value{ uuid::random() };

  [[nodiscard]] std::string to_string() const { return deferred_operation_id::render(opcode, value); }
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
