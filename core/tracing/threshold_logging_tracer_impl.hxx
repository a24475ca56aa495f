#pragma once

#include "core/topology/service_type.hxx"
#include "core/tracing/span_queue.hxx"
#include "core/tracing/threshold_logging_options.hxx"
#include "core/utils/periodic_timer.hxx"

#include <map>
#include <memory>

namespace tarnwick::core::tracing {
class threshold_logging_span;

// The queues and report timers of a threshold logging tracer. The timers hold it weakly, so the
// tracer alone decides its lifetime; its destruction reports what is still queued.
class threshold_logging_tracer_impl : public std::enable_shared_from_this<threshold_logging_tracer_impl>
{
public:
  threshold_logging_tracer_impl(asio::io_context& ctx, const threshold_logging_options& options);
  ~threshold_logging_tracer_impl();

  threshold_logging_tracer_impl(const threshold_logging_tracer_impl&) = delete;
  threshold_logging_tracer_impl& operator=(const threshold_logging_tracer_impl&) = delete;
  threshold_logging_tracer_impl(threshold_logging_tracer_impl&&) = delete;
  threshold_logging_tracer_impl& operator=(threshold_logging_tracer_impl&&) = delete;

  void start();
  void stop();
  void add(const threshold_logging_span& span);

  void log_orphan_report();
  void log_threshold_report();

private:
  threshold_logging_options options_;
  utils::periodic_timer orphan_timer_;
  utils::periodic_timer threshold_timer_;
  span_queue orphan_queue_;
  // fixed at construction (no eventing queue), so read without a lock
  std::map<service_type, span_queue> threshold_queues_{};
};
} // namespace tarnwick::core::tracing
