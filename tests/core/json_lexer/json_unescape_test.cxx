/*
 * Checks json_unescape, which decodes the escapes of a JSON string into a caller's buffer and
 * reports flags, an error and its position. The helper unescape hides the buffers and output
 * pointers and returns a single outcome, which the two tests compare field by field, first with
 * each escape decoded and then with a table that selects some.
 */
#include "core/utils/json_unescape.hxx"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::utils::json;

struct outcome
{
  std::string text;
  json_lexer_error error;
  std::uint32_t flags;
  std::ptrdiff_t error_at; // offset into the input, -1 when there is no error
};

outcome
unescape(const std::string& in, const std::uint8_t* decode = nullptr)
{
  std::string out(in.size(), '\0');
  // The flags and the error start with values that no case expects, so a call that left either one
  // unwritten would fail the comparison.
  std::uint32_t flags = 0xFFFF;
  auto error = json_lexer_error::garbage_trailing;
  const char* at = nullptr;
  const auto written = json_unescape(in.data(), out.data(), in.size(), decode, &flags, &error, &at);
  out.resize(written);
  // The position is used only after an error; on success the pointer may still be null.
  return { out, error, flags, error == json_lexer_error::success ? -1 : at - in.data() };
}

TEST(JsonUnescape, DecodesEscapesAndReportsMalformedOnes)
{
  struct unescape_case
  {
    std::string in;
    outcome expected;
  };
  using e = json_lexer_error;
  const std::uint32_t u = json_special_nonascii;
  const std::vector<unescape_case> cases{
    { "plain", { "plain", e::success, 0, -1 } },
    { R"(a\"b)", { "a\"b", e::success, 0, -1 } },
    { R"(\\\/\b\f\n\r\t)", { "\\/\b\f\n\r\t", e::success, 0, -1 } },
    { R"(\u0041\u00e9)", { "A\xc3\xa9", e::success, u, -1 } },
    { R"(x\u20AC)", { "x\xe2\x82\xac", e::success, u, -1 } },
    { R"(\uD83D\uDE00!)", { "\xf0\x9f\x98\x80!", e::success, u, -1 } },
    { R"(\u0000)", { std::string(1, '\0'), e::success, u, -1 } },
    { R"(ab\x)", { "", e::escape_invalid, 0, 2 } },
    { "ab\\", { "", e::escape_invalid, 0, 2 } },
    { R"(\u12)", { "", e::uescape_tooshort, 0, 0 } },
    { R"(a\u12G4)", { "", e::percent_badhex, 0, 1 } },
    { R"(\uDE00)", { "", e::invalid_codepoint, u, 0 } },
    { R"(\uD83D)", { "", e::invalid_codepoint, u, 6 } },
    { R"(\uD83D\u0041)", { "", e::invalid_codepoint, u, 6 } },
    { R"(\uD83Dx\uDE00)", { "", e::invalid_codepoint, u, 6 } },
    { R"(\uD83D\n)", { "", e::invalid_codepoint, u, 6 } },
  };
  for (const auto& c : cases) {
    const auto got = unescape(c.in);
    EXPECT_EQ(got.text, c.expected.text) << c.in;
    EXPECT_EQ(got.error, c.expected.error) << c.in;
    EXPECT_EQ(got.flags, c.expected.flags) << c.in;
    EXPECT_EQ(got.error_at, c.expected.error_at) << c.in;
  }
}

TEST(JsonUnescape, OnlyListedEscapesAreDecodedBesideQuoteAndBackslash)
{
  std::array<std::uint8_t, 128> decode{};
  decode['n'] = 1;
  const auto got = unescape(R"(\t\n\"\\\u0041)", decode.data());
  EXPECT_EQ(got.error, json_lexer_error::success);
  EXPECT_EQ(got.text, "\\t\n\"\\\\u0041");
  EXPECT_EQ(got.flags, 0U);
}
} // namespace
