/*
 * Maps retry reasons to names and back, and sorts them into retry classes. Both name functions
 * work on one table indexed by the enumerator's value, while the two predicates list their reasons
 * by hand, so a new reason has to be considered in each place.
 */
#include "core/retry_reason.hxx"

#include <array>

namespace tarnwick {
namespace {
// The order must follow the enumerators' values: kv_locked is 8, so its name is at index 8.
// Raising the size without adding a name would leave an empty entry, which empty text would then
// match in parse_retry_reason.
constexpr std::array<std::string_view, 21> reason_names{
  "do_not_retry",
  "unknown",
  "socket_not_available",
  "service_not_available",
  "node_not_available",
  "kv_not_my_vbucket",
  "kv_collection_outdated",
  "kv_error_map_retry_indicated",
  "kv_locked",
  "kv_temporary_failure",
  "kv_sync_write_in_progress",
  "kv_sync_write_re_commit_in_progress",
  "service_response_code_indicated",
  "socket_closed_while_in_flight",
  "circuit_breaker_open",
  "query_prepared_statement_failure",
  "query_index_not_found",
  "analytics_temporary_failure",
  "search_too_many_requests",
  "views_temporary_failure",
  "views_no_active_partition",
};
} // namespace

std::string_view
retry_reason_name(retry_reason reason) noexcept
{
  const auto index = static_cast<std::uint32_t>(reason);
  // The underlying type is unsigned, so this one comparison covers every value outside the table,
  // such as 21.
  if (index >= reason_names.size()) {
    return "unknown";
  }
  return reason_names[index];
}

retry_reason
parse_retry_reason(std::string_view name) noexcept
{
  for (std::size_t i = 0; i < reason_names.size(); ++i) {
    if (reason_names[i] == name) {
      return static_cast<retry_reason>(i);
    }
  }
  return retry_reason::unknown;
}

bool
allows_non_idempotent_retry(retry_reason reason) noexcept
{
  // With no default here, compilers that check switches over enums can warn when a new reason is
  // left out.
  switch (reason) {
    case retry_reason::socket_not_available:
    case retry_reason::service_not_available:
    case retry_reason::node_not_available:
    case retry_reason::kv_not_my_vbucket:
    case retry_reason::kv_collection_outdated:
    case retry_reason::kv_error_map_retry_indicated:
    case retry_reason::kv_locked:
    case retry_reason::kv_temporary_failure:
    case retry_reason::kv_sync_write_in_progress:
    case retry_reason::kv_sync_write_re_commit_in_progress:
    case retry_reason::service_response_code_indicated:
    case retry_reason::circuit_breaker_open:
    case retry_reason::query_prepared_statement_failure:
    case retry_reason::query_index_not_found:
    case retry_reason::analytics_temporary_failure:
    case retry_reason::search_too_many_requests:
    case retry_reason::views_temporary_failure:
    case retry_reason::views_no_active_partition:
      return true;
    case retry_reason::do_not_retry:
    case retry_reason::unknown:
    // The server may have carried out the request before the socket closed, so sending it again
    // could apply it twice.
    case retry_reason::socket_closed_while_in_flight:
      return false;
  }
  // Reached only by a value that is no enumerator; it is refused.
  return false;
}

bool
always_retry(retry_reason reason) noexcept
{
  // Each reason listed here also passes allows_non_idempotent_retry, so the two answers do not
  // conflict; keep that when adding one.
  switch (reason) {
    case retry_reason::kv_not_my_vbucket:
    case retry_reason::kv_collection_outdated:
    case retry_reason::views_no_active_partition:
      return true;
    default:
      return false;
  }
}
} // namespace tarnwick
