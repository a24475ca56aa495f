#pragma once

// The cluster's one meter as commands see it: each finished operation becomes one latency
// observation, in microseconds, on "db.tarnwick.operations", tagged with the operation's
// service, name and outcome and what is known of its bucket, scope, collection and cluster.

#include "core/config_listener.hxx"
#include "core/metrics/meter.hxx"
#include "core/metrics/metric_attributes.hxx"
#include "core/metrics/operation_recorder_cache.hxx"

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tarnwick::core::metrics {
class logging_meter;

class meter_wrapper : public config_listener
{
public:
  explicit meter_wrapper(std::shared_ptr<::tarnwick::metrics::meter> meter);

  [[nodiscard]] static std::shared_ptr<meter_wrapper> create(std::shared_ptr<::tarnwick::metrics::meter> meter);

  void start();
  void stop();
  // False for the no-op meter: callers skip building the attributes of an observation it drops.
  [[nodiscard]] bool records() const noexcept { return records_; }
  void record_value(metric_attributes attrs, std::chrono::steady_clock::time_point start_time);
  // The same observation, ended at `end_time`, for a meter that reads only the service and the
  // operation (the logging meter); false, recording nothing, when the meter needs the whole
  // attributes and record_value must be called instead.
  [[nodiscard]] bool record_operation(service_type service,
                                      std::string_view operation,
                                      std::chrono::steady_clock::time_point start_time,
                                      std::chrono::steady_clock::time_point end_time);
  void update_config(topology::configuration config) override;

private:
  [[nodiscard]] ::tarnwick::metrics::value_recorder& logging_recorder(service_type service, std::string_view operation);

  std::shared_ptr<::tarnwick::metrics::meter> meter_;
  bool records_{ true };
  // Set when the meter is the logging one, which reads only the service and the operation.
  logging_meter* logging_meter_{ nullptr };
  // the logging meter's recorders are never dropped, and meter_ keeps them alive
  operation_recorder_cache logging_recorders_{};
  std::optional<std::string> cluster_name_{};
  std::optional<std::string> cluster_uuid_{};
  mutable std::shared_mutex mutex_{};
};
} // namespace tarnwick::core::metrics
