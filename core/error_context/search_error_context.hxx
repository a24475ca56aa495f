#pragma once

#include "core/retry_reason.hxx"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace tarnwick::core {
// How a search ended: the dispatch facts of the HTTP exchange plus the index and the body sent.
struct search_error_context
{
  std::error_code ec{};
  std::string client_context_id{};
  std::string index_name{};
  // the query when the request held it as text
  std::string query{};
  // the body that was sent
  std::optional<std::string> parameters{};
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
