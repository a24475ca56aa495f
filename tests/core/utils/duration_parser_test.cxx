/*
 * Fixes which texts parse_duration accepts, the nanosecond count each one gives and the exact
 * message of each refusal. One table holds valid texts, one malformed texts and one totals too
 * large to count. The rejecting loops compare the whole message, so they also show which check
 * refused the text.
 */
#include "core/utils/duration_parser.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::duration_parse_error;
using tarnwick::core::utils::parse_duration;

struct valid_case
{
  std::string text;
  std::int64_t nanoseconds;
};

TEST(ParseDuration, ReadsNumbersWithUnits)
{
  // Parts add up: "1h2m3.5s" is 3600 + 120 + 3.5 seconds. What is left below a nanosecond is cut
  // off, not rounded, so "1.9ns" gives 1. That makes the last digits matter:
  // 0.0000000000002777777777777777778h is just over 1 ns, and without its final 8 it would be just
  // under and give 0. The last two rows reach the largest 64-bit count exactly.
  const std::vector<valid_case> cases{
    { "0", 0 },
    { "+0", 0 },
    { "0s", 0 },
    { "1ns", 1 },
    { "1us", 1'000 },
    { "1\xC2\xB5s", 1'000 },
    { "1\xCE\xBCs", 1'000 },
    { "250ms", 250'000'000 },
    { "2s", 2'000'000'000 },
    { "+2s", 2'000'000'000 },
    { "3m", 180'000'000'000 },
    { "1h", 3'600'000'000'000 },
    { "1.5h", 5'400'000'000'000 },
    { "1h2m3.5s", 3'723'500'000'000 },
    { "1.9ns", 1 },
    { ".5s", 500'000'000 },
    { "1.s", 1'000'000'000 },
    { "0.123456789123s", 123'456'789 },
    { "1.000000000000000000000000000001h", 3'600'000'000'000 },
    { "0.99999999999999999999999999s", 999'999'999 },
    // Leading zeros keep the fraction small: its digits count as long as its value fits.
    { "0.00000000444444444444444446h", 16'000 },
    { "0.0000000000002777777777777777778h", 1 },
    { "0.00000000000000000000000000000000000001h", 0 },
    { "0." + std::string(100, '0') + "9h", 0 },
    { "1." + std::string(100, '0') + "9ns", 1 },
    { "10ms5ns", 10'000'005 },
    { "9223372036854775807ns", 9'223'372'036'854'775'807 },
    { "2562047h47m16.854775807s", 9'223'372'036'854'775'807 },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_duration(c.text).count(), c.nanoseconds) << c.text;
  }
}

struct invalid_case
{
  std::string text;
  std::string message;
};

TEST(ParseDuration, RejectsMalformedText)
{
  const std::string twenty_nines(20, '9');
  // Any leading minus is refused, even in "-0", although "0" and "+0" are valid. Only a lone zero
  // may go without a unit, so "00" fails. A unit runs up to the next digit or dot, which is why
  // "1s+1s" reports the unit "s+": a sign counts only at the start.
  const std::vector<invalid_case> cases{
    { "", "invalid duration: " },
    { "-0", "negative durations are not supported: -0" },
    { "-1s", "negative durations are not supported: -1s" },
    { "+", "invalid duration: +" },
    { ".", "invalid duration: ." },
    { "s", "invalid duration: s" },
    { " 1s", "invalid duration:  1s" },
    { "1s+1s", "unknown unit s+ in duration 1s+1s" },
    { "10", "missing unit in duration: 10" },
    { "00", "missing unit in duration: 00" },
    { "1..s", "missing unit in duration: 1..s" },
    { "1s2", "missing unit in duration: 1s2" },
    { "1d", "unknown unit d in duration 1d" },
    { "1S", "unknown unit S in duration 1S" },
    { "1 s", "unknown unit  s in duration 1 s" },
    { "1s ", "unknown unit s  in duration 1s " },
    { "1sec", "unknown unit sec in duration 1sec" },
    { twenty_nines + "ns", "invalid duration (leading_int overflow): " + twenty_nines + "ns" },
    { "9223372036854775808ns", "invalid duration (leading_int overflow): 9223372036854775808ns" },
    // the text is quoted as errors show outside text: escaped, and by its start and size when long
    { "1\x1b[Jm\n", R"(unknown unit \x1b[Jm\n in duration 1\x1b[Jm\n)" },
    { "\xff"
      "5s",
      R"(invalid duration: \xff5s)" },
    { std::string(300, '1') + "\t",
      "invalid duration (leading_int overflow): " + std::string(64, '1') + "… (301 bytes)" },
  };
  // Reaching ADD_FAILURE means nothing was thrown; an exception of another type escapes the
  // handler and fails the test too.
  for (const auto& c : cases) {
    try {
      (void)parse_duration(c.text);
      ADD_FAILURE() << "no error for \"" << c.text << "\"";
    } catch (const duration_parse_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Beyond the range of the nanosecond count (about 292 years) a text is an error, not a wrap.
TEST(ParseDuration, RejectsTotalsBeyondRange)
{
  // The limit is passed in different places: a number that fits until it is scaled to nanoseconds,
  // a sum one past the maximum, and "153722867m1h", whose minutes leave under 17 seconds of room
  // for the hour.
  const std::vector<std::string> texts{
    "2562048h", "9223372036854775807s", "9223372036854775807ns1ns", "2562047h47m16.854775808s", "153722867m1h",
  };
  for (const auto& text : texts) {
    try {
      (void)parse_duration(text);
      ADD_FAILURE() << "no error for \"" << text << "\"";
    } catch (const duration_parse_error& e) {
      EXPECT_EQ(std::string(e.what()), "invalid duration (overflow): " + text);
    }
  }
}

TEST(ParseDuration, ErrorIsARuntimeErrorAndLeavesTheArgument)
{
  const std::string text = "-5m";
  EXPECT_THROW((void)parse_duration(text), std::runtime_error);
  EXPECT_EQ(text, "-5m");
  const duration_parse_error copy{ duration_parse_error("x") };
  EXPECT_STREQ(copy.what(), "x");
}
} // namespace
