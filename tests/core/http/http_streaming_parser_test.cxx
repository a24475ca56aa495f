#include "core/io/http_streaming_parser.hxx"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {
using tarnwick::core::io::http_streaming_parser;

const std::string chunked_response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nconnection: close\r\n"
                                     "transfer-encoding: chunked\r\n\r\n"
                                     "a\r\n{\"results\"\r\n8\r\n:[1,2,3]\r\n1\r\n}\r\n0\r\n\r\n";
const std::string framed_response = "HTTP/1.1 200 OK\r\ncontent-length: 17\r\n\r\n{\"results\":[1,2]}";

struct stream_case
{
  const char* name;
  std::string bytes;
  std::string body;
  bool must_close;
};

TEST(HttpStreamingParser, ReportsTheHeadThenHandsOnTheBody)
{
  const std::vector<stream_case> cases{
    { "chunked", chunked_response, "{\"results\":[1,2,3]}", true },
    { "content-length framed", framed_response, "{\"results\":[1,2]}", false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t step : { c.bytes.size(), std::size_t{ 1 }, std::size_t{ 7 } }) {
      SCOPED_TRACE(testing::Message() << "read size " << step);
      http_streaming_parser parser;
      std::string body;
      int head_reports = 0;
      bool complete = false;
      for (std::size_t pos = 0; pos < c.bytes.size(); pos += step) {
        ASSERT_FALSE(complete);
        auto result = parser.feed(std::string_view{ c.bytes }.substr(pos, step));
        ASSERT_FALSE(result.failure) << result.error;
        if (result.headers_complete && head_reports == 0) {
          ++head_reports;
          // the head is all there when it is reported
          EXPECT_EQ(parser.status_code, 200U);
          EXPECT_EQ(parser.status_message, "OK");
          EXPECT_EQ(tarnwick::core::io::must_close_connection(parser.headers), c.must_close);
        }
        body += std::exchange(parser.body_chunk, {});
        complete = result.complete;
      }
      EXPECT_EQ(head_reports, 1);
      EXPECT_TRUE(complete);
      EXPECT_EQ(body, c.body);
    }
  }
}

TEST(HttpStreamingParser, ExchangeKeepsEachParserOnItsOwnStream)
{
  // The head goes to one parser; after the exchange the parsed head sits in the other one,
  // while the first keeps reading the same message.
  const auto head_end = chunked_response.find("\r\n\r\n") + 4;
  http_streaming_parser reading;
  auto head = reading.feed(std::string_view{ chunked_response }.substr(0, head_end));
  ASSERT_TRUE(head.headers_complete);
  ASSERT_FALSE(head.complete);

  http_streaming_parser taken;
  std::swap(reading, taken);
  EXPECT_EQ(taken.status_code, 200U);
  EXPECT_EQ(taken.headers.at("content-type"), "application/json");
  EXPECT_TRUE(taken.headers_complete);
  EXPECT_TRUE(reading.headers.empty());
  EXPECT_FALSE(reading.headers_complete);

  auto rest = reading.feed(std::string_view{ chunked_response }.substr(head_end));
  ASSERT_FALSE(rest.failure) << rest.error;
  EXPECT_TRUE(rest.complete);
  EXPECT_EQ(reading.body_chunk, "{\"results\":[1,2,3]}");

  // the other parser is at the start of a fresh stream
  auto fresh = taken.feed(framed_response);
  ASSERT_FALSE(fresh.failure) << fresh.error;
  EXPECT_TRUE(fresh.complete);
}

TEST(HttpStreamingParser, ParserMadeByMovingHasNoStreamUntilAssignedInto)
{
  http_streaming_parser original;
  ASSERT_FALSE(original.feed("HTTP/1.1 200 OK\r\n").failure);
  http_streaming_parser moved{ std::move(original) };
  auto result = moved.feed("content-length: 0\r\n\r\n");
  EXPECT_TRUE(result.failure);
  EXPECT_FALSE(result.error.empty());

  http_streaming_parser target{ std::move(moved) };
  target = std::move(original);
  result = target.feed("content-length: 0\r\n\r\n");
  ASSERT_FALSE(result.failure) << result.error;
  EXPECT_TRUE(result.complete);
}

TEST(HttpStreamingParser, MalformedChunkFails)
{
  http_streaming_parser parser;
  auto result = parser.feed("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabcxyz\r\n0\r\n\r\n");
  EXPECT_TRUE(result.failure);
  EXPECT_TRUE(result.headers_complete);
  EXPECT_EQ(result.error.rfind("HPE_", 0), 0U) << result.error;
  EXPECT_EQ(parser.error_name(), result.error);
}

TEST(HttpStreamingParser, ResetClearsEverything)
{
  http_streaming_parser parser;
  ASSERT_TRUE(parser.feed(framed_response).complete);
  parser.reset();
  EXPECT_EQ(parser.status_code, 0U);
  EXPECT_TRUE(parser.status_message.empty());
  EXPECT_TRUE(parser.headers.empty());
  EXPECT_TRUE(parser.body_chunk.empty());
  EXPECT_FALSE(parser.headers_complete);
  EXPECT_FALSE(parser.complete);
  auto result = parser.feed(chunked_response);
  ASSERT_FALSE(result.failure) << result.error;
  EXPECT_TRUE(result.complete);
}
} // namespace
