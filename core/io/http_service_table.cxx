#include "core/io/http_service_table.hxx"

#include "core/cluster_options.hxx"

#include <array>

namespace tarnwick::core::io {
namespace {
using opts = cluster_options;

// Indexed by the numeric value of the service type: row i describes the service whose value is i.
constexpr std::array<http_service_row, 7> rows{ {
  { service_type::kv,
    "unexpected_http_service",
    "unexpected_http_service",
    &opts::key_value_timeout,
    "sdk_kv_r_total",
    "sdk_kv_r_timedout",
    "sdk_kv_r_canceled",
    "sdk_kv_retrieval_duration_milliseconds" },
  { service_type::query,
    "tw.query",
    "query",
    &opts::query_timeout,
    "sdk_query_r_total",
    "sdk_query_r_timedout",
    "sdk_query_r_canceled",
    "sdk_query_duration_milliseconds" },
  { service_type::analytics,
    "tw.analytics",
    "analytics",
    &opts::analytics_timeout,
    "sdk_analytics_r_total",
    "sdk_analytics_r_timedout",
    "sdk_analytics_r_canceled",
    "sdk_analytics_duration_milliseconds" },
  { service_type::search,
    "tw.search",
    "search",
    &opts::search_timeout,
    "sdk_search_r_total",
    "sdk_search_r_timedout",
    "sdk_search_r_canceled",
    "sdk_search_duration_milliseconds",
    true },
  // views requests are not counted
  { service_type::views, "tw.views", "views", &opts::view_timeout, {}, {}, {}, {}, true },
  { service_type::mgmt,
    "tw.manager",
    "management",
    &opts::management_timeout,
    "sdk_management_r_total",
    "sdk_management_r_timedout",
    "sdk_management_r_canceled",
    "sdk_management_duration_milliseconds",
    true },
  { service_type::eventing,
    "tw.eventing",
    "eventing",
    &opts::management_timeout,
    "sdk_eventing_r_total",
    "sdk_eventing_r_timedout",
    "sdk_eventing_r_canceled",
    "sdk_eventing_duration_milliseconds",
    true },
} };

constexpr bool
rows_follow_the_enumeration()
{
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<std::size_t>(rows[i].type) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rows_follow_the_enumeration(), "row i of the HTTP service table must describe service i");

constexpr http_service_row unknown_row{ service_type::kv, "unknown_http_service", "unknown_http_service" };
} // namespace

const http_service_row&
http_service(service_type type) noexcept
{
  const auto index = static_cast<std::size_t>(type);
  return index < rows.size() ? rows[index] : unknown_row;
}
} // namespace tarnwick::core::io
