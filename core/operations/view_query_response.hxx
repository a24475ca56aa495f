#pragma once

#include "core/error_context/view_error_context.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::operations {
// What a view query returned; a caller tests ctx.ec first.
struct document_view_response
{
  struct meta_data
  {
    std::optional<std::uint64_t> total_rows{};
    // JSON text of the reply's "debug_info"
    std::optional<std::string> debug_info{};
  };

  struct row
  {
    std::optional<std::string> id{};
    // JSON texts
    std::string key{};
    std::string value{};
  };

  struct problem
  {
    std::string code{};
    std::string message{};
  };

  view_error_context ctx{};
  meta_data meta{};
  std::vector<row> rows{};
  std::optional<problem> error{};
};
} // namespace tarnwick::core::operations
