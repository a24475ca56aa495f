// A seeded fuzz loop over everything that reads bytes from the network: the frame parser, the
// packet codec and the response decoders. Run it under SANITIZE=address to catch memory faults.

#include "core/error_codes.hxx"
#include "core/io/mcbp_parser.hxx"
#include "core/mcbp/codec.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/protocol/cmd_get_collection_id.hxx"
#include "core/protocol/cmd_get_error_map.hxx"
#include "core/protocol/cmd_hello.hxx"
#include "core/protocol/cmd_sasl_auth.hxx"
#include "core/protocol/cmd_sasl_list_mechs.hxx"
#include "core/protocol/cmd_sasl_step.hxx"
#include "core/protocol/cmd_select_bucket.hxx"
#include "core/protocol/frame_text.hxx"
#include "core/protocol/server_request.hxx"
#include "core/protocol/status_mapping.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <system_error>

#include <snappy.h>

namespace {
using namespace tarnwick::core;
using io::mcbp_message;
using io::mcbp_parser;
using tarnwick::test::bytes;
using tarnwick::test::concat;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::raw_frame;

// Stands in as the body type for server_request, whose own parsing is what decode_everything wants
// to run. The opcode equals that of the push seed, and parse turns down nothing but an empty body,
// so mutated contents get past it.
struct any_push_body
{
  static constexpr std::uint8_t opcode{ 0x01 };
  bool parse(const io::header_buffer&, const io::frame_body& body, const protocol::response_info&)
  {
    return !body.empty();
  }
};

// Decodes one message as the given body type and reads the derived texts and codes. A
// std::system_error carrying protocol_error is an accepted outcome for damaged input. Another code
// fails the assertion, and an exception of another type leaves the function and fails the test.
template<typename Body>
void
decode_as(const mcbp_message& msg)
{
  try {
    // client_response takes the message by rvalue, while the caller still needs it for the next
    // body type, so each decoder gets a copy.
    auto copy = msg;
    protocol::client_response<Body> response(std::move(copy), { "127.0.0.1", 11210 });
    (void)response.error_message();
    (void)protocol::map_status_code(response.opcode(), static_cast<std::uint16_t>(response.status()));
  } catch (const std::system_error& e) {
    ASSERT_EQ(e.code(), tarnwick::errc::network::protocol_error);
  }
}

// Runs the message through each decoder whatever its opcode says, so a body also meets decoders
// that were never meant for it. A failed ASSERT inside decode_as returns from that helper only and
// the remaining decoders still run; the fuzz loop checks for the failure later.
void
decode_everything(const mcbp_message& msg)
{
  decode_as<protocol::hello_response_body>(msg);
  decode_as<protocol::sasl_list_mechs_response_body>(msg);
  decode_as<protocol::sasl_auth_response_body>(msg);
  decode_as<protocol::sasl_step_response_body>(msg);
  decode_as<protocol::select_bucket_response_body>(msg);
  decode_as<protocol::get_error_map_response_body>(msg);
  decode_as<protocol::get_cluster_config_response_body>(msg);
  decode_as<protocol::get_collection_id_response_body>(msg);
  try {
    auto copy = msg;
    protocol::server_request<any_push_body> push(std::move(copy));
  } catch (const std::system_error& e) {
    ASSERT_EQ(e.code(), tarnwick::errc::network::protocol_error);
  }
  (void)protocol::parse_server_duration(msg);
  (void)protocol::header_to_text(msg.header);
  const mcbp::codec codec{ { protocol::hello_feature::collections } };
  // Header and body are passed apart here. When the codec reports no error, the size it returns
  // has to cover the 24 header bytes plus the whole body, so a 6-byte body gives 30.
  const auto decoded = codec.decode_packet(msg.header.data(), msg.body.data(), msg.body.size());
  if (!decoded.ec) {
    ASSERT_EQ(decoded.size, 24 + msg.body.size());
  }
}

// Valid frames of every kind the decoders read, as seeds for mutation.
std::vector<bytes>
seeds()
{
  std::vector<bytes> out;
  raw_frame hello{ 0x81, 0x1f };
  hello.value = from_hex("00 03 00 07 00 12");
  out.push_back(hello.encode());
  raw_frame mechs{ 0x81, 0x20 };
  mechs.value = from_text("SCRAM-SHA512 PLAIN");
  out.push_back(mechs.encode());
  raw_frame auth{ 0x18, 0x21, 0x00, 0x21 };
  auth.framing_extras = from_hex("02 00 64");
  auth.value = from_text("r=abc,s=c2FsdA==,i=4096");
  out.push_back(auth.encode());
  raw_frame error{ 0x81, 0x89, 0x01, 0x24 };
  error.value = from_text(R"({"error":{"ref":"r","context":"c"}})");
  out.push_back(error.encode());
  raw_frame errmap{ 0x81, 0xfe };
  errmap.value =
    from_text(R"({"version":2,"revision":1,"errors":{"1":{"name":"A","desc":"B","attrs":["item-only"]}}})");
  out.push_back(errmap.encode());
  raw_frame config{ 0x81, 0xb5, 0x01 };
  config.value = from_text(
    R"({"rev":1,"nodesExt":[{"hostname":"$HOST","services":{"kv":11210,"kvSSL":11207}}],"vBucketServerMap":{"numReplicas":0,"serverList":["$HOST:11210"],"vBucketMap":[[0]]}})");
  out.push_back(config.encode());
  raw_frame collection{ 0x81, 0xbb };
  collection.extras = from_hex("00 00 00 00 00 00 00 07 00 00 00 08");
  out.push_back(collection.encode());
  raw_frame push{ 0x82, 0x01, 0x01 };
  push.extras = from_hex("00 00 00 01");
  push.key = from_text("b");
  push.value = from_text("{}");
  out.push_back(push.encode());
  raw_frame compressed{ 0x81, 0x00, 0x03 };
  std::string packed;
  const std::string text(200, 'z');
  // 200 equal characters shrink to a few bytes, so the decompressed body is much longer than the
  // one on the wire. Mutating this seed reaches the decompression path with damaged snappy data.
  snappy::Compress(text.data(), text.size(), &packed);
  compressed.key = from_text("\x08k");
  compressed.value = from_text(packed);
  out.push_back(compressed.encode());
  raw_frame request{ 0x08, 0x01 };
  request.framing_extras = from_hex("13 01 00 10 f1 02 aa 3f 00 61");
  request.key = from_text("\x88\x01k");
  out.push_back(request.encode());
  return out;
}

// Applies one to four random changes in a row to its own copy, leaving the seed intact. Later
// rounds work on the result of earlier ones, so a frame may be truncated first and then have
// garbage appended.
bytes
mutate(bytes input, std::mt19937& gen)
{
  // Gives a number from 0 to n - 1. n must be at least 1, because n - 1 would wrap around for 0;
  // that is why the cases that pick an index check for an empty input first.
  const auto pick = [&gen](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  const std::size_t rounds = 1 + pick(4);
  for (std::size_t r = 0; r < rounds; ++r) {
    switch (pick(6)) {
      case 0: // flip a byte
        if (!input.empty()) {
          input[pick(input.size())] = static_cast<std::byte>(pick(256));
        }
        break;
      case 1: // change a length field of the header
        if (input.size() >= 24) {
          // Offsets 2 and 3 hold the key length, or the framing extras length and key length in
          // the 0x08 and 0x18 layouts. Offset 4 is the extras length, and 8 to 11 are the
          // big-endian body length. Changing 8 alters the announced size by multiples of 16 MiB.
          const std::size_t fields[] = { 2, 3, 4, 8, 9, 10, 11 };
          input[fields[pick(7)]] = static_cast<std::byte>(pick(256));
        }
        break;
      case 2: // truncate
        if (!input.empty()) {
          input.resize(pick(input.size()));
        }
        break;
      case 3: // append garbage
        for (std::size_t i = 0, n = pick(40); i < n; ++i) {
          input.push_back(static_cast<std::byte>(pick(256)));
        }
        break;
      case 4: // toggle the datatype bits
        if (input.size() > 5) {
          // The mask is 1, 2 or 3, never 0, so at least one of the two low bits changes. With mask
          // 2 a datatype of 0x03 becomes 0x01: the value is still compressed but no longer marked
          // so.
          input[5] ^= static_cast<std::byte>(1 + pick(3));
        }
        break;
      default: // swap the magic for another known or unknown one
        if (!input.empty()) {
          const std::uint8_t magics[] = { 0x80, 0x81, 0x08, 0x18, 0x82, 0x83, 0x00, 0xff };
          input[0] = std::byte{ magics[pick(8)] };
        }
        break;
    }
  }
  return input;
}

TEST(Fuzz, ParserAndDecodersSurviveHostileInput)
{
  // The fixed seed makes a run repeatable with the same standard library. Adding or removing a
  // random draw shifts the inputs of the iterations after it.
  std::mt19937 gen(20240611);
  const auto inputs = seeds();
  for (int iteration = 0; iteration < 20000; ++iteration) {
    bytes stream;
    const std::size_t frames = 1 + gen() % 3;
    for (std::size_t f = 0; f < frames; ++f) {
      const auto& seed = inputs[gen() % inputs.size()];
      // About a quarter of the frames go in unchanged, so intact frames also appear before and
      // after damaged ones. A wrong length in one frame moves the point where the parser looks for
      // the next.
      stream = concat({ stream, gen() % 4 == 0 ? seed : mutate(seed, gen) });
    }
    mcbp_parser parser(1 << 20);
    std::size_t start = 0;
    bool failed = false;
    // every other stream is lent piece by piece, each piece in a buffer of its own size
    const bool lend = iteration % 2 == 1;
    while (start < stream.size() && !failed) {
      const std::size_t piece = std::min<std::size_t>(stream.size() - start, 1 + gen() % 64);
      // The buffer is exactly as long as the piece and dies at the end of this pass. A read beyond
      // the piece, or through a pointer kept too long, therefore touches memory that an address
      // sanitizer can report.
      bytes read_buffer(stream.begin() + static_cast<std::ptrdiff_t>(start),
                        stream.begin() + static_cast<std::ptrdiff_t>(start + piece));
      if (lend) {
        parser.lend(read_buffer.data(), read_buffer.size());
      } else {
        parser.feed(read_buffer.data(), read_buffer.size());
      }
      start += piece;
      while (true) {
        mcbp_message msg;
        const auto r = parser.next(msg);
        if (r != mcbp_parser::result::ok) {
          failed = r == mcbp_parser::result::failure;
          break;
        }
        decode_everything(msg);
      }
      // Must come before read_buffer is destroyed: a lent piece may still hold the start of an
      // unfinished frame, which the parser has to keep for itself.
      parser.retain();
    }
    // the raw mutated bytes straight into the decoders, bypassing the parser's checks
    if (stream.size() >= 24) {
      // The first 24 bytes become the header and the rest the body, even if the header announces
      // another length. The decoders thus see lengths that disagree with the body they are given.
      mcbp_message raw;
      std::copy_n(stream.begin(), 24, raw.header.begin());
      raw.body.assign(stream.begin() + 24, stream.end());
      decode_everything(raw);
    }
    const mcbp::codec codec{ {} };
    (void)codec.decode_packet(stream.data(), stream.size());
    (void)protocol::frame_to_text(stream.data(), stream.size());
    // A fatal assertion in a helper does not leave this loop by itself, so the test stops here at
    // the first iteration that failed.
    if (HasFatalFailure()) {
      return;
    }
  }
}
} // namespace
