#pragma once

#include "core/retry_reason.hxx"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core {
// How a view query ended: the dispatch facts of the HTTP exchange plus what was asked of the view.
struct view_error_context
{
  std::error_code ec{};
  std::string client_context_id{};
  std::string design_document_name{};
  std::string view_name{};
  // the query-string entries, as sent when the request was sent
  std::vector<std::string> query_string{};
  std::string method{};
  std::string path{};
  std::uint32_t http_status{ 0 };
  std::string http_body{};
  std::string hostname{};
  std::uint16_t port{ 0 };
  std::optional<std::string> last_dispatched_to{};
  std::optional<std::string> last_dispatched_from{};
  std::uint64_t retry_attempts{ 0 };
  std::set<retry_reason> retry_reasons{};
};
} // namespace tarnwick::core
