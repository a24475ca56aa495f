/*
 * Pins down the exact text and bytes of the Base64 encoder and decoder. Known pairs are run in
 * both directions, then a buffer with every byte value makes a round trip with and without line
 * breaks. The remaining tests fix where newlines go, which irregular input still decodes, and
 * which exception text each rejected input gives.
 */
#include "core/crypto/base64.hxx"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace base64 = tarnwick::core::base64;

namespace {
// RFC 4648 section 10, both directions.
TEST(Base64, Rfc4648Vectors)
{
  const std::pair<std::string, std::string> cases[] = {
    { "", "" },
    { "f", "Zg==" },
    { "fo", "Zm8=" },
    { "foo", "Zm9v" },
    { "foob", "Zm9vYg==" },
    { "fooba", "Zm9vYmE=" },
    { "foobar", "Zm9vYmFy" },
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64::encode(plain), encoded);
    EXPECT_EQ(base64::decode_to_string(encoded), plain);
  }
}

TEST(Base64, EncodesEveryByteValueAndDecodesItBack)
{
  std::vector<std::byte> all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<std::byte>(i));
  }
  const auto text = base64::encode(all);
  // 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters: 344.
  EXPECT_EQ(text.size(), 344U);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(base64::decode(text), all);
  // The second argument adds newlines, so this round trip also needs the decoder to skip them.
  EXPECT_EQ(base64::decode(base64::encode(all, true)), all);
}

TEST(Base64, LineBreaksFollowEverySixtyFourCharacters)
{
  const std::string forty_eight(48, 'x');
  const auto one_line = base64::encode(forty_eight, true);
  // 48 bytes encode to exactly 64 characters; a full last line still gets its newline, and only
  // one.
  EXPECT_EQ(one_line.size(), 65U);
  EXPECT_EQ(one_line, base64::encode(forty_eight) + "\n");

  const auto two_lines = base64::encode(forty_eight + "y", true);
  // The 49th byte starts a new line: 'y' is 0x79, whose bits split into 30 ('e') and 16 ('Q'),
  // followed by two pads.
  EXPECT_EQ(two_lines, base64::encode(forty_eight) + "\neQ==\n");

  EXPECT_EQ(base64::encode("abc", true), "YWJj\n");
  EXPECT_EQ(base64::encode(std::string(96, 'x'), true).size(), 128U + 2U);
  EXPECT_EQ(base64::encode("", true), "");
}

TEST(Base64, DecodeSkipsWhiteSpaceBetweenGroupsAndReadsPaddingAnywhere)
{
  // In "YQ=x" the character after the first pad is not validated, and "YQ==YQ==" shows that
  // padding does not end the input.
  const std::pair<std::string, std::string> cases[] = {
    { " YWJj", "abc" }, { "YWJj\n", "abc" },  { "YWJj ", "abc" }, { "\t\v\fYWJj", "abc" },
    { "YQ=x", "a" },    { "YQ==YQ==", "aa" }, { "YWI=", "ab" },   { "YWJj\r\nYWJj", "abcabc" },
  };
  for (const auto& [encoded, plain] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64::decode_to_string(encoded), plain);
  }
  EXPECT_TRUE(base64::decode("").empty());
}

TEST(Base64, DecodeFailures)
{
  // White space is rejected inside a group, unlike between groups. "YWJjY" fails although its
  // first group is complete, because one character is left over.
  const std::pair<std::string, std::string> cases[] = {
    { "YW Jj", "tarnwick::core::base64::code2val Invalid input character" },
    { "YWJ", "tarnwick::core::base64::decode invalid input" },
    { "YWJjY", "tarnwick::core::base64::decode invalid input" },
    { "Y-Jj", "tarnwick::core::base64::code2val Invalid input character" },
    { "Y_Jj", "tarnwick::core::base64::code2val Invalid input character" },
    { "=QWE", "tarnwick::core::base64::code2val Invalid input character" },
    { "Q=WE", "tarnwick::core::base64::code2val Invalid input character" },
  };
  for (const auto& [encoded, message] : cases) {
    SCOPED_TRACE(encoded);
    try {
      static_cast<void>(base64::decode(encoded));
      FAIL() << "decoded";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(Base64, Code2ValCoversTheAlphabetOnly)
{
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // An int counter can reach 128 and end the loop, which a signed 8-bit char could not. The pad
  // '=' is among the values that must throw.
  for (int c = -128; c < 128; ++c) {
    const auto position = alphabet.find(static_cast<char>(c));
    if (position != std::string::npos) {
      EXPECT_EQ(base64::code2val(static_cast<char>(c)), position);
    } else {
      EXPECT_THROW(static_cast<void>(base64::code2val(static_cast<char>(c))), std::invalid_argument) << c;
    }
  }
}
} // namespace
