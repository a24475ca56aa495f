#pragma once

#include "core/error_context/http_error_context.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick::core {
// How a statement sent to the query or the analytics service ended: the dispatch facts the
// command knows, and what the reply said of the statement. One record per service (the tag keeps
// the two apart), the same fields in both.
template<typename ServiceTag>
struct statement_error_context : http_error_context
{
  // "code" and "msg" of the reply's first error
  std::uint64_t first_error_code{ 0 };
  std::string first_error_message{};
  std::string statement{};
  // the body that was sent last
  std::optional<std::string> parameters{};

  // The command's part of the record.
  static statement_error_context from_dispatch(http_error_context&& ctx)
  {
    statement_error_context result{};
    static_cast<http_error_context&>(result) = std::move(ctx);
    return result;
  }
};

struct query_service_tag;
struct analytics_service_tag;
using query_error_context = statement_error_context<query_service_tag>;
using analytics_error_context = statement_error_context<analytics_service_tag>;
} // namespace tarnwick::core
