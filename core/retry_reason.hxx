#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tarnwick {
// Why an operation is being retried.
enum class retry_reason : std::uint32_t
{
  do_not_retry = 0,
  unknown = 1,
  socket_not_available = 2,
  service_not_available = 3,
  node_not_available = 4,
  kv_not_my_vbucket = 5,
  kv_collection_outdated = 6,
  kv_error_map_retry_indicated = 7,
  kv_locked = 8,
  kv_temporary_failure = 9,
  kv_sync_write_in_progress = 10,
  kv_sync_write_re_commit_in_progress = 11,
  service_response_code_indicated = 12,
  socket_closed_while_in_flight = 13,
  circuit_breaker_open = 14,
  query_prepared_statement_failure = 15,
  query_index_not_found = 16,
  analytics_temporary_failure = 17,
  search_too_many_requests = 18,
  views_temporary_failure = 19,
  views_no_active_partition = 20,
};

// The reason's name; "unknown" for `unknown` and for any value outside the enumeration.
[[nodiscard]] std::string_view
retry_reason_name(retry_reason reason) noexcept;

// Exact, case-sensitive match of a name; any other text (the empty one too) gives `unknown`.
[[nodiscard]] retry_reason
parse_retry_reason(std::string_view name) noexcept;

// Whether a request that is not idempotent may still be retried for this reason.
[[nodiscard]] bool
allows_non_idempotent_retry(retry_reason reason) noexcept;

// Reasons retried whatever the request's strategy says.
[[nodiscard]] bool
always_retry(retry_reason reason) noexcept;
} // namespace tarnwick

template<>
struct fmt::formatter<tarnwick::retry_reason> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::retry_reason reason, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::retry_reason_name(reason), ctx);
  }
};
