/*
 * Turns an attempt number into a randomly shifted delay that stays between the floor and the
 * ceiling.
 */
#include "core/metrics/telemetry_backoff.hxx"

#include <algorithm>
#include <cmath>
#include <random>

namespace tarnwick::core::app_telemetry {
exponential_backoff_with_jitter::exponential_backoff_with_jitter(double floor,
                                                                 double ceiling,
                                                                 double base,
                                                                 double jitter)
  : floor_{ floor }
  , ceiling_{ ceiling }
  , base_{ base }
  , jitter_{ jitter }
{
}

std::uint64_t
exponential_backoff_with_jitter::delay_for(std::uint64_t attempt)
{
  // With floor 100, ceiling 1000, base 2 and jitter 0.5, attempt 2 gives 400 and a draw from -200
  // to 200. Attempt 4 gives 1600, clipped to 1000, and a draw from -500 to 0, since the ceiling
  // leaves no room above.
  const double d = floor_ * std::pow(base_, static_cast<double>(attempt));
  const double c = std::max(std::min(d, ceiling_), floor_);
  if (c == 0) {
    return 0;
  }
  const double j = c * 100 * jitter_ / 100;
  const auto lower = static_cast<std::int64_t>(std::max(-j, floor_ - c));
  const auto upper = static_cast<std::int64_t>(std::min(j, ceiling_ - c));
  if (lower > upper) {
    // a ceiling below the floor leaves no room to move: no jitter
    return static_cast<std::uint64_t>(c);
  }
  // One engine per thread needs no lock and is seeded once.
  thread_local std::mt19937 engine{ std::random_device{}() };
  std::uniform_int_distribution<std::int64_t> draw{ lower, upper };
  return static_cast<std::uint64_t>(c + static_cast<double>(draw(engine)));
}
} // namespace tarnwick::core::app_telemetry
