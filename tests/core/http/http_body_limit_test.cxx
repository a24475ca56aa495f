#include "core/io/http_parser.hxx"
#include "core/io/http_streaming_parser.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {
using tarnwick::core::io::http_parser;
using tarnwick::core::io::http_streaming_info;
using tarnwick::core::io::http_streaming_parser;
using tarnwick::core::io::max_response_body_size;

const std::string status_line = "HTTP/1.1 200 OK\r\n";

std::string
with_length(std::uint64_t length)
{
  return status_line + "content-length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string chunked_head = status_line + "transfer-encoding: chunked\r\n\r\n";
const std::string until_close_head = status_line + "connection: close\r\n\r\n";

// The body in chunks of at most 1 MiB; the last chunk only when `last`.
std::string
chunked(std::string_view body, bool last)
{
  std::string text;
  text.reserve(body.size() + body.size() / 1024 + 64);
  char size_line[32];
  for (std::size_t pos = 0; pos < body.size(); pos += 1024 * 1024) {
    const auto piece = body.substr(pos, 1024 * 1024);
    std::snprintf(size_line, sizeof(size_line), "%zx\r\n", piece.size());
    text += size_line;
    text += piece;
    text += "\r\n";
  }
  if (last) {
    text += "0\r\n\r\n";
  }
  return text;
}

std::string
chunks(std::size_t size, bool last)
{
  return chunked(std::string(size, 'c'), last);
}

struct feed_outcome
{
  http_parser::feed_result result{};
  // body bytes fed before the parser stopped taking them
  std::size_t fed{ 0 };
};

// Feeds the head, then the body in reads of 16 KiB, until the parser fails or the bytes run out.
feed_outcome
feed_all(http_parser& parser, const std::string& head, const std::string& body)
{
  feed_outcome outcome{};
  outcome.result = parser.feed(head);
  for (std::size_t pos = 0; !outcome.result.failure && pos < body.size(); pos += 16384) {
    const auto piece = std::string_view{ body }.substr(pos, 16384);
    outcome.result = parser.feed(piece);
    outcome.fed = pos + piece.size();
  }
  return outcome;
}

TEST(HttpBodyLimit, CollectedBodiesStopAtTheBound)
{
  struct limit_case
  {
    const char* name;
    std::string head;
    std::string body;
    bool fails;
    // the failure comes from the head alone, before a body byte is read
    bool refused_at_head;
  };
  const std::string at_bound(max_response_body_size, 'b');
  const std::vector<limit_case> cases{
    { "content-length of exactly the bound", with_length(max_response_body_size), at_bound, false, false },
    { "content-length one past the bound", with_length(max_response_body_size + 1), at_bound + "b", true, true },
    { "content-length 4000000000", with_length(4000000000ULL), "streamed", true, true },
    { "content-length at the top of 64 bits",
      status_line + "content-length: 18446744073709551615\r\n\r\n",
      "x",
      true,
      true },
    { "chunks of exactly the bound", chunked_head, chunks(max_response_body_size, true), false, false },
    { "chunks one byte past the bound", chunked_head, chunks(max_response_body_size + 1, true), true, false },
    { "chunks that never end", chunked_head, chunks(2 * max_response_body_size, false), true, false },
    { "a body ended by the close, past the bound", until_close_head, at_bound + "b", true, false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_parser parser;
    const auto outcome = feed_all(parser, c.head, c.body);
    EXPECT_EQ(outcome.result.failure, c.fails) << outcome.result.error;
    EXPECT_EQ(outcome.result.body_too_large, c.fails);
    EXPECT_FALSE(outcome.result.head_too_large);
    EXPECT_LE(parser.response.body.data().capacity(), max_response_body_size);
    if (!c.fails) {
      EXPECT_TRUE(outcome.result.complete);
      EXPECT_EQ(parser.response.body.data().size(), max_response_body_size);
      continue;
    }
    EXPECT_FALSE(outcome.result.complete);
    if (c.refused_at_head) {
      EXPECT_EQ(outcome.fed, 0U) << "the head alone fails the response";
      EXPECT_TRUE(parser.response.body.data().empty());
    } else {
      // failed on the read that passed the bound, not later
      EXPECT_LE(outcome.fed, max_response_body_size + 16384 + 64 * 1024);
    }
    // failed for good until a reset; a reset parser reads the next response as usual
    EXPECT_TRUE(parser.feed("0\r\n\r\n").failure);
    parser.reset();
    const auto next = feed_all(parser, with_length(2), "{}");
    EXPECT_FALSE(next.result.failure) << next.result.error;
    EXPECT_FALSE(next.result.body_too_large);
    EXPECT_TRUE(next.result.complete);
    EXPECT_EQ(parser.response.body.data(), "{}");
  }
}

// Rows cut out while they arrive are not collected: neither the announced length nor the size
// of the body counts against the bound (the row lexer keeps its own bounds), and a streamed
// response's body is the reader's to pull.
TEST(HttpBodyLimit, RowStreamedAndStreamedBodiesAreNotBounded)
{
  std::string rows;
  const std::string row = R"({"padding":")" + std::string(1000, 'r') + R"("},)";
  const std::size_t count = max_response_body_size / row.size() + 1000;
  rows.reserve(count * row.size() + 64);
  rows += R"({"results":[)";
  for (std::size_t i = 0; i < count; ++i) {
    rows += row;
  }
  rows += R"({}],"status":"success"})";
  ASSERT_GT(rows.size(), max_response_body_size);

  for (const bool announced : { true, false }) {
    SCOPED_TRACE(announced ? "content-length" : "chunked");
    http_parser parser;
    std::uint64_t delivered = 0;
    http_streaming_info info{ "/results/^", 4, [&delivered](std::string&&) {
                               ++delivered;
                               return tarnwick::core::utils::json::stream_control{};
                             } };
    parser.response.body.enable_json_streaming(std::move(info));
    const auto outcome = announced ? feed_all(parser, with_length(rows.size()), rows)
                                   : feed_all(parser, chunked_head, chunked(rows, true));
    EXPECT_FALSE(outcome.result.failure) << outcome.result.error;
    EXPECT_TRUE(outcome.result.complete);
    EXPECT_FALSE(parser.response.body.ec()) << parser.response.body.ec().message();
    EXPECT_EQ(delivered, count + 1);
    EXPECT_EQ(parser.response.body.data(), R"({"results":[],"status":"success"})");
  }

  http_streaming_parser streamed;
  const auto head = streamed.feed(with_length(4000000000ULL));
  EXPECT_FALSE(head.failure) << head.error;
  EXPECT_TRUE(head.headers_complete);
}
} // namespace
