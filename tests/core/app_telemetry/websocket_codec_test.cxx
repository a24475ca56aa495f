#include "core/metrics/websocket_codec.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
using tarnwick::core::websocket_callbacks;
using tarnwick::core::websocket_codec;
using tarnwick::core::websocket_payload;
namespace websocket = tarnwick::core::websocket;

// Writes every callback as one line: "kind:payload".
class event_log : public websocket_callbacks
{
public:
  void on_text(websocket_codec& /* codec */, websocket_payload p) override { add("text", p); }
  void on_binary(websocket_codec& /* codec */, websocket_payload p) override { add("binary", p); }
  void on_ping(websocket_codec& /* codec */, websocket_payload p) override { add("ping", p); }
  void on_pong(websocket_codec& /* codec */, websocket_payload p) override { add("pong", p); }
  void on_close(websocket_codec& /* codec */, websocket_payload p) override { add("close", p); }
  void on_open(websocket_codec& /* codec */) override { events.emplace_back("open"); }
  void on_error(websocket_codec& /* codec */, const std::string& message) override
  {
    events.push_back("error:" + message);
  }

  std::vector<std::string> events{};

private:
  void add(const char* kind, websocket_payload p)
  {
    events.push_back(std::string{ kind } + ":" + std::string{ p.text() });
  }
};

