#include "core/tracing/threshold_logging_tracer.hxx"

#include "core/tracing/threshold_logging_span.hxx"
#include "core/tracing/threshold_logging_tracer_impl.hxx"

#include <cstdint>
#include <limits>
#include <utility>

namespace tarnwick::core::tracing {
threshold_logging_tracer::threshold_logging_tracer(asio::io_context& ctx, threshold_logging_options options, clock now)
  : options_{ std::move(options) }
  , clock_{ std::move(now) }
  , impl_{ std::make_shared<threshold_logging_tracer_impl>(ctx, options_) }
{
  // strictly longer; worked out once, without overflowing, as the reports decide it
  constexpr std::int64_t per_ms = 1000;
  const auto threshold = options_.key_value_threshold.count();
  if (threshold > std::numeric_limits<std::int64_t>::max() / per_ms) {
    key_value_threshold_us_ = std::numeric_limits<std::int64_t>::max();
  } else if (threshold < std::numeric_limits<std::int64_t>::min() / per_ms) {
    key_value_always_over_ = true;
  } else {
    key_value_threshold_us_ = threshold * per_ms;
  }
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
