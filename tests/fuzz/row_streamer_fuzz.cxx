// The row streamer over any body, cut into any pieces: the header, the rows, the outcome and the
// trailer are those of the same body handed over whole (a cut never shows), and the stream always
// ends, with the end or an error, without a deadline to end it.

#include "core/http_response.hxx"
#include "core/row_streamer.hxx"
#include "tests/fuzz/fuzz_check.hxx"
#include "tests/fuzz/fuzz_cuts.hxx"

#include <asio/io_context.hpp>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;

struct streamed
{
  std::string header{};
  std::error_code header_ec{};
  std::vector<std::string> rows{};
  std::error_code outcome{};
  std::optional<std::string> trailer{};

  bool operator==(const streamed& other) const
  {
    return header == other.header && header_ec == other.header_ec && rows == other.rows && outcome == other.outcome &&
           trailer == other.trailer;
  }
};

// Runs what is ready until nothing is; a send waiting for room in the channel is not ready, so
// run() could wait for good.
void
settle(asio::io_context& io)
{
  while (io.poll() > 0) {
  }
  io.restart();
}

streamed
stream(std::vector<std::string> pieces)
{
  asio::io_context io;
  streamed out{};
  row_streamer streamer(io, http_response::from_pieces(200, std::move(pieces)), "/results/^", "fuzz");
  bool header_seen = false;
  streamer.start([&](std::string header, std::error_code ec) {
    check(!header_seen, "the header comes once");
    header_seen = true;
    out.header = std::move(header);
    out.header_ec = ec;
  });
  settle(io);
  check(header_seen, "the header, or the error before it, comes without a deadline");
  if (out.header_ec) {
    return out;
  }
  for (;;) {
    std::optional<std::pair<std::string, std::error_code>> got;
    streamer.next_row([&got](std::string row, std::error_code ec) { got.emplace(std::move(row), ec); });
    settle(io);
    check(got.has_value(), "every read is answered without a deadline");
    if (got->second || got->first.empty()) {
      out.outcome = got->second;
      break;
    }
    out.rows.push_back(std::move(got->first));
  }
  out.trailer = streamer.metadata();
  check(!out.outcome || !out.trailer.has_value(), "a failed stream keeps no trailer");
  return out;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  const auto cuts = tarnwick::fuzz::draw_cuts(input);
  const auto body = input.ConsumeRemainingBytesAsString();

  auto pieces = tarnwick::fuzz::pieces_of(body, cuts);

  const auto whole = stream({ body });
  const auto cut = stream(std::move(pieces));
  // Past the end of its document the lexer reads no further, and where that end falls among the
  // pieces shows in the header it hands out: only one JSON document is held to the property (the
  // JSON reader takes a NUL for the end of its input, so a text holding one is not such a document).
  if (body.find('\0') == std::string::npos && nlohmann::json::accept(body)) {
    check(whole == cut, "cutting the body changes nothing that comes out");
  }
  return 0;
}
