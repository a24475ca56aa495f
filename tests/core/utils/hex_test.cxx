/*
 * Checks reading hexadecimal text into a 64-bit integer and writing integers or bytes as text. The
 * two are not inverses: to_hex writes a 0x prefix, and from_hex refuses one.
 */
#include "core/utils/hex.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using tarnwick::core::from_hex;
using tarnwick::core::to_hex;

using namespace std::string_literals;

TEST(FromHex, ReadsDigitsOfEitherCase)
{
  struct hex_case
  {
    std::string text;
    std::uint64_t value;
  };
  // Empty text reads as zero and is no error. Sixteen digits fill all 64 bits.
  const std::vector<hex_case> cases{
    { "", 0 },
    { "0", 0 },
    { "ff", 255 },
    { "FF", 255 },
    { "00ff", 255 },
    { "aBcD", 0xabcd },
    { "0123456789abcdef", 0x0123456789abcdefULL },
    { std::string(16, 'f'), std::numeric_limits<std::uint64_t>::max() },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_hex(c.text), c.value) << c.text;
  }
}

TEST(FromHex, RejectsLongTextAndNonDigits)
{
  // Length is judged, not value: seventeen zeros would still be zero, yet they are refused.
  try {
    (void)from_hex(std::string(17, '0'));
    ADD_FAILURE() << "no error for 17 digits";
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "tarnwick::core::from_hex: input string too long: 17");
  }
  for (const std::string text : { "0x10", "g", " 1", "-1", "+1", "1 " }) {
    try {
      (void)from_hex(text);
      ADD_FAILURE() << "no error for \"" << text << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "tarnwick::core::from_hex_digit: character was not in hexadecimal range");
    }
  }
}

TEST(ToHex, IntegersArePaddedToTheirWidth)
{
  // The argument's type sets the number of digits, hence the explicit types: a 64-bit 1 takes
  // sixteen.
  EXPECT_EQ(to_hex(std::uint8_t{ 0 }), "0x00");
  EXPECT_EQ(to_hex(std::uint8_t{ 0xAB }), "0xab");
  EXPECT_EQ(to_hex(std::uint16_t{ 0x1A }), "0x001a");
  EXPECT_EQ(to_hex(std::uint16_t{ 0xFFFF }), "0xffff");
  EXPECT_EQ(to_hex(std::uint32_t{ 0x1234 }), "0x00001234");
  EXPECT_EQ(to_hex(std::uint32_t{ 0xDEADBEEF }), "0xdeadbeef");
  EXPECT_EQ(to_hex(std::uint64_t{ 1 }), "0x0000000000000001");
  EXPECT_EQ(to_hex(std::numeric_limits<std::uint64_t>::max()), "0xffffffffffffffff");
}

TEST(ToHex, BytesAreSpaceSeparatedPairs)
{
  EXPECT_EQ(to_hex(std::string_view{}), "");
  // The s suffix keeps the literal's full length; as a plain C string it would end at its leading
  // zero byte.
  EXPECT_EQ(to_hex("\x00\xFF"s), "0x00 0xff");
  EXPECT_EQ(to_hex("A"s), "0x41");
  const auto eight = to_hex("\x01\x23\x45\x67\x89\xAB\xCD\xEF"s);
  EXPECT_EQ(eight, "0x01 0x23 0x45 0x67 0x89 0xab 0xcd 0xef");
  // Eight groups of four characters and seven spaces make 39.
  EXPECT_EQ(eight.size(), 39U);
}
} // namespace
