#pragma once

// What one key-value command reports besides its response: a latency per reply (the meter's
// operation metric and the app telemetry histogram of its kind) and one count per completion.

#include "core/metrics/app_telemetry_kind.hxx"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core {
class app_telemetry_meter;
class document_id;
namespace io {
class mcbp_session;
} // namespace io
namespace metrics {
class meter_wrapper;
} // namespace metrics
} // namespace tarnwick::core

namespace tarnwick::core::operations {
// One reply (or session failure) of a request written at `start` on `session` (null when none
// served it). Either sink may be absent.
void
record_kv_latency(const std::shared_ptr<app_telemetry_meter>& telemetry,
                  const std::shared_ptr<metrics::meter_wrapper>& meter,
                  const io::mcbp_session* session,
                  const document_id& id,
                  std::string_view operation_name,
                  app_telemetry_latency kind,
                  std::error_code ec,
                  std::chrono::steady_clock::time_point start);

// One completed command: the total, and the timed-out or canceled counter for those outcomes.
void
count_kv_completion(const std::shared_ptr<app_telemetry_meter>& telemetry,
                    const io::mcbp_session* session,
                    std::string_view bucket_name,
                    std::error_code ec);
} // namespace tarnwick::core::operations
