#include "core/metrics/telemetry_backoff.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {
using tarnwick::core::app_telemetry::exponential_backoff_with_jitter;

TEST(AppTelemetryBackoff, DelaysDoubleFromTheFloorWithinHalfOfThemselves)
{
  struct range
  {
    std::uint64_t attempt;
    std::uint64_t low;
    std::uint64_t high;
  };
  const std::vector<range> ranges{
    { 0, 100, 150 },          { 1, 100, 300 },          { 3, 400, 1200 },         { 10, 51200, 153600 },
    { 15, 1638400, 3600000 }, { 16, 1800000, 3600000 }, { 64, 1800000, 3600000 },
  };
  exponential_backoff_with_jitter calculator{ 100.0, 3600000.0, 2.0, 0.5 };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.attempt);
    std::uint64_t lowest = UINT64_MAX;
    std::uint64_t highest = 0;
    for (int draw = 0; draw < 500; ++draw) {
      const auto d = calculator.delay_for(r.attempt);
      ASSERT_GE(d, r.low);
      ASSERT_LE(d, r.high);
      lowest = std::min(lowest, d);
      highest = std::max(highest, d);
    }
    // the jitter is really drawn, over most of the range
    EXPECT_LT(lowest, r.low + (r.high - r.low) / 4);
    EXPECT_GT(highest, r.high - (r.high - r.low) / 4);
  }
  // a ceiling under the floor leaves no room for jitter
  exponential_backoff_with_jitter low_ceiling{ 100.0, 50.0, 2.0, 0.5 };
  EXPECT_EQ(low_ceiling.delay_for(5), 100U);
}

} // namespace
