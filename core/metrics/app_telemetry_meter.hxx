#pragma once

// Per node and bucket: how many requests each service completed, how many of them timed out or
// were canceled, and how their latencies fall into fixed buckets. The collector pulls the report
// (Prometheus text exposition lines), and each report starts a fresh, empty period.

#include "core/metrics/app_telemetry_value_recorder.hxx"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {
namespace topology {
struct configuration;
} // namespace topology

// The host names of one node as the report labels them.
struct app_telemetry_address
{
  std::string node{};
  // the hostname on the "external" network, when the node announces a non-empty one
  std::optional<std::string> alt_node{};
};

class app_telemetry_meter_impl;

class app_telemetry_meter
{
public:
  // Enabled, with the client's agent text and no extra text.
  app_telemetry_meter();
  ~app_telemetry_meter();
  app_telemetry_meter(const app_telemetry_meter&) = delete;
  app_telemetry_meter& operator=(const app_telemetry_meter&) = delete;
  app_telemetry_meter(app_telemetry_meter&&) = delete;
  app_telemetry_meter& operator=(app_telemetry_meter&&) = delete;

  // A fresh, empty working period when disabled; nothing otherwise.
  void enable();
  // Drops what was recorded; recorders handed out from now on record nothing.
  void disable();
  // False while disabled, so that callers can skip what they would prepare for a recorder that
  // records nothing. Read without the lock: a call racing enable or disable may go either way.
  [[nodiscard]] bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }
  // Call while the cluster is being set up: the agent text is read without the lock.
  void set_agent_extra(const std::string& extra);
  // The node names of the report labels. Calls must not overlap one another.
  void update_config(const topology::configuration& config);
  // Never empty. `node_uuid` is empty when no session served the request, `bucket_name` empty
  // for the HTTP services.
  [[nodiscard]] std::shared_ptr<app_telemetry_value_recorder> value_recorder(std::string_view node_uuid,
                                                                             std::string_view bucket_name);
  // Appends the report of the period to `output` and starts the next one; appends nothing (and
  // keeps the period) when no recorder was asked for since the last report.
  void generate_report(std::vector<std::byte>& output);

  // The agent label value: a JSON string literal, quotes included.
  [[nodiscard]] const std::string& agent() const noexcept { return agent_; }

private:
  std::string agent_{};
  std::unique_ptr<app_telemetry_meter_impl> impl_;
  // follows impl_, which changes under the lock
  std::atomic<bool> enabled_{ true };
  mutable std::shared_mutex mutex_{};
};
} // namespace tarnwick::core
