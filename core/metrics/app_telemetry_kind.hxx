#pragma once

#include <cstdint>

namespace tarnwick::core {
// What a request adds to the app telemetry counters; the value indexes the counters.
enum class app_telemetry_counter : std::uint8_t
{
  none = 0,
  kv_r_timedout,
  kv_r_canceled,
  kv_r_total,
  query_r_timedout,
  query_r_canceled,
  query_r_total,
  search_r_timedout,
  search_r_canceled,
  search_r_total,
  analytics_r_timedout,
  analytics_r_canceled,
  analytics_r_total,
  management_r_timedout,
  management_r_canceled,
  management_r_total,
  eventing_r_timedout,
  eventing_r_canceled,
  eventing_r_total,
  end,
};

// Which latency histogram a request's duration goes to.
enum class app_telemetry_latency : std::uint8_t
{
  none = 0,
  kv_retrieval,
  kv_mutation_nondurable,
  kv_mutation_durable,
  query,
  search,
  analytics,
  management,
  eventing,
  end,
};
} // namespace tarnwick::core
