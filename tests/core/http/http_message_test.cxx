/*
 * Checks how content_length turns a header map into a 64-bit byte count or throws, and that copies
 * of a response body see what is appended through another copy.
 */
#include "core/io/http_message.hxx"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using tarnwick::core::io::content_length;

TEST(HttpMessage, ContentLengthReadsDecimalDigitsOnly)
{
  struct length_case
  {
    std::map<std::string, std::string> headers;
    std::uint64_t expected;
  };
  const std::vector<length_case> numbers{
    { {}, 0 },
    { { { "content-length", "1234" } }, 1234 },
    { { { "content-length", "0" } }, 0 },
    { { { "content-length", "18446744073709551615" } }, 18446744073709551615ULL },
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(content_length(c.headers), c.expected);
  }
  // A header that is present but empty throws, whereas the missing header above gives 0.
  for (const char* text : { "", "-1", "+1", " 1", "1 ", "0x10", "12a" }) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)content_length({ { "content-length", text } }), std::invalid_argument);
  }
  // This is 2^64, one past the largest uint64_t: proper digits that do not fit raise another
  // exception type than malformed text.
  EXPECT_THROW((void)content_length({ { "content-length", "18446744073709551616" } }), std::out_of_range);
}

TEST(HttpMessage, BodyCopiesShareOneStorage)
{
  tarnwick::core::io::http_response response;
  // Copied while the body is still empty, so the "abc" read from it later can only come through
  // shared storage.
  auto copy = response.body;
  response.body.append("ab");
  response.body.append("c");
  EXPECT_EQ(copy.data(), "abc");
  EXPECT_EQ(copy.number_of_rows(), 0U);
  EXPECT_FALSE(copy.ec());
  EXPECT_EQ(tarnwick::core::io::http_response{}.body.data(), "");
}
} // namespace
