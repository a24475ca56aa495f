/*
 * Tests the retry delays of the backoff calculators by sampling. Since a delay is random, `draw`
 * calls a calculator many times with the same retry count and keeps the extremes, and
 * `expect_full_jitter_within` compares these with the bound that the test table gives for that
 * count. One test covers growth, capping and fallback values, a second pins down the rounding of
 * small bounds, and the last draws a delay while the random source fails.
 */
#include "core/quellar/query_backoff.hxx"

#include "core/crypto/random_generator_provider.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace quellar = tarnwick::core::quellar;

// Enough draws that a uniform delay over 0..bound lands in the lowest and the highest quarter of
// its range with a failure chance far below anything observable; the tests then tell a delay with
// a floor (or one that stops growing) from full jitter without asserting exact values.
constexpr int draws = 400;

struct observed
{
  // The two start at the opposite ends of the type, so the first delay replaces both and no
  // special case is needed for it.
  std::int64_t lowest{ std::numeric_limits<std::int64_t>::max() };
  std::int64_t highest{ std::numeric_limits<std::int64_t>::min() };
};

observed
draw(const quellar::query_backoff_calculator& calculator, std::uint64_t retries)
{
  observed o;
  for (int i = 0; i < draws; ++i) {
    const auto delay = calculator(retries).count();
    o.lowest = std::min(o.lowest, delay);
    o.highest = std::max(o.highest, delay);
  }
  return o;
}

struct bound_case
{
  std::string name;
  quellar::query_backoff_calculator calculator;
  std::uint64_t retries;
  std::int64_t bound;
};

void
expect_full_jitter_within(const bound_case& c)
{
  const auto o = draw(c.calculator, c.retries);
  EXPECT_GE(o.lowest, 0) << c.name << " retries=" << c.retries;
  EXPECT_LE(o.highest, c.bound) << c.name << " retries=" << c.retries;
  // The quarters use integer division: for a bound of 250, `c.bound / 4` is 62, so some delay must
  // be at most 62 and another at least 188.
  EXPECT_LE(o.lowest, c.bound / 4) << c.name << " retries=" << c.retries;
  EXPECT_GE(o.highest, c.bound - c.bound / 4) << c.name << " retries=" << c.retries;
}

TEST(QuellarQueryBackoff, DelaysLieBetweenZeroAndTheBoundOfEachAttempt)
{
  // The expected bounds double from 100 and stop at 60000: 9 retries give 100 * 2^9 = 51200, while
  // 10 would give 102400 and are capped.
  const quellar::query_backoff_calculator defaults = quellar::default_backoff_calculator;
  const auto odd_defaults = quellar::exponential_backoff(0, -5, 0.0);
  // The third argument is the growth factor: 250 * 3 = 750 after one retry, then 250 * 9 = 2250,
  // which the maximum cuts to 1000.
  const auto steep = quellar::exponential_backoff(250, 1000, 3.0);
  const std::vector<bound_case> cases{
    { "default", defaults, 0, 100 },
    { "default", defaults, 1, 200 },
    { "default", defaults, 2, 400 },
    { "default", defaults, 3, 800 },
    { "default", defaults, 4, 1600 },
    { "default", defaults, 5, 3200 },
    { "default", defaults, 6, 6400 },
    { "default", defaults, 7, 12800 },
    { "default", defaults, 8, 25600 },
    { "default", defaults, 9, 51200 },
    { "default", defaults, 10, 60000 },
    { "default", defaults, 11, 60000 },
    // 2^1100 is infinite as a double
    { "default", defaults, 1100, 60000 },
    { "default", defaults, std::numeric_limits<std::uint64_t>::max(), 60000 },
    { "0, -5, 0.0 fall back to the defaults", odd_defaults, 0, 100 },
    { "0, -5, 0.0 fall back to the defaults", odd_defaults, 3, 800 },
    { "0, -5, 0.0 fall back to the defaults", odd_defaults, 12, 60000 },
    { "250, 1000, 3.0", steep, 0, 250 },
    { "250, 1000, 3.0", steep, 1, 750 },
    { "250, 1000, 3.0", steep, 2, 1000 },
    { "250, 1000, 3.0", steep, 3, 1000 },
    { "min above max: the max", quellar::exponential_backoff(500, 100, 2.0), 0, 100 },
    // beyond 32 bits the bound is held as the largest 32-bit count
    { "max beyond 32 bits",
      quellar::exponential_backoff(100, std::numeric_limits<std::int64_t>::max(), 2.0),
      40,
      std::numeric_limits<std::int32_t>::max() },
  };
  for (const auto& c : cases) {
    expect_full_jitter_within(c);
  }
}

TEST(QuellarQueryBackoff, TheBoundIsRoundedHalfAwayFromZeroAndReached)
{
  // With a minimum of 1 and a maximum too high to matter, the bound is simply `factor` to the
  // power of `retries`, rounded: 1.5^3 = 3.375 becomes 3.
  struct rounding_case
  {
    double factor;
    std::uint64_t retries;
    std::int64_t bound;
  };
  const std::vector<rounding_case> cases{
    { 1.5, 1, 2 }, // 1.5 rounds up, truncation would give 1
    { 2.5, 1, 3 }, // 2.5 rounds away from zero, not to the even 2
    { 1.5, 3, 3 }, // 3.375
    { 1.5, 0, 1 },
  };
  for (const auto& c : cases) {
    const auto o = draw(quellar::exponential_backoff(1, 1000, c.factor), c.retries);
    EXPECT_EQ(o.lowest, 0) << c.factor << "^" << c.retries;
    // Exact equality is practical here because the range is tiny. A bound of 3 leaves four
    // possible delays, so 400 uniform draws practically cannot miss the highest.
    EXPECT_EQ(o.highest, c.bound) << c.factor << "^" << c.retries;
  }
}

class failing_random_source : public tarnwick::core::RandomGeneratorProvider::platform
{
public:
  // A non-zero errno value reports that opening failed; `fill` fails as well, so neither call can
  // supply random bytes.
  int open() override { return ENOSYS; }
  bool fill(void* /* destination */, std::uint32_t /* size */) override { return false; }
};

TEST(QuellarQueryBackoff, StillDrawsWhenTheRandomSourceIsMissing)
{
  // The source is swapped through a static call, so the calculator meets it without being handed
  // it. The delay has to be drawn before the next call replaces the failing source, which must not
  // stay in place for other tests.
  tarnwick::core::RandomGeneratorProvider::setPlatformForTesting(std::make_shared<failing_random_source>());
  const auto delay = quellar::default_backoff_calculator(2);
  tarnwick::core::RandomGeneratorProvider::setPlatformForTesting(nullptr);
  EXPECT_GE(delay.count(), 0);
  // Two retries give a bound of 100 * 2^2 = 400. A single draw can show no more than that the
  // delay lies in range.
  EXPECT_LE(delay.count(), 400);
}
} // namespace
