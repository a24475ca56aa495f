/*
 * Feeds literal HTTP/1.1 responses to http_parser and checks that the outcome depends on the bytes
 * and not on how the reads cut them. parse_pieces runs one text through a fresh parser with the
 * given cuts and gathers the last feed's result and the parsed response in one value; every_byte
 * supplies the finest cutting, one byte per feed. The table tests compare such values. The later
 * tests drive a parser directly, to check that its state survives a move, that an error sticks and
 * that a reset clears the way for another response.
 */
#include "core/io/http_parser.hxx"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {
using tarnwick::core::io::http_parser;

// What one run left behind, copied out because the parser itself is local to parse_pieces.
// failure, error and last_complete describe the last feed made; the fields from status_code on are
// read once feeding has stopped.
struct parsed
{
  bool failure{ false };
  std::string error{};
  // number of feeds that reported complete, and whether the last one did
  int complete_reports{ 0 };
  bool last_complete{ false };
  std::uint32_t status_code{ 0 };
  std::string status_message{};
  std::map<std::string, std::string> headers{};
  std::string body{};
  bool must_close{ false };
};

// Feeds the bytes in pieces cut at the given positions (ascending), stopping at the first failure.
parsed
parse_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts)
{
  http_parser parser;
  parsed out;
  std::size_t start = 0;
  // Each feed begins where the one before ended, so cuts {3, 7} over 10 bytes feed [0, 3), [3, 7)
  // and [7, 10). A cut smaller than its predecessor would make end - start wrap around.
  auto feed = [&](std::size_t end) {
    auto result = parser.feed(std::string_view{ bytes }.substr(start, end - start));
    start = end;
    out.failure = result.failure;
    out.error = result.error;
    out.last_complete = result.complete;
    if (result.complete) {
      ++out.complete_reports;
    }
  };
  for (auto cut : cuts) {
    feed(cut);
    if (out.failure) {
      break;
    }
  }
  // The tail after the last cut, or the whole text when there are no cuts. After a failure it is
  // left out, so that error stays the one of the piece that failed.
  if (!out.failure) {
    feed(bytes.size());
  }
  out.status_code = parser.response.status_code;
  out.status_message = parser.response.status_message;
  out.headers = parser.response.headers;
  out.body = parser.response.body.data();
  out.must_close = parser.response.must_close_connection();
  return out;
}

std::vector<std::size_t>
every_byte(const std::string& bytes)
{
  std::vector<std::size_t> cuts;
  // Neither 0 nor size() is a cut, as either would add an empty feed. Four bytes give the cuts 1,
  // 2 and 3, hence four pieces of one byte; a text of one byte gives no cuts.
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    cuts.push_back(i);
  }
  return cuts;
}

struct response_case
{
  const char* name;
  std::string bytes;
  std::uint32_t status_code;
  std::string status_message;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Expected values follow the parser's own conventions: header names are in lower case, and a
// trailer field lands in the same map as the headers. In the chunked case the sizes 5, 1 and 6 add
// up to the 12 bytes of "hello world!", and the chunk extension leaves no trace. The 204 case
// completes without a content-length because that status has no body.
const std::vector<response_case> well_formed{
  { "content-length framed",
    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\n\r\n{\"a\":[1,2]}",
    200,
    "OK",
    { { "content-type", "application/json" }, { "content-length", "11" } },
    "{\"a\":[1,2]}" },
  { "chunked with an extension and a trailer",
    "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
    "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nx-trailer: t\r\n\r\n",
    200,
    "OK",
    { { "transfer-encoding", "chunked" }, { "x-trailer", "t" } },
    "hello world!" },
  { "upper-case names lower-cased, last repeated header wins, values kept",
    "HTTP/1.1 503 Service Unavailable\r\nX-Request-ID: AbC\r\nRetry-After: 1\r\nretry-after: 2\r\n"
    "Content-Length: 0\r\n\r\n",
    503,
    "Service Unavailable",
    { { "x-request-id", "AbC" }, { "retry-after", "2" }, { "content-length", "0" } },
    "" },
  { "empty header value and a status line without reason phrase",
    "HTTP/1.1 204\r\nx-empty:\r\nx-next: n\r\n\r\n",
    204,
    "",
    { { "x-empty", "" }, { "x-next", "n" } },
    "" },
  { "long header name and value",
    "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Basic realm=\"Tarnwick Analytics\"\r\n"
    "content-length: 4\r\n\r\nnope",
    401,
    "Unauthorized",
    { { "www-authenticate", "Basic realm=\"Tarnwick Analytics\"" }, { "content-length", "4" } },
    "nope" },
};

TEST(HttpParser, SameResponseWhateverTheReadBoundaries)
{
  for (const auto& c : well_formed) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::size_t>> splits{ {}, every_byte(c.bytes) };
    // every single cut position, so that each header piece is split once somewhere
    for (std::size_t i = 1; i < c.bytes.size(); ++i) {
      splits.push_back({ i });
    }
    for (const auto& cuts : splits) {
      SCOPED_TRACE(testing::Message() << "pieces: " << cuts.size() + 1
                                      << (cuts.size() == 1 ? " at " + std::to_string(cuts[0]) : ""));
      auto out = parse_pieces(c.bytes, cuts);
      ASSERT_FALSE(out.failure) << out.error;
      EXPECT_TRUE(out.last_complete);
      // Together with last_complete this pins completion to the final byte: a parser that reported
      // it one feed early would either count 2 or end with last_complete false.
      EXPECT_EQ(out.complete_reports, 1);
      EXPECT_EQ(out.status_code, c.status_code);
      EXPECT_EQ(out.status_message, c.status_message);
      EXPECT_EQ(out.headers, c.headers);
      EXPECT_EQ(out.body, c.body);
    }
  }
}

// A server that sends more than the one response asked for (a second response in the same read,
// here after a bodiless 204): however the bytes are cut, the parser ends the same way, and never
// fails at once on the bytes it is handed in one piece. What follows the first response is the
// caller's to refuse; the parser only must not depend on the read boundaries.
TEST(HttpParser, BytesAfterACompleteResponseGiveTheSameResultWhateverTheReadBoundaries)
{
  const std::string bytes = "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // The uncut run is the reference for every two-piece run below, including the cut that falls
  // exactly between the two responses.
  const auto whole = parse_pieces(bytes, {});
  ASSERT_FALSE(whole.failure) << whole.error;
  EXPECT_TRUE(whole.last_complete);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "cut at " << i);
    const auto split = parse_pieces(bytes, { i });
    EXPECT_FALSE(split.failure) << split.error;
    EXPECT_TRUE(split.last_complete);
    EXPECT_EQ(split.status_code, whole.status_code);
    EXPECT_EQ(split.status_message, whole.status_message);
    EXPECT_EQ(split.headers, whole.headers);
    EXPECT_EQ(split.body, whole.body);
  }
}

