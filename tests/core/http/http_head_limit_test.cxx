#include "core/io/http_parser.hxx"
#include "core/io/http_streaming_parser.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
using tarnwick::core::io::http_parser;
using tarnwick::core::io::http_streaming_parser;
using tarnwick::core::io::max_response_head_size;

const std::string status_line = "HTTP/1.1 200 OK\r\n";
const std::string head_end = "content-length: 2\r\n\r\n";

// A head of exactly `size` bytes (status line, one filler header, the closing lines), then "{}".
std::string
response_with_head_of(std::size_t size)
{
  const std::string name = "x-filler: ";
  const auto filler = size - status_line.size() - name.size() - 2 - head_end.size();
  return status_line + name + std::string(filler, 'a') + "\r\n" + head_end + "{}";
}

const std::string chunked_head = status_line + "transfer-encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n";

std::string
many_fields(std::size_t count)
{
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "x-h" + std::to_string(i) + ": v\r\n";
  }
  return text;
}

// A chunked "{}" whose trailer is one field "x: " followed by `value`, then the end.
std::string
chunked_with_trailer(const std::string& value)
{
  return chunked_head + "x: " + value + "\r\n\r\n";
}

struct limit_case
{
  const char* name;
  std::string bytes;
  bool fails;
};

// Feeds in pieces of `step` bytes until the parser fails or the bytes run out.
template<typename Parser>
tarnwick::core::io::http_parser::feed_result
feed_all(Parser& parser, const std::string& bytes, std::size_t step)
{
  tarnwick::core::io::http_parser::feed_result result{};
  for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
    result = parser.feed(std::string_view{ bytes }.substr(pos, std::min(step, bytes.size() - pos)));
    if (result.failure) {
      break;
    }
  }
  return result;
}

template<typename Parser>
void
check_limits()
{
  const std::vector<limit_case> cases{
    { "head of exactly the bound", response_with_head_of(max_response_head_size), false },
    { "head one byte over the bound", response_with_head_of(max_response_head_size + 1), true },
    { "one huge header value", status_line + "x-big: " + std::string(4 * max_response_head_size, 'v') + "\r\n", true },
    { "endless distinct headers", status_line + many_fields(20000), true },
    { "huge status text", "HTTP/1.1 200 " + std::string(2 * max_response_head_size, 'K') + "\r\n", true },
    // llhttp skips the blanks before a value without a callback: the bytes still count
    { "endless blanks before a value", status_line + "x-a:" + std::string(2 * max_response_head_size, ' '), true },
    // the trailer of a chunked body is held to the head's bound, however many reads it spans
    { "trailer of exactly the bound", chunked_with_trailer(std::string(max_response_head_size - 4, 't')), false },
    { "one huge trailer value", chunked_with_trailer(std::string(4 * max_response_head_size, 't')), true },
    { "endless distinct trailers", chunked_head + many_fields(20000), true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t step : { c.bytes.size(), std::size_t{ 16384 }, std::size_t{ 1000 } }) {
      SCOPED_TRACE(testing::Message() << "feeds of " << step << " bytes");
      Parser parser;
      auto result = feed_all(parser, c.bytes, step);
      EXPECT_EQ(result.failure, c.fails);
      EXPECT_EQ(result.head_too_large, c.fails);
      if (c.fails) {
        EXPECT_EQ(result.error, "HPE_HEADER_OVERFLOW");
        EXPECT_EQ(parser.error_name(), "HPE_HEADER_OVERFLOW");
        // failed for good: even a proper ending is refused
        auto again = parser.feed("\r\n\r\n");
        EXPECT_TRUE(again.failure);
        EXPECT_TRUE(again.head_too_large);
      } else {
        EXPECT_TRUE(result.complete);
      }
    }
  }
}

TEST(HttpHeadLimit, BufferedParserBoundsTheHead)
{
  check_limits<http_parser>();
}

TEST(HttpHeadLimit, StreamingParserBoundsTheHead)
{
  check_limits<http_streaming_parser>();
}

TEST(HttpHeadLimit, BodyIsNotCountedAgainstTheHead)
{
  const std::string body(4 * max_response_head_size, 'b');
  const std::string bytes = status_line + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  http_parser buffered;
  auto result = feed_all(buffered, bytes, 16384);
  EXPECT_FALSE(result.failure) << result.error;
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(buffered.response.body.data(), body);

  http_streaming_parser streamed;
  result = feed_all(streamed, bytes, 16384);
  EXPECT_FALSE(result.failure) << result.error;
  EXPECT_TRUE(result.complete);

  // a reset parser counts its new head from zero
  buffered.reset();
  result = feed_all(buffered, response_with_head_of(max_response_head_size), 16384);
  EXPECT_FALSE(result.failure) << result.error;
}
} // namespace
