#pragma once

#include "core/tracing/duration_threshold.hxx"
#include "core/tracing/request_tracer.hxx"
#include "core/tracing/threshold_logging_options.hxx"

#include <chrono>
#include <cstdint>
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
class threshold_logging_tracer final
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
  // True when now() reads the steady clock, so that a caller's own reading of it may stand in.
  [[nodiscard]] bool uses_steady_clock() const noexcept { return !clock_; }

  // A span's duration as its report gives it: whole microseconds, truncated.
  [[nodiscard]] static std::int64_t duration_us(std::chrono::steady_clock::time_point start_time,
                                                std::chrono::steady_clock::time_point end_time) noexcept
  {
    return std::chrono::duration_cast<std::chrono::microseconds>(end_time - start_time).count();
  }
  // Whether a key-value span that lasted `duration_us` goes into the threshold report. Callers that
  // time a key-value operation without a span ask this, and make the span only when it is true
  // (or when the operation was orphaned, which is reported whatever it lasted).
  [[nodiscard]] bool over_key_value_threshold(std::int64_t duration_us) const noexcept
  {
    return key_value_threshold_.exceeded_by(duration_us);
  }

  // Called by a span when it ends: queues its summary when it was orphaned or over threshold.
  void report(const threshold_logging_span& span);

private:
  threshold_logging_options options_;
  duration_threshold key_value_threshold_{ options_.key_value_threshold };
  // empty for the steady clock
  clock clock_;
  std::shared_ptr<threshold_logging_tracer_impl> impl_;
};
} // namespace tarnwick::core::tracing
