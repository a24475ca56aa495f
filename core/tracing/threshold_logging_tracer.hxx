#pragma once

#include "core/tracing/request_tracer.hxx"
#include "core/tracing/threshold_logging_options.hxx"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core::tracing {
class threshold_logging_span;
class threshold_logging_tracer_impl;

// The tracer used when tracing is on and the application brings none. It exports nothing: spans
// of orphaned operations, and of operations slower than their service's threshold, are kept as
// a bounded sample and written to the log as warnings once per emit interval, and once more when
// the tracer goes away.
class threshold_logging_tracer
  : public ::tarnwick::tracing::request_tracer
  , public std::enable_shared_from_this<threshold_logging_tracer>
{
public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  // Span durations are measured with `clock`, the steady clock when none is given.
  threshold_logging_tracer(asio::io_context& ctx, threshold_logging_options options, clock now = {});
  ~threshold_logging_tracer() override;

  threshold_logging_tracer(const threshold_logging_tracer&) = delete;
  threshold_logging_tracer& operator=(const threshold_logging_tracer&) = delete;
  threshold_logging_tracer(threshold_logging_tracer&&) = delete;
  threshold_logging_tracer& operator=(threshold_logging_tracer&&) = delete;

  void start() override;
  void stop() override;
  [[nodiscard]] std::shared_ptr<::tarnwick::tracing::request_span> start_span(
    std::string name,
    std::shared_ptr<::tarnwick::tracing::request_span> parent) override;

  [[nodiscard]] std::chrono::steady_clock::time_point now() const;

  // Called by a span when it ends: queues its summary when it was orphaned or over threshold.
  void report(const threshold_logging_span& span);

private:
  threshold_logging_options options_;
  // empty for the steady clock
  clock clock_;
  std::shared_ptr<threshold_logging_tracer_impl> impl_;
};
} // namespace tarnwick::core::tracing
