#pragma once

// The cluster's one tracer as commands see it: spans are started on the wrapped tracer and stamped
// with the system's identity and, once a configuration has named them, the cluster's name and uuid.

#include "core/config_listener.hxx"
#include "core/tracing/request_tracer.hxx"

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tarnwick::core::tracing {
class threshold_logging_tracer;

class tracer_wrapper : public config_listener
{
public:
  explicit tracer_wrapper(std::shared_ptr<::tarnwick::tracing::request_tracer> tracer);

  [[nodiscard]] static std::shared_ptr<tracer_wrapper> create(
    std::shared_ptr<::tarnwick::tracing::request_tracer> tracer);

  void start();
  void stop();
  [[nodiscard]] std::shared_ptr<::tarnwick::tracing::request_span> start_span(
    std::string name,
    std::shared_ptr<::tarnwick::tracing::request_span> parent);
  void update_config(topology::configuration config) override;

  // The wrapped tracer when it is the built-in threshold logging tracer, null otherwise: callers
  // that know what it reads may time an operation without a span and make one only for a report.
  [[nodiscard]] threshold_logging_tracer* threshold_tracer() const noexcept { return threshold_tracer_; }
  // True when the wrapped tracer is the no-op tracer, whose spans nobody reads.
  [[nodiscard]] bool spans_unread() const noexcept { return spans_unread_; }

private:
  struct cluster_identity
  {
    std::optional<std::string> name{};
    std::optional<std::string> uuid{};
  };

  std::shared_ptr<::tarnwick::tracing::request_tracer> tracer_;
  // False for the threshold logging and the no-op tracer, whose spans keep none of the identity
  // tags.
  bool offers_identity_{ true };
  threshold_logging_tracer* threshold_tracer_{ nullptr };
  bool spans_unread_{ false };
  // Replaced whole by each configuration, so a span takes a consistent pair without copying it.
  std::shared_ptr<const cluster_identity> identity_{ std::make_shared<const cluster_identity>() };
  mutable std::shared_mutex mutex_{};
};
} // namespace tarnwick::core::tracing
