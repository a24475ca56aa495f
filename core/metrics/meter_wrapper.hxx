#pragma once

// The cluster's one meter as commands see it: each finished operation becomes one latency
// observation, in microseconds, on "db.tarnwick.operations", tagged with the operation's
// service, name and outcome and what is known of its bucket, scope, collection and cluster.

#include "core/config_listener.hxx"
#include "core/metrics/meter.hxx"
#include "core/metrics/metric_attributes.hxx"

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
  void update_config(topology::configuration config) override;

private:
  std::shared_ptr<::tarnwick::metrics::meter> meter_;
  bool records_{ true };
  // Set when the meter is the logging one, which reads only the service and the operation.
  logging_meter* logging_meter_{ nullptr };
  std::optional<std::string> cluster_name_{};
  std::optional<std::string> cluster_uuid_{};
  mutable std::shared_mutex mutex_{};
};
} // namespace tarnwick::core::metrics
