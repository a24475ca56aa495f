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
class threshold_logging_span : public ::tarnwick::tracing::request_span
{
public:
  threshold_logging_span(std::string name,
                         std::shared_ptr<::tarnwick::tracing::request_span> parent,
                         std::shared_ptr<threshold_logging_tracer> tracer);
  // A span that started at `start_time`, a reading of the tracer's clock.
  threshold_logging_span(std::string name,
                         std::shared_ptr<::tarnwick::tracing::request_span> parent,
                         std::shared_ptr<threshold_logging_tracer> tracer,
                         std::chrono::steady_clock::time_point start_time);

  // The first value of a name is kept; later ones are ignored.
  void add_tag(const std::string& name, const std::string& value) override;
  // Server durations add up (and the last one is remembered) whatever was tagged before.
  void add_tag(const std::string& name, std::uint64_t value) override;
  void end() override;
  // The same end at `end_time`, a reading of the tracer's clock.
  void end_at(std::chrono::steady_clock::time_point end_time);

  // The first value given to a tag that the tracer reports; empty for any other tag.
  [[nodiscard]] std::optional<std::string_view> string_tag(std::string_view name) const noexcept;
  // Whole microseconds from start to end; 0 until the span ends.
  [[nodiscard]] std::int64_t duration_us() const noexcept { return duration_; }
  [[nodiscard]] std::uint64_t last_server_duration_us() const noexcept { return last_server_duration_us_; }
  [[nodiscard]] std::uint64_t total_server_duration_us() const noexcept { return total_server_duration_us_; }

private:
  // Where a reported tag's value lies: in the inline room, or in the spill string once that is full.
  struct stored_tag
  {
    std::uint32_t offset{ 0 };
    std::uint32_t size{ 0 };
    bool present{ false };
    bool spilled{ false };
  };

  std::chrono::steady_clock::time_point start_time_;
  // Only the tags that a report reads are kept: most spans are never reported, and the rest
  // of what callers tag would be strings nobody looks at. Their values are packed into room of
  // the span's own (a key-value span's ids and addresses fit), so that tagging allocates nothing.
  std::array<stored_tag, 6> reported_tags_{};
  std::array<char, 128> inline_values_{};
  std::size_t inline_used_{ 0 };
  std::string spilled_values_{};
  std::int64_t duration_{ 0 };
  std::uint64_t last_server_duration_us_{ 0 };
  std::uint64_t total_server_duration_us_{ 0 };
  std::shared_ptr<threshold_logging_tracer> tracer_;
};
} // namespace tarnwick::core::tracing
