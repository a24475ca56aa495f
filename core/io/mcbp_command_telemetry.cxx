#include "core/io/mcbp_command_telemetry.hxx"

#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/metrics/meter_wrapper.hxx"
#include "core/metrics/metric_attributes.hxx"
#include "core/topology/service_type.hxx"

namespace tarnwick::core::operations {
namespace {
// The app telemetry recorder of the session's node (no node when no session served the request).
// Asked only once the meter is known to record, so a disabled one costs no uuid.
std::shared_ptr<app_telemetry_value_recorder>
node_recorder(app_telemetry_meter& telemetry, const io::mcbp_session* session, std::string_view bucket_name)
{
  if (session == nullptr) {
    return telemetry.value_recorder({}, bucket_name);
  }
  // bound to a reference: no copy when the session hands out its own
  const auto& node_uuid = session->node_uuid();
  return telemetry.value_recorder(node_uuid, bucket_name);
}
} // namespace

void
record_kv_latency(const std::shared_ptr<app_telemetry_meter>& telemetry,
                  const std::shared_ptr<metrics::meter_wrapper>& meter,
                  const io::mcbp_session* session,
                  const document_id& id,
                  std::string_view operation_name,
                  app_telemetry_latency kind,
                  std::error_code ec,
                  std::chrono::steady_clock::time_point start)
{
  const bool to_telemetry = telemetry && telemetry->enabled();
  const bool to_meter = meter && meter->records();
  if (!to_telemetry && !to_meter) {
    return;
  }
  // one reading of the clock ends the observation for both sinks
  const auto now = std::chrono::steady_clock::now();
  if (to_telemetry) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    node_recorder(*telemetry, session, id.bucket())->record_latency(kind, elapsed.count());
  }
  if (to_meter && !meter->record_operation(service_type::kv, operation_name, start, now)) {
    meter->record_value(
      { service_type::kv, std::string{ operation_name }, ec, id.bucket(), id.scope(), id.collection() }, start);
  }
}

void
count_kv_completion(const std::shared_ptr<app_telemetry_meter>& telemetry,
                    const io::mcbp_session* session,
                    std::string_view bucket_name,
                    std::error_code ec)
{
  if (!telemetry || !telemetry->enabled()) {
    return;
  }
  const auto recorder = node_recorder(*telemetry, session, bucket_name);
  recorder->update_counter(app_telemetry_counter::kv_r_total);
  if (ec == errc::common::unambiguous_timeout || ec == errc::common::ambiguous_timeout) {
    recorder->update_counter(app_telemetry_counter::kv_r_timedout);
  } else if (ec == errc::common::request_canceled) {
    recorder->update_counter(app_telemetry_counter::kv_r_canceled);
  }
}
} // namespace tarnwick::core::operations
