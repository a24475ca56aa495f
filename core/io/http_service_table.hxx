#pragma once

#include "core/topology/service_type.hxx"

#include <chrono>
#include <string_view>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::io {
// What the core knows of one HTTP service: the names its requests carry in traces and telemetry,
// and which option holds its default timeout. One row per service type, so that a new service is
// described in one place.
struct http_service_row
{
  service_type type{};
  // span name of its requests ("tw.query", "tw.manager", ...)
  std::string_view span_name{};
  // value of the "tw.service" tag and of the service attribute of metrics
  std::string_view service_attribute{};
  // the option that holds the default timeout of its requests
  std::chrono::milliseconds cluster_options::*default_timeout{ nullptr };
  // app telemetry counters and latency kind; empty: the service is not counted
  std::string_view total_counter{};
  std::string_view timed_out_counter{};
  std::string_view canceled_counter{};
  std::string_view latency_kind{};
  // an overall deadline reports ambiguous_timeout whatever the request's idempotency (otherwise an
  // idempotent request reports unambiguous_timeout)
  bool overall_timeout_always_ambiguous{ false };
};

// The row of the service; a value outside the enumeration gets a row named "unknown_http_service"
// without a timeout option or telemetry names.
[[nodiscard]] const http_service_row&
http_service(service_type type) noexcept;
} // namespace tarnwick::core::io