TEST(HttpParser, ConnectionCloseIsExactlyFiveBytes)
{
  struct close_case
  {
    std::string header;
    bool must_close;
  };
  // The header name matches in either spelling, since names are stored in lower case, but the
  // value is compared byte for byte, so "Close" does not ask for closing.
  const std::vector<close_case> cases{
    { "connection: close\r\n", true },
    { "Connection: close\r\n", true },
    { "connection: Close\r\n", false },
    { "connection: keep-alive\r\n", false },
    { "", false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    std::string bytes = "HTTP/1.1 200 OK\r\n" + c.header + "content-length: 2\r\n\r\n{}";
    for (const auto& cuts : { std::vector<std::size_t>{}, every_byte(bytes) }) {
      auto out = parse_pieces(bytes, cuts);
      ASSERT_FALSE(out.failure) << out.error;
      EXPECT_EQ(out.must_close, c.must_close);
    }
  }
}

TEST(HttpParser, MalformedInputFailsWithTheLlhttpErrorName)
{
  struct malformed_case
  {
    const char* name;
    std::string bytes;
  };
  const std::vector<malformed_case> cases{
    { "bad protocol in the status line", "HTPT/1.1 200 OK\r\n\r\n" },
    { "status code that is not a number", "HTTP/1.1 2x0 OK\r\n\r\n" },
    { "header line without colon", "HTTP/1.1 200 OK\r\nbroken header\r\n\r\n" },
    { "content-length that is not a number", "HTTP/1.1 200 OK\r\ncontent-length: abc\r\n\r\n" },
    { "chunk size that is not hexadecimal", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nhello\r\n" },
    { "chunk longer than announced", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& cuts : { std::vector<std::size_t>{}, every_byte(c.bytes) }) {
      auto out = parse_pieces(c.bytes, cuts);
      EXPECT_TRUE(out.failure);
      // rfind from position 0 can only match at the start, so this is a prefix test. The rest of
      // the name is left open, and the text is printed when the prefix is missing.
      EXPECT_EQ(out.error.rfind("HPE_", 0), 0U) << out.error;
      EXPECT_FALSE(out.last_complete);
    }
  }
}

TEST(HttpParser, StaysFailedAfterAnError)
{
  http_parser parser;
  auto first = parser.feed("HTTP/1.1 200 OK\r\nbroken\r\n");
  ASSERT_TRUE(first.failure);
  // On their own these bytes would be a proper end of the head, so the failure here comes from the
  // remembered error and not from the new input.
  auto again = parser.feed("content-length: 0\r\n\r\n");
  EXPECT_TRUE(again.failure);
  EXPECT_EQ(again.error, first.error);
  EXPECT_EQ(parser.error_name(), first.error);
}

TEST(HttpParser, MovedParserGoesOnWithTheSameMessage)
{
  // The text breaks off inside a header name. The half-read "content-len" has to pass through a
  // move construction and then a move assignment before "gth" completes it.
  const std::string bytes = "HTTP/1.1 200 OK\r\ncontent-len";
  http_parser first;
  ASSERT_FALSE(first.feed(bytes).failure);
  http_parser second{ std::move(first) };
  http_parser third;
  third = std::move(second);
  auto result = third.feed("gth: 3\r\n\r\nabc");
  ASSERT_FALSE(result.failure) << result.error;
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(third.response.headers.at("content-length"), "3");
  EXPECT_EQ(third.response.body.data(), "abc");
}

TEST(HttpParser, ResetStartsANewResponse)
{
  http_parser parser;
  ASSERT_TRUE(parser.feed("HTTP/1.1 404 Not Found\r\nx: 1\r\ncontent-length: 1\r\n\r\nz").complete);
  // Copies of a body share storage, so reset has to give the response a new one instead of
  // emptying the old; otherwise this copy would read "ok" at the end of the test.
  auto old_body = parser.response.body;
  parser.reset();
  EXPECT_FALSE(parser.complete);
  EXPECT_EQ(parser.response.status_code, 0U);
  EXPECT_TRUE(parser.response.headers.empty());
  auto result = parser.feed("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
  ASSERT_FALSE(result.failure) << result.error;
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(parser.response.status_code, 200U);
  EXPECT_EQ(parser.response.body.data(), "ok");
  // the earlier response keeps its own storage
  EXPECT_EQ(old_body.data(), "z");
}
} // namespace
