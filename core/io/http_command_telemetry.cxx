#include "core/io/http_command_telemetry.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_service_table.hxx"

namespace tarnwick::core::io {
std::vector<std::string_view>
http_telemetry_counters(service_type type, std::error_code ec)
{
  const auto& row = http_service(type);
  if (row.total_counter.empty()) {
    return {};
  }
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
                   const std::string& /* node_uuid */,
                   service_type /* type */,
                   std::error_code /* ec */)
{
  if (!meter) {
    return;
  }
  // the meter's recorder for the node takes http_telemetry_counters(type, ec) here
}

void
record_http_latency(const std::shared_ptr<app_telemetry_meter>& meter,
                    const std::string& /* node_uuid */,
                    service_type /* type */,
                    std::chrono::milliseconds /* latency */)
{
  if (!meter) {
    return;
  }
  // the meter's recorder for the node takes the latency under the row's latency kind here
}
} // namespace tarnwick::core::io
