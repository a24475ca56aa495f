#pragma once

#include "core/error_context/http_error_context.hxx"

#include <optional>
#include <string>

namespace tarnwick::core {
// How a search ended: the dispatch facts of the HTTP exchange (the base) plus the index and the
// body sent.
struct search_error_context : http_error_context
{
  std::string index_name{};
  // the query when the request held it as text
  std::string query{};
  // the body that was sent
  std::optional<std::string> parameters{};
};
} // namespace tarnwick::core
