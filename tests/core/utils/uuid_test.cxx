/*
 * Checks the conversion of UUIDs to and from text, and the values the random generator draws.
 * Fixed byte patterns pin the text form in both directions, and random values must survive a round
 * trip. Malformed texts must raise an error with an exact message. The remaining tests draw many
 * values, on one thread and then on several, and look at their fixed bits, their free bits and
 * their uniqueness.
 */
#include "core/utils/uuid.hxx"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace uuid = tarnwick::core::uuid;

// Each byte holds its own index, so a byte that is swapped, skipped or misplaced changes the text.
uuid::uuid_t
counting_bytes()
{
  uuid::uuid_t value{};
  for (std::size_t i = 0; i < value.size(); ++i) {
    value[i] = static_cast<std::uint8_t>(i);
  }
  return value;
}

TEST(Uuid, TextForm)
{
  EXPECT_EQ(uuid::to_string(uuid::uuid_t{}), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(uuid::to_string(counting_bytes()), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  uuid::uuid_t ones{};
  ones.fill(0xFF);
  EXPECT_EQ(uuid::to_string(ones), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Uuid, ReadsItsTextFormInEitherCase)
{
  EXPECT_EQ(uuid::from_string("00010203-0405-0607-0809-0a0b0c0d0e0f"), counting_bytes());
  EXPECT_EQ(uuid::from_string("00010203-0405-0607-0809-0A0B0C0D0E0F"), counting_bytes());
  for (int i = 0; i < 100; ++i) {
    const auto value = uuid::random();
    EXPECT_EQ(uuid::from_string(uuid::to_string(value)), value);
  }
}

TEST(Uuid, RejectsMalformedText)
{
  struct invalid_case
  {
    std::string text;
    std::string message;
  };
  const std::string wrong_size = "tarnwick::core::uuid::from_string: string was wrong size got: ";
  const std::string no_hyphen = "tarnwick::core::uuid::from_string: hyphen not found where expected";
  const std::string bad_digit = "tarnwick::core::from_hex_digit: character was not in hexadecimal range";
  // Size is checked first, then the characters from left to right, so the earliest fault decides
  // the message. The last text has a bad digit at index 7 and a missing hyphen at index 8, and
  // must report the digit. The texts that lack a hyphen are still 36 characters long, or the size
  // check would refuse them.
  const std::vector<invalid_case> cases{
    { "", wrong_size + "0 (expected: 36)" },
    { "00010203-0405-0607-0809-0a0b0c0d0e0", wrong_size + "35 (expected: 36)" },
    { "00010203-0405-0607-0809-0a0b0c0d0e0f0", wrong_size + "37 (expected: 36)" },
    { "000102030-405-0607-0809-0a0b0c0d0e0f", no_hyphen },
    { "00010203-0405-0607-0809a0a0b0c0d0e0f", no_hyphen },
    { "00010203-0405-0607-0809-0a0b0c0d0e0g", bad_digit },
    { "0001020g0-405-0607-0809-0a0b0c0d0e0f", bad_digit },
  };
  for (const auto& c : cases) {
    try {
      (void)uuid::from_string(c.text);
      ADD_FAILURE() << "no error for \"" << c.text << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST(Uuid, RandomValuesAreVersionFour)
{
  std::set<uuid::uuid_t> seen;
  // every bit outside the version and variant fields takes both values over the draws
  uuid::uuid_t ones_seen{};
  uuid::uuid_t zeros_seen{};
  for (int i = 0; i < 1000; ++i) {
    const auto value = uuid::random();
    EXPECT_EQ(value[6] >> 4U, 4) << uuid::to_string(value);
    // the RFC 4122 variant: the two top bits of byte 8 are 1 and 0
    EXPECT_EQ(value[8] >> 6U, 2) << uuid::to_string(value);
    const auto text = uuid::to_string(value);
    // Byte 6 starts at index 14, after 12 digits and two hyphens; byte 8 starts at 19, after 16
    // digits and three hyphens. Top bits 1 and 0 leave 8, 9, a or b as its first digit.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    for (std::size_t b = 0; b < value.size(); ++b) {
      ones_seen[b] = static_cast<std::uint8_t>(ones_seen[b] | value[b]);
      // The complement is computed as an int, so it is narrowed to eight bits before it is merged.
      zeros_seen[b] = static_cast<std::uint8_t>(zeros_seen[b] | static_cast<std::uint8_t>(~value[b]));
    }
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 1000U);
  for (std::size_t b = 0; b < ones_seen.size(); ++b) {
    // Bits that cannot vary are filled in by the mask: the four version bits of byte 6 and the two
    // variant bits of byte 8. Without it neither byte could reach 0xFF in both records.
    const std::uint8_t fixed = b == 6 ? 0xF0U : (b == 8 ? 0xC0U : 0x00U);
    EXPECT_EQ(ones_seen[b] | fixed, 0xFF) << "byte " << b;
    EXPECT_EQ(zeros_seen[b] | fixed, 0xFF) << "byte " << b;
  }
}

// Each thread seeds its own generator from the system's random source: no two threads repeat
// each other's sequence.
TEST(Uuid, ThreadsDrawIndependentValues)
{
  constexpr int threads = 4;
  constexpr int per_thread = 200;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed. The results are read after all threads are joined.
  std::vector<std::vector<uuid::uuid_t>> drawn(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&drawn, t] {
      for (int i = 0; i < per_thread; ++i) {
        drawn[t].push_back(uuid::random());
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  std::set<uuid::uuid_t> seen;
  for (const auto& values : drawn) {
    seen.insert(values.begin(), values.end());
  }
  // A value drawn twice, by one thread or by two, would leave fewer than 4 * 200 = 800 entries in
  // the set.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}
} // namespace
