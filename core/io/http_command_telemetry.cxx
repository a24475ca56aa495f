/*
 * Turns the outcome of an HTTP request into app telemetry, in two separate ways. One function
 * returns counter names taken from the service table's row; the other two update a meter through
 * enum values chosen by a switch on the service. The two mappings do not feed each other, so a
 * change to a service's counters has to be made in both. Nothing is kept here between calls.
 */
#include "core/io/http_command_telemetry.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_service_table.hxx"
#include "core/metrics/app_telemetry_kind.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/app_telemetry_value_recorder.hxx"

namespace tarnwick::core::io {
namespace {
// The counters and histogram of the meter that a service's requests move, as its row names them.
struct telemetry_kinds
{
  // The none defaults carry meaning: a value-initialized object stands for a service without
  // telemetry, and the callers test for it before they touch the meter.
  app_telemetry_counter total{ app_telemetry_counter::none };
  app_telemetry_counter timed_out{ app_telemetry_counter::none };
  app_telemetry_counter canceled{ app_telemetry_counter::none };
  app_telemetry_latency latency{ app_telemetry_latency::none };
};

telemetry_kinds
kinds_of(service_type type)
{
  using counter = app_telemetry_counter;
  using latency = app_telemetry_latency;
  switch (type) {
    case service_type::kv:
      return { counter::kv_r_total, counter::kv_r_timedout, counter::kv_r_canceled, latency::kv_retrieval };
    case service_type::query:
      return { counter::query_r_total, counter::query_r_timedout, counter::query_r_canceled, latency::query };
    case service_type::analytics:
      return {
        counter::analytics_r_total, counter::analytics_r_timedout, counter::analytics_r_canceled, latency::analytics
      };
    case service_type::search:
      return { counter::search_r_total, counter::search_r_timedout, counter::search_r_canceled, latency::search };
    case service_type::mgmt:
      return {
        counter::management_r_total, counter::management_r_timedout, counter::management_r_canceled, latency::management
      };
    case service_type::eventing:
      return {
        counter::eventing_r_total, counter::eventing_r_timedout, counter::eventing_r_canceled, latency::eventing
      };
    case service_type::views:
      // views requests are not counted
      break;
  }
  // Reached by views and by a value outside the enumerators; all four kinds are then none.
  return {};
}
} // namespace

std::vector<std::string_view>
http_telemetry_counters(service_type type, std::error_code ec)
{
  const auto& row = http_service(type);
  if (row.total_counter.empty()) {
    return {};
  }
  // The views own no text, so they last only as long as the characters behind the table's row.
  std::vector<std::string_view> counters{ row.total_counter };
  if (ec == errc::common::ambiguous_timeout || ec == errc::common::unambiguous_timeout) {
    counters.push_back(row.timed_out_counter);
  } else if (ec == errc::common::request_canceled) {
    counters.push_back(row.canceled_counter);
  }
  return counters;
}

void
count_http_request(const std::shared_ptr<app_telemetry_meter>& meter,
                   const std::string& node_uuid,
                   service_type type,
                   std::error_code ec)
{
  const auto kinds = kinds_of(type);
  if (!meter || kinds.total == app_telemetry_counter::none) {
    return;
  }
  // HTTP requests are not counted per bucket
  const auto recorder = meter->value_recorder(node_uuid, {});
  // The total moves whatever the outcome, so timeouts and cancels are subsets of it: a query that
  // times out moves query_r_total and query_r_timedout, one that fails otherwise just
  // query_r_total.
  recorder->update_counter(kinds.total);
  if (ec == errc::common::ambiguous_timeout || ec == errc::common::unambiguous_timeout) {
    recorder->update_counter(kinds.timed_out);
  } else if (ec == errc::common::request_canceled) {
    recorder->update_counter(kinds.canceled);
  }
}

void
record_http_latency(const std::shared_ptr<app_telemetry_meter>& meter,
                    const std::string& node_uuid,
                    service_type type,
                    std::chrono::milliseconds latency)
{
  const auto kinds = kinds_of(type);
  if (!meter || kinds.latency == app_telemetry_latency::none) {
    return;
  }
  // No outcome is passed in, so a failed request's latency is recorded like a successful one if
  // the caller reports it.
  meter->value_recorder(node_uuid, {})->record_latency(kinds.latency, latency.count());
}
} // namespace tarnwick::core::io
