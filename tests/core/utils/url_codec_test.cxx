#include "core/utils/url_codec.hxx"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {
using tarnwick::core::utils::build_form_body;
using tarnwick::core::utils::component_escape;
using tarnwick::core::utils::encoding_kind;
using tarnwick::core::utils::form_encode;
using tarnwick::core::utils::path_escape;
using tarnwick::core::utils::percent_encode;
using tarnwick::core::utils::url_decode;
using tarnwick::core::utils::url_encode;

using namespace std::string_literals;

constexpr std::array all_kinds{
  encoding_kind::path,          encoding_kind::path_segment,    encoding_kind::host,     encoding_kind::zone,
  encoding_kind::user_password, encoding_kind::query_component, encoding_kind::fragment,
};

struct encode_case
{
  std::string input;
  std::string expected;
};

TEST(PercentEncode, EscapesPerKind)
{
  // Each kind against the same text of every punctuation byte that some kind keeps.
  const std::string punctuation = "$&+,/:;=?@!'()*<>[]\"% #";
  const std::vector<std::pair<encoding_kind, std::string>> cases{
    { encoding_kind::path, "$&+,/:;=%3F@%21%27%28%29%2A%3C%3E%5B%5D%22%25%20%23" },
    { encoding_kind::path_segment, "$&+%2C%2F:%3B=%3F@%21%27%28%29%2A%3C%3E%5B%5D%22%25%20%23" },
    { encoding_kind::host, "$&+,%2F:;=%3F%40!'()*<>[]\"%25%20%23" },
    { encoding_kind::zone, "$&+,%2F:;=%3F%40!'()*<>[]\"%25%20%23" },
    { encoding_kind::user_password, "$&+,%2F%3A;=%3F%40%21%27%28%29%2A%3C%3E%5B%5D%22%25%20%23" },
    { encoding_kind::query_component, "%24%26%2B%2C%2F%3A%3B%3D%3F%40%21%27%28%29%2A%3C%3E%5B%5D%22%25+%23" },
    { encoding_kind::fragment, "$&+,/:;=?@!%27()*%3C%3E%5B%5D%22%25%20%23" },
  };
  for (const auto& [kind, expected] : cases) {
    EXPECT_EQ(percent_encode(punctuation, kind), expected) << static_cast<int>(kind);
  }
}

TEST(PercentEncode, BytesEveryKindEscapesOrKeeps)
{
  const std::string plain = "AZaz09-._~";
  for (const auto kind : all_kinds) {
    EXPECT_EQ(percent_encode(plain, kind), plain);
    EXPECT_EQ(percent_encode("\xC3\xA9", kind), "%C3%A9");
    EXPECT_EQ(percent_encode("\x01\x7F"s + '\0', kind), "%01%7F%00");
    EXPECT_EQ(percent_encode("", kind), "");
  }
}

TEST(PercentEncode, PathAndFormHelpers)
{
  EXPECT_EQ(path_escape("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(percent_encode("a/b c", encoding_kind::query_component), "a%2Fb+c");
  EXPECT_EQ(build_form_body({ { "name", "x y" }, { "dataverse", "a/b" } }), "dataverse=a%2Fb&name=x+y");
  EXPECT_EQ(build_form_body({}), "");
  EXPECT_EQ(build_form_body({ { "k", "" } }), "k=");
  EXPECT_EQ(build_form_body({ { "a=b", "c&d" } }), "a%3Db=c%26d");
}

// A URI component keeps what the query component keeps and escapes the blank like every other
// byte, so that a strict decoder reads the text back.
TEST(PercentEncode, ComponentEscapesTheBlankToo)
{
  EXPECT_EQ(component_escape("$&+,/:;=?@!'()*<>[]\"% #"),
            "%24%26%2B%2C%2F%3A%3B%3D%3F%40%21%27%28%29%2A%3C%3E%5B%5D%22%25%20%23");
  EXPECT_EQ(component_escape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(component_escape("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(component_escape("\xC3\xA9\x01\x7F"s + '\0'), "%C3%A9%01%7F%00");
  EXPECT_EQ(component_escape(""), "");
}

TEST(FormEncode, CopiesOnlyItsOwnSet)
{
  const std::vector<encode_case> cases{
    { "", "" },
    { "\t", "%09" },
    { "a b*", "a+b*" },
    { "~", "%7e" },
    { "AZaz09*-._`", "AZaz09*-._`" },
    { "a/b=c&d", "a%2fb%3dc%26d" },
    { "\xC3\xA9", "%c3%a9" },
    { "+%", "%2b%25" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_encode(c.input), c.expected) << c.input;
  }
}

TEST(UrlEncode, EncodesUtf8SequencesAndKeepsEncodedText)
{
  const std::vector<encode_case> cases{
    { "", "" },
    { " ", "%20" },
    { "http://h/p?q=1#f", "http://h/p?q=1#f" },
    { "a b", "a%20b" },
    { "%41 b", "%41" },       // already encoded from the escape on: the space stops it
    { "a+b c", "a+b" },       // '+' marks the text as encoded, too
    { "%zz", "%25zz" },       // not an escape
    { "%4", "%254" },         // cut-off escape
    { "\xC3\xA9", "%c3%a9" }, // two-byte sequence
    { "\xE2\x82\xAC", "%e2%82%ac" },
    { "\xF0\x9F\x98\x80x", "%f0%9f%98%80x" },
    { "\x80", "" },        // continuation byte cannot lead
    { "a\xF8z", "a" },     // nor can 11111xxx
    { "ab\xC3", "ab%c3" }, // cut off by the end of the text
    { "\xC3"
      "a",
      "%c3%61" }, // the sequence's bytes are taken whatever they are
    { "\"<>", "%22%3c%3e" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.input), c.expected) << c.input;
  }
}

struct decode_case
{
  std::string input;
  std::optional<std::string> expected;
};

TEST(UrlDecode, DecodesEscapesAndReportsMalformedOnes)
{
  const std::vector<decode_case> cases{
    { "", ""s },
    { "abc", "abc"s },
    { "a%20b%2f", "a b/"s },
    { "a+b", "a+b"s },
    { "%C3%a9", "\xC3\xA9"s },
    { "ab%00cd", "ab\0cd"s },
    { "ab\0cd"s, "ab"s },
    { "%4g", "\x04"s }, // the conversion stops at the first non-digit
    { "% 4", "\x04"s }, // leading white space is skipped
    { "%+4", "\x04"s }, // and a sign taken
    { "%-0", "\0"s },
    { "%", std::nullopt },
    { "a%2", std::nullopt },
    { "%zz", std::nullopt },
    { "%  ", std::nullopt },
    { "%-1", std::nullopt },
    { "%xy", std::nullopt },
    { "ok%2", std::nullopt },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_decode(c.input), c.expected) << c.input;
  }
}

TEST(UrlDecode, BufferFormCountsWhatItWrites)
{
  const std::string input = "a%20b%zz";
  std::string buffer(input.size(), 'X');
  std::size_t written = 99;
  EXPECT_FALSE(url_decode(input, buffer.data(), written));
  EXPECT_EQ(buffer.substr(0, written), "a b");

  EXPECT_TRUE(url_decode("x%41y", buffer.data(), written));
  EXPECT_EQ(buffer.substr(0, written), "xAy");
}
} // namespace
