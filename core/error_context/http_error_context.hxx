#pragma once

#include "core/retry_reason.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace tarnwick::core {
// How an HTTP request of the core ended: what was sent, where, and what came back. Request types
// build their responses from it; fields that a step never reached keep their defaults.
struct http_error_context
{
  std::error_code ec{};
  std::string client_context_id{};
  std::string method{};
  std::string path{};
  std::uint32_t http_status{ 0 };
  std::string http_body{};
  std::string hostname{};
  std::uint16_t port{ 0 };
  std::optional<std::string> last_dispatched_to{};
  std::optional<std::string> last_dispatched_from{};
  std::size_t retry_attempts{ 0 };
  std::set<retry_reason> retry_reasons{};
};
} // namespace tarnwick::core
