#pragma once

#include "core/metrics/app_telemetry_kind.hxx"

#include <cstdint>

namespace tarnwick::core {
// The counters and histograms of one (node, bucket) pair in the current report period. Both
// operations are lock-free and may be called from any thread, also after the period has ended
// (what is recorded then is lost). Kinds outside their tables are ignored.
class app_telemetry_value_recorder
{
public:
  virtual ~app_telemetry_value_recorder() = default;
  // A request's duration in whole milliseconds.
  virtual void record_latency(app_telemetry_latency kind, std::int64_t milliseconds) = 0;
  virtual void update_counter(app_telemetry_counter kind) = 0;

protected:
  app_telemetry_value_recorder() = default;
  app_telemetry_value_recorder(const app_telemetry_value_recorder&) = default;
  app_telemetry_value_recorder& operator=(const app_telemetry_value_recorder&) = default;
};
} // namespace tarnwick::core
