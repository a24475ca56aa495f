/*
 * Checks that a steady-clock time plus a millisecond timeout is the exact sum where it fits, and
 * the clock's minimum or maximum where it does not. A table drives the form that is given its
 * "now"; the form that reads the clock itself is compared with a time taken just before.
 */
#include "core/utils/deadline.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace {
using tarnwick::core::utils::saturating_deadline;
using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(SaturatingDeadline, AddsOrSaturatesAtTheClockLimits)
{
  constexpr auto max_rep = std::numeric_limits<clock::rep>::max();
  constexpr auto min_rep = std::numeric_limits<clock::rep>::min();
  // Ticks are the clock's own unit. The table writes 5 ms as 5'000'000 ticks, so it holds where a
  // tick is one nanosecond.
  const auto at = [](clock::rep ticks) { return clock::time_point{ clock::duration{ ticks } }; };
  struct deadline_case
  {
    clock::time_point now;
    milliseconds timeout;
    clock::time_point expected;
  };
  // At max_rep - 10 only ten ticks are left, so 1 ms saturates, while a zero timeout at max_rep
  // itself returns it unchanged.
  const std::vector<deadline_case> cases{
    { at(1'000), milliseconds{ 0 }, at(1'000) },
    { at(1'000), milliseconds{ 5 }, at(1'000 + 5'000'000) },
    { at(1'000), milliseconds{ -1 }, at(1'000 - 1'000'000) },
    // 10^12 ms (about 32 years) fits in 64-bit nanoseconds, so the sum is exact ...
    { at(0), milliseconds{ 1'000'000'000'000 }, at(1'000'000'000'000'000'000) },
    // ... but from a late "now" it passes the clock's end ...
    { at(max_rep - 10), milliseconds{ 1'000'000'000'000 }, clock::time_point::max() },
    // ... and 10^13 ms does not convert to nanoseconds at all.
    { at(0), milliseconds{ 10'000'000'000'000 }, clock::time_point::max() },
    { at(max_rep - 10), milliseconds{ 1 }, clock::time_point::max() },
    { at(0), milliseconds{ -10'000'000'000'000 }, clock::time_point::min() },
    { at(0), milliseconds::max(), clock::time_point::max() },
    { at(0), milliseconds::min(), clock::time_point::min() },
    { at(min_rep + 10), milliseconds{ -1 }, clock::time_point::min() },
    { at(max_rep), milliseconds{ 0 }, at(max_rep) },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_deadline(c.now, c.timeout), c.expected)
      << "now=" << c.now.time_since_epoch().count() << " timeout=" << c.timeout.count();
  }
}

TEST(SaturatingDeadline, FromNowIsNeverInThePastForAHugeTimeout)
{
  // Read first, so on a steady clock the function's own reading cannot be earlier and the lower
  // bounds below hold however slowly the test runs.
  const auto before = clock::now();
  EXPECT_GT(saturating_deadline(milliseconds{ 10'000'000'000'000 }), before);
  EXPECT_EQ(saturating_deadline(milliseconds::max()), clock::time_point::max());
  const auto soon = saturating_deadline(milliseconds{ 50 });
  EXPECT_GE(soon, before + milliseconds{ 50 });
}
} // namespace
