/*
 * Connects spans to the queues and timers that report them. It supplies the clock and creates the
 * spans, and each ended span comes back through report to be passed on to the implementation
 * object.
 */
#include "core/tracing/threshold_logging_tracer.hxx"

#include "core/tracing/threshold_logging_span.hxx"
#include "core/tracing/threshold_logging_tracer_impl.hxx"

#include <utility>

namespace tarnwick::core::tracing {
// The implementation is built from options_, not from the parameter, which has been moved from by
// then.
threshold_logging_tracer::threshold_logging_tracer(asio::io_context& ctx, threshold_logging_options options, clock now)
  : options_{ std::move(options) }
  , clock_{ std::move(now) }
  , impl_{ std::make_shared<threshold_logging_tracer_impl>(ctx, options_) }
{
}

threshold_logging_tracer::~threshold_logging_tracer() = default;

void
threshold_logging_tracer::start()
{
  impl_->start();
}

void
threshold_logging_tracer::stop()
{
  impl_->stop();
}

std::shared_ptr<::tarnwick::tracing::request_span>
threshold_logging_tracer::start_span(std::string name, std::shared_ptr<::tarnwick::tracing::request_span> parent)
{
  // shared_from_this requires the tracer to be owned by a shared_ptr already; otherwise it throws.
  // The span's share means the final report waits until the last span is released.
  return std::make_shared<threshold_logging_span>(std::move(name), std::move(parent), shared_from_this());
}

std::chrono::steady_clock::time_point
threshold_logging_tracer::now() const
{
  // the steady clock read straight when none was given: every span reads the clock twice
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void
threshold_logging_tracer::report(const threshold_logging_span& span)
{
  impl_->add(span);
}
} // namespace tarnwick::core::tracing
