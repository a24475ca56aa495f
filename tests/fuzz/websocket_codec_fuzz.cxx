// The app telemetry collector's WebSocket frames as the client decodes them: after an accepted
// upgrade, any bytes in any cuts raise the same events as the same bytes in one piece (up to the
// first error, which ends the connection either way); a decoded frame lies inside its input; and
// every frame the client builds decodes to its opcode and payload.

#include "core/metrics/websocket_codec.hxx"
#include "tests/fuzz/fuzz_check.hxx"
#include "tests/fuzz/fuzz_cuts.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;

class event_log : public websocket_callbacks
{
public:
  void on_text(websocket_codec& /* codec */, websocket_payload p) override { add("text", p); }
  void on_binary(websocket_codec& /* codec */, websocket_payload p) override { add("binary", p); }
  void on_ping(websocket_codec& /* codec */, websocket_payload p) override { add("ping", p); }
  void on_pong(websocket_codec& /* codec */, websocket_payload p) override { add("pong", p); }
  void on_close(websocket_codec& /* codec */, websocket_payload p) override { add("close", p); }
  void on_open(websocket_codec& /* codec */) override { add("open", {}); }
  void on_error(websocket_codec& /* codec */, const std::string& message) override
  {
    // the parser's reason may name another byte of a bad head when the head comes in pieces
    check(!message.empty(), "an error says what it is");
    if (!failed) {
      events.push_back("error");
    }
    failed = true;
  }

  std::vector<std::string> events{};
  bool failed{ false };

private:
  void add(const char* kind, websocket_payload p)
  {
    check(!failed, "nothing is raised after an error but the error");
    events.push_back(std::string{ kind } + ":" + std::string{ p.text() });
  }
};

std::vector<std::string>
events_of(const std::vector<std::string>& pieces, bool upgraded)
{
  event_log log;
  websocket_codec codec(log);
  if (upgraded) {
    codec.feed("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               websocket::accept_value(codec.key()) + "\r\n\r\n");
  }
  for (const auto& piece : pieces) {
    codec.feed(piece);
  }
  return log.events;
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider input(data, size);
  const bool upgraded = input.ConsumeBool();
  const auto cuts = tarnwick::fuzz::draw_cuts(input);
  const auto bytes = input.ConsumeRemainingBytesAsString();

  auto pieces = tarnwick::fuzz::pieces_of(bytes, cuts);
  check(events_of({ bytes }, upgraded) == events_of(pieces, upgraded), "cutting the input changes no event");

  for (const bool continuing : { false, true }) {
    std::vector<std::byte> copy(reinterpret_cast<const std::byte*>(bytes.data()),
                                reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
    const auto frame = websocket::decode_frame(copy.data(), copy.size(), continuing);
    if (frame.result == websocket::decoded_frame::kind::frame) {
      check(frame.total_size <= bytes.size(), "a frame lies inside its input");
      check(frame.payload_offset + frame.payload_size == frame.total_size, "the payload ends the frame");
    }
  }

  for (const auto code : { websocket::opcode::text, websocket::opcode::binary, websocket::opcode::ping }) {
    // a control frame carries at most 125 bytes
    const auto payload = std::string_view{ bytes }.substr(0, code == websocket::opcode::ping ? 125 : 200);
    auto encoded = websocket::encode_frame(code, reinterpret_cast<const std::byte*>(payload.data()), payload.size());
    const auto frame = websocket::decode_frame(encoded.data(), encoded.size(), false);
    check(frame.result == websocket::decoded_frame::kind::frame, "a built frame decodes");
    check(frame.opcode == static_cast<std::uint8_t>(code) && frame.fin, "with its opcode and FIN");
    check(frame.total_size == encoded.size(), "and nothing after it");
    const std::string_view decoded{ reinterpret_cast<const char*>(encoded.data()) + frame.payload_offset,
                                    frame.payload_size };
    check(decoded == payload, "to its payload");
  }
  return 0;
}
