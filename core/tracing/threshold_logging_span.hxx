#pragma once

#include "core/tracing/request_span.hxx"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::tracing {
class threshold_logging_tracer;

// A span of the threshold logging tracer: it keeps its tags and, when it ends, hands itself to
// its tracer, which decides whether the operation is worth reporting.
class threshold_logging_span
  : public ::tarnwick::tracing::request_span
  , public std::enable_shared_from_this<threshold_logging_span>
{
public:
  threshold_logging_span(std::string name,
                         std::shared_ptr<::tarnwick::tracing::request_span> parent,
                         std::shared_ptr<threshold_logging_tracer> tracer);

  // The first value of a name is kept; later ones are ignored.
  void add_tag(const std::string& name, const std::string& value) override;
  // Server durations add up (and the last one is remembered) whatever was tagged before.
  void add_tag(const std::string& name, std::uint64_t value) override;
  void end() override;

  // The first value given to a tag that the tracer reports, or null for any other tag.
  [[nodiscard]] const std::string* string_tag(std::string_view name) const noexcept;
  // Whole microseconds from start to end; 0 until the span ends.
  [[nodiscard]] std::int64_t duration_us() const noexcept { return duration_; }
  [[nodiscard]] std::uint64_t last_server_duration_us() const noexcept { return last_server_duration_us_; }
  [[nodiscard]] std::uint64_t total_server_duration_us() const noexcept { return total_server_duration_us_; }

private:
  std::chrono::steady_clock::time_point start_time_;
  // Only the tags that a report reads are kept: most spans are never reported, and the rest
  // of what callers tag would be strings nobody looks at.
  std::array<std::optional<std::string>, 6> reported_tags_{};
  std::int64_t duration_{ 0 };
  std::uint64_t last_server_duration_us_{ 0 };
  std::uint64_t total_server_duration_us_{ 0 };
  std::shared_ptr<threshold_logging_tracer> tracer_;
};
} // namespace tarnwick::core::tracing
