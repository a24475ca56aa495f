#pragma once

#include "core/error_context/http_error_context.hxx"

#include <string>
#include <vector>

namespace tarnwick::core {
// How a view query ended: the dispatch facts of the HTTP exchange (the base) plus what was asked
// of the view.
struct view_error_context : http_error_context
{
  std::string design_document_name{};
  std::string view_name{};
  // the query-string entries, as sent when the request was sent
  std::vector<std::string> query_string{};
};
} // namespace tarnwick::core