std::string
bytes(std::initializer_list<int> values)
{
  std::string out;
  for (auto v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::string
upgrade_response(const std::string& key)
{
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         websocket::accept_value(key) + "\r\n\r\n";
}

// A codec past the handshake.
struct open_codec
{
  open_codec()
  {
    codec.feed(upgrade_response(codec.key()));
    log.events.clear();
  }

  event_log log{};
  websocket_codec codec{ log };
};

TEST(WebsocketCodec, AcceptValueOfTheOpeningHandshakeExample)
{
  EXPECT_EQ(websocket::accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  event_log log;
  const websocket_codec a{ log };
  const websocket_codec b{ log };
  EXPECT_EQ(a.key().size(), 24U);
  EXPECT_NE(a.key(), b.key());
}

TEST(WebsocketCodec, FrameExamplesOfTheBaseFraming)
{
  const std::string hello{ "Hello" };
  const std::string masked_hello = bytes({ 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58 });
  const std::string p256(256, 'x');
  const std::string p64k(65536, 'y');
  struct example
  {
    const char* name;
    std::string wire;
    std::vector<std::string> events;
  };
  const std::vector<example> examples{
    { "unmasked text", bytes({ 0x81, 0x05 }) + hello, { "text:Hello" } },
    { "masked text", bytes({ 0x81, 0x85 }) + masked_hello, { "text:Hello" } },
    { "fragmented unmasked text", bytes({ 0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f }), { "text:Hello" } },
    { "unmasked ping", bytes({ 0x89, 0x05 }) + hello, { "ping:Hello" } },
    { "masked pong", bytes({ 0x8a, 0x85 }) + masked_hello, { "pong:Hello" } },
    { "256 bytes binary, 16-bit length", bytes({ 0x82, 0x7e, 0x01, 0x00 }) + p256, { "binary:" + p256 } },
    { "64 KiB binary, 64-bit length",
      bytes({ 0x82, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00 }) + p64k,
      { "binary:" + p64k } },
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    {
      open_codec c;
      c.codec.feed(e.wire);
      EXPECT_EQ(c.log.events, e.events);
    }
    // byte by byte: nothing is raised before the frame is complete
    open_codec c;
    for (std::size_t i = 0; i < e.wire.size(); ++i) {
      c.codec.feed(e.wire.substr(i, 1));
      if (i + 1 < e.wire.size() && e.events.size() == 1) {
        ASSERT_TRUE(c.log.events.empty()) << "after byte " << i;
      }
    }
    EXPECT_EQ(c.log.events, e.events);
  }
}

TEST(WebsocketCodec, EveryMalformedFrameIsRefusedOnceAndForAll)
{
  struct malformed
  {
    const char* name;
    std::string wire;
    std::string error;
  };
  const std::vector<malformed> cases{
    { "RSV1 set", bytes({ 0xc1, 0x00 }), "Decoding error: unsupported error: reserved bit used" },
    { "RSV2 set", bytes({ 0xa2, 0x00 }), "Decoding error: unsupported error: reserved bit used" },
    { "RSV3 set", bytes({ 0x92, 0x00 }), "Decoding error: unsupported error: reserved bit used" },
    { "close without FIN", bytes({ 0x08, 0x00 }), "Decoding error: unsupported error: fragmented control frame" },
    { "ping without FIN", bytes({ 0x09, 0x00 }), "Decoding error: unsupported error: fragmented control frame" },
    { "pong without FIN", bytes({ 0x0a, 0x00 }), "Decoding error: unsupported error: fragmented control frame" },
    { "text inside a fragmented message",
      bytes({ 0x01, 0x01, 'a', 0x81, 0x01, 'b' }),
      "Decoding error: unsupported error: expected continuation frame" },
    { "binary inside a fragmented message",
      bytes({ 0x02, 0x01, 'a', 0x82, 0x01, 'b' }),
      "Decoding error: unsupported error: expected continuation frame" },
    { "ping with 16-bit length",
      bytes({ 0x89, 0x7e, 0x00, 0x7e }),
      "Decoding error: unsupported error: control frame is too long" },
    { "close with 64-bit length",
      bytes({ 0x88, 0x7f, 0, 0, 0, 0, 0, 0, 0, 1 }),
      "Decoding error: unsupported error: control frame is too long" },
    { "64-bit length beyond any buffer",
      bytes({ 0x82, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0 }),
      "Decoding error: unsupported error: frame is too long" },
    { "length above the message bound",
      bytes({ 0x82, 0x7f, 0, 0, 0, 0, 0, 0x10, 0, 1 }),
      "Decoding error: unsupported error: frame is too long" },
    { "continuation without a message", bytes({ 0x80, 0x01, 'a' }), "Unexpected continuation frame" },
    { "opcode 3", bytes({ 0x83, 0x00 }), "Unexpected frame.type: 3" },
    { "opcode 7", bytes({ 0x87, 0x00 }), "Unexpected frame.type: 7" },
    { "opcode 11", bytes({ 0x8b, 0x00 }), "Unexpected frame.type: 11" },
    { "opcode 15", bytes({ 0x8f, 0x00 }), "Unexpected frame.type: 15" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_codec o;
    // a good frame first, and one after the bad one that must never be seen
    o.codec.feed(bytes({ 0x89, 0x01, 'p' }) + c.wire + bytes({ 0x81, 0x01, 'z' }));
    EXPECT_EQ(o.log.events, (std::vector<std::string>{ "ping:p", "error:" + c.error }));
    o.log.events.clear();
    o.codec.feed(bytes({ 0x81, 0x01, 'z' }));
    EXPECT_EQ(o.log.events, (std::vector<std::string>{ "error:" + c.error }));
  }
}

TEST(WebsocketCodec, ControlFramesBetweenFragmentsAndPendingBytes)
{
  open_codec o;
  // text fragment, ping, final continuation, then half of the next text frame
  o.codec.feed(bytes({ 0x01, 0x02, 'a', 'b', 0x89, 0x01, 'p', 0x80, 0x01, 'c', 0x81 }));
  EXPECT_EQ(o.log.events, (std::vector<std::string>{ "ping:p", "text:abc" }));
  o.codec.feed(bytes({ 0x01, 'd' }));
  EXPECT_EQ(o.log.events, (std::vector<std::string>{ "ping:p", "text:abc", "text:d" }));
  // a binary message in three pieces, a masked continuation among them
  o.log.events.clear();
  o.codec.feed(bytes({ 0x02, 0x01, 'x', 0x00, 0x81, 1, 2, 3, 4, 'y' ^ 1, 0x80, 0x01, 'z' }));
  EXPECT_EQ(o.log.events, (std::vector<std::string>{ "binary:xyz" }));
}

// An empty read (an empty buffer has no address) before or during the handshake changes nothing.
TEST(WebsocketCodec, AnEmptyReadChangesNothing)
{
  event_log log;
  websocket_codec codec{ log };
  codec.feed(std::string_view{});
  const auto response = upgrade_response(codec.key());
  codec.feed(response.substr(0, 10));
  codec.feed(std::string_view{});
  codec.feed(response.substr(10));
  codec.feed(std::string_view{});
  EXPECT_EQ(log.events, std::vector<std::string>{ "open" });
}

TEST(WebsocketCodec, HandshakeResponses)
{
  struct response
  {
    const char* name;
    // $ACCEPT stands for the right accept value
    std::string text;
    std::string event;
  };
  const std::string accept_header = "Sec-WebSocket-Accept: $ACCEPT\r\n";
  const std::vector<response> cases{
    { "valid",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept_header + "\r\n",
      "open" },
    { "tokens in any case beside others",
      "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, \tUPGRADE \r\n" + accept_header + "\r\n",
      "open" },
    { "status 200 with body",
      "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok",
      "error:Response status must be 101. (200 OK)" },
    { "status 400",
      "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n",
      "error:Response status must be 101. (400 Bad Request)" },
    { "no connection header",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n" + accept_header + "\r\n",
      "error:Request has MUST contain Connection header field with value including \"Upgrade\"" },
    { "connection without the token",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, upgrades\r\n" + accept_header +
        "\r\n",
      "error:Request has MUST contain Connection header field with value including \"Upgrade\"" },
    { "upgrade to something else",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket2\r\nConnection: Upgrade\r\n" + accept_header + "\r\n",
      "error:Request has MUST contain Upgrade header field with value including \"websocket\"" },
    { "wrong accept",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
      "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
      "error:Request has MUST contain Sec-WebSocket-Accept with valid key" },
    { "missing accept",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
      "error:Request has MUST contain Sec-WebSocket-Accept with valid key" },
    { "not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "error:Failed to parse HTTP response: HPE_INVALID_CONSTANT" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event_log log;
    websocket_codec codec{ log };
    auto text = c.text;
    if (const auto at = text.find("$ACCEPT"); at != std::string::npos) {
      text.replace(at, 7, websocket::accept_value(codec.key()));
    }
    // in two pieces, cut inside a header: nothing happens before the response is complete
    const auto cut = text.size() / 2;
    codec.feed(text.substr(0, cut));
    if (c.name != std::string{ "not HTTP" }) {
      EXPECT_TRUE(log.events.empty());
    }
    codec.feed(text.substr(cut));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.front(), c.event);
  }
}

TEST(WebsocketCodec, FrameAfterTheUpgradeInTheSameReadWaitsForTheNextFeed)
{
  event_log log;
  websocket_codec codec{ log };
  codec.feed(upgrade_response(codec.key()) + bytes({ 0x81, 0x02, 'h' }));
  EXPECT_EQ(log.events, (std::vector<std::string>{ "open" }));
  codec.feed(bytes({ 'i' }));
  EXPECT_EQ(log.events, (std::vector<std::string>{ "open", "text:hi" }));
}

TEST(WebsocketCodec, BuiltFramesAreMaskedWithTheShortestLength)
{
  struct built
  {
    std::size_t payload;
    std::size_t header;
    int length_byte;
  };
  for (const auto& b : { built{ 0, 2, 0x80 },
                         built{ 125, 2, 0x80 | 125 },
                         built{ 126, 4, 0xfe },
                         built{ 65535, 4, 0xfe },
                         built{ 65536, 10, 0xff } }) {
    SCOPED_TRACE(b.payload);
    std::vector<std::byte> payload(b.payload);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<std::byte>(i * 7);
    }
    auto frame = websocket_codec::encode_binary(payload);
    ASSERT_EQ(frame.size(), b.header + 4 + b.payload);
    EXPECT_EQ(std::to_integer<int>(frame[0]), 0x82);
    EXPECT_EQ(std::to_integer<int>(frame[1]), b.length_byte);
    const auto decoded = websocket::decode_frame(frame.data(), frame.size(), false);
    ASSERT_EQ(decoded.result, websocket::decoded_frame::kind::frame);
    EXPECT_EQ(decoded.payload_size, b.payload);
    EXPECT_EQ(decoded.total_size, frame.size());
    EXPECT_TRUE(
      std::equal(payload.begin(), payload.end(), frame.begin() + static_cast<std::ptrdiff_t>(decoded.payload_offset)));
  }
  const auto ping = websocket_codec::encode_ping({});
  ASSERT_EQ(ping.size(), 6U);
  EXPECT_EQ(std::to_integer<int>(ping[0]), 0x89);
  EXPECT_EQ(std::to_integer<int>(ping[1]), 0x80);
  EXPECT_EQ(std::to_integer<int>(websocket_codec::encode_pong({})[0]), 0x8a);
  EXPECT_EQ(std::to_integer<int>(websocket_codec::encode_text("t")[0]), 0x81);
  EXPECT_EQ(std::to_integer<int>(websocket_codec::encode_close({})[0]), 0x88);
}
} // namespace
