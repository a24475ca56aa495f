#pragma once

#include "core/topology/service_type.hxx"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core {
class app_telemetry_meter;
} // namespace tarnwick::core

namespace tarnwick::core::io {
// The app telemetry counters one finished request of the service moves: its total counter, and
// its timed-out or canceled counter for those outcomes. None for a service that is not counted.
[[nodiscard]] std::vector<std::string_view>
http_telemetry_counters(service_type type, std::error_code ec);

// Count one finished request and record one latency for the node, under the service's counters
// and histogram (views have none). Nothing happens without a meter.
void
count_http_request(const std::shared_ptr<app_telemetry_meter>& meter,
                   const std::string& node_uuid,
                   service_type type,
                   std::error_code ec);
void
record_http_latency(const std::shared_ptr<app_telemetry_meter>& meter,
                    const std::string& node_uuid,
                    service_type type,
                    std::chrono::milliseconds latency);
} // namespace tarnwick::core::io
