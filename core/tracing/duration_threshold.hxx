#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace tarnwick::core::tracing {
// A threshold as the threshold reports apply it to a span's duration in whole microseconds:
// strictly longer. Worked out once and without overflowing: a threshold too large for microseconds
// is never exceeded, one too far below zero always is.
class duration_threshold
{
public:
  constexpr explicit duration_threshold(std::chrono::milliseconds threshold) noexcept
  {
    constexpr std::int64_t per_ms = 1000;
    const auto ms = threshold.count();
    if (ms > std::numeric_limits<std::int64_t>::max() / per_ms) {
      us_ = std::numeric_limits<std::int64_t>::max();
    } else if (ms < std::numeric_limits<std::int64_t>::min() / per_ms) {
      always_ = true;
    } else {
      us_ = ms * per_ms;
    }
  }

  [[nodiscard]] constexpr bool exceeded_by(std::int64_t duration_us) const noexcept
  {
    return always_ || duration_us > us_;
  }

private:
  bool always_{ false };
  std::int64_t us_{ 0 };
};
} // namespace tarnwick::core::tracing
