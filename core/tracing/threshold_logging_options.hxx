#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick::core::tracing {
// Settings of the threshold logging tracer: report intervals, sample sizes and, per service, the
// duration above which a span counts as over threshold.
struct threshold_logging_options
{
  std::chrono::milliseconds orphaned_emit_interval{ 10'000 };
  std::uint64_t orphaned_sample_size{ 64 };

  std::chrono::milliseconds threshold_emit_interval{ 10'000 };
  std::uint64_t threshold_sample_size{ 64 };
  std::chrono::milliseconds key_value_threshold{ 500 };
  std::chrono::milliseconds query_threshold{ 1'000 };
  std::chrono::milliseconds view_threshold{ 1'000 };
  std::chrono::milliseconds search_threshold{ 1'000 };
  std::chrono::milliseconds analytics_threshold{ 1'000 };
  std::chrono::milliseconds management_threshold{ 1'000 };
  std::chrono::milliseconds eventing_threshold{ 1'000 };
};
} // namespace tarnwick::core::tracing
