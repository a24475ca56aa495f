// HTTP responses: the buffered parser fed whole, the buffered parser fed in two parts split at a
// fuzzer-chosen offset, and the streaming parser fed in those two parts and in small pieces all
// end with the same status, headers, body and completion, or fail with the same error. A body
// announced past the buffered parser's bound is refused by it alone, after the same head.

#include "core/io/http_parser.hxx"
#include "core/io/http_streaming_parser.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace {
using namespace tarnwick::core::io;
using tarnwick::fuzz::check;

struct outcome
{
  bool failure{ false };
  std::string error{};
  bool complete{ false };
  std::uint32_t status_code{ 0 };
  std::string status_message{};
  std::map<std::string, std::string> headers{};
  std::string body{};
  bool body_too_large{ false };

  bool operator==(const outcome& other) const
  {
    return failure == other.failure && error == other.error && complete == other.complete &&
           status_code == other.status_code && status_message == other.status_message && headers == other.headers &&
           body == other.body && body_too_large == other.body_too_large;
  }

  [[nodiscard]] bool same_head(const outcome& other) const
  {
    return status_code == other.status_code && status_message == other.status_message && headers == other.headers;
  }
};

// Feeds the parts until the first failure; `taken` sees the parser after each feed.
template<typename Parser, typename Taken>
outcome
feed_parts(Parser& parser, const std::vector<std::string_view>& parts, Taken taken)
{
  outcome result;
  for (const auto part : parts) {
    const auto fed = parser.feed(part);
    taken(fed, result);
    if (fed.failure) {
      result.failure = true;
      result.error = fed.error;
      result.body_too_large = fed.body_too_large;
      break;
    }
  }
  result.complete = parser.complete;
  return result;
}

outcome
buffered(const std::vector<std::string_view>& parts)
{
  http_parser parser;
  auto result = feed_parts(parser, parts, [](const auto&, outcome&) {});
  result.status_code = parser.response.status_code;
  result.status_message = parser.response.status_message;
  result.headers = parser.response.headers;
  result.body = parser.response.body.data();
  return result;
}

outcome
streamed(const std::vector<std::string_view>& parts)
{
  http_streaming_parser parser;
  auto result = feed_parts(parser, parts, [&parser](const http_parser::feed_result& fed, outcome& taken) {
    // the owner of a streamed response takes each chunk as it arrives
    taken.body += parser.body_chunk;
    parser.body_chunk.clear();
    check(fed.headers_complete == parser.headers_complete, "the feed reports the parser's header state");
  });
  result.status_code = parser.status_code;
  result.status_message = parser.status_message;
  result.headers = parser.headers;
  return result;
}

std::vector<std::string_view>
pieces(std::string_view bytes, std::size_t piece_size)
{
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece_size) {
    out.push_back(bytes.substr(at, piece_size));
  }
  return out;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The split offset and the piece size come from the input's last bytes; the rest is the stream.
  FuzzedDataProvider provider(data, size);
  const auto split_choice = provider.ConsumeIntegral<std::uint16_t>();
  const auto piece_size = provider.ConsumeIntegralInRange<std::size_t>(1, 16);
  const std::string stream = provider.ConsumeRemainingBytesAsString();
  const std::string_view bytes{ stream };
  const std::size_t split = bytes.empty() ? 0 : split_choice % (bytes.size() + 1);
  const std::vector<std::string_view> halves{ bytes.substr(0, split), bytes.substr(split) };

  const auto whole = buffered({ bytes });
  check(buffered(halves) == whole, "the buffered parser gives the same result whole and split");
  if (whole.body_too_large) {
    // no input here reaches the bound: only an announced length can pass it
    bool announced_past_bound = true;
    try {
      announced_past_bound = content_length(whole.headers) > max_response_body_size;
    } catch (const std::exception&) {
      // llhttp's reading of the value is the one that counts
    }
    check(announced_past_bound, "only a body announced past the bound is refused");
    check(whole.body.empty(), "a refused body is not read");
    check(streamed(halves).same_head(whole), "the streaming parser reads the head of a refused body alike");
    check(streamed(pieces(bytes, piece_size)).same_head(whole), "the head of a refused body, in small pieces");
    return 0;
  }
  check(streamed(halves) == whole, "the streaming parser gives the buffered parser's result");
  check(streamed(pieces(bytes, piece_size)) == whole, "the streaming parser gives the same result in small pieces");
  return 0;
}
