// Key-value frames: the same byte stream fed whole and in random-sized pieces, fed or lent, gives
// the same sequence of frames and failures; every frame the codec decodes decodes alike from its
// parts and from the contiguous frame, and a decoded packet that the codec can encode again
// decodes back to an equal packet.

#include "core/io/mcbp_parser.hxx"
#include "core/mcbp/codec.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {
using namespace tarnwick::core;
using io::mcbp_message;
using io::mcbp_parser;
using protocol::hello_feature;
using tarnwick::fuzz::check;

// One step of the parser: a complete frame, or the failure that ends the stream.
struct event
{
  bool failure{ false };
  io::header_buffer header{};
  std::vector<std::byte> body{};

  bool operator==(const event& other) const
  {
    return failure == other.failure && header == other.header && body == other.body;
  }
};

// Takes every frame the buffered bytes complete; true when the stream has failed.
bool
drain(mcbp_parser& parser, std::vector<event>& events)
{
  for (;;) {
    mcbp_message msg;
    switch (parser.next(msg)) {
      case mcbp_parser::result::ok:
        events.push_back({ false, msg.header, msg.body.to_vector() });
        break;
      case mcbp_parser::result::need_data:
        return false;
      case mcbp_parser::result::failure:
        events.push_back({ true, {}, {} });
        return true;
    }
  }
}

// Fed, or lent from a read buffer of the piece's size that is overwritten once the parser has
// kept what the frames left of it.
std::vector<event>
parse_in_pieces(const std::vector<std::byte>& stream, std::uint32_t seed, std::size_t max_piece, bool lend)
{
  std::minstd_rand random{ seed };
  std::uniform_int_distribution<std::size_t> piece_size{ 1, max_piece };
  mcbp_parser parser;
  std::vector<event> events;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t size = std::min(piece_size(random), stream.size() - at);
    std::vector<std::byte> read_buffer(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                       stream.begin() + static_cast<std::ptrdiff_t>(at + size));
    if (lend) {
      parser.lend(read_buffer.data(), read_buffer.size());
    } else {
      parser.feed(read_buffer.data(), read_buffer.size());
    }
    at += size;
    const bool failed = drain(parser, events);
    parser.retain();
    std::fill(read_buffer.begin(), read_buffer.end(), std::byte{ 0xee });
    if (failed) {
      break;
    }
  }
  return events;
}

bool
same_packet(const mcbp::packet& a, const mcbp::packet& b)
{
  return a.magic == b.magic && a.opcode == b.opcode && a.datatype == b.datatype && a.status == b.status &&
         a.vbucket == b.vbucket && a.opaque == b.opaque && a.cas == b.cas && a.collection_id == b.collection_id &&
         a.key == b.key && a.extras == b.extras && a.value == b.value && a.barrier_frame == b.barrier_frame &&
         a.durability_level_frame == b.durability_level_frame &&
         a.durability_timeout_frame == b.durability_timeout_frame && a.stream_id_frame == b.stream_id_frame &&
         a.open_tracing_frame == b.open_tracing_frame && a.server_duration_frame == b.server_duration_frame &&
         a.user_impersonation_frame == b.user_impersonation_frame &&
         a.preserve_expiry_frame == b.preserve_expiry_frame && a.response_frame_1 == b.response_frame_1 &&
         a.response_frame_2 == b.response_frame_2 &&
         std::equal(a.unsupported_frames.begin(),
                    a.unsupported_frames.end(),
                    b.unsupported_frames.begin(),
                    b.unsupported_frames.end(),
                    [](const auto& x, const auto& y) { return x.type == y.type && x.data == y.data; });
}

// What the encoder writes differently from what it read, or refuses, is left out: unknown frame
// entries, the response entries it never writes, the server duration it rounds, the random-key
// collection id it keeps in the extras, and an empty key that would get a collection-id prefix.
bool
encodable(const mcbp::packet& packet, bool collections)
{
  return packet.unsupported_frames.empty() && !packet.response_frame_1 && !packet.response_frame_2 &&
         !packet.server_duration_frame && packet.opcode != protocol::client_opcode::get_random_key &&
         !(collections && packet.key.empty());
}

void
check_codec(const event& frame, bool collections)
{
  std::set<hello_feature> features{ hello_feature::alt_request_support,
                                    hello_feature::sync_replication,
                                    hello_feature::open_tracing,
                                    hello_feature::preserve_ttl,
                                    hello_feature::tracing };
  if (collections) {
    features.insert(hello_feature::collections);
  }
  const mcbp::codec codec{ features };
  const auto parts = codec.decode_packet(frame.header.data(), frame.body.data(), frame.body.size());
  std::vector<std::byte> contiguous(frame.header.begin(), frame.header.end());
  contiguous.insert(contiguous.end(), frame.body.begin(), frame.body.end());
  const auto whole = codec.decode_packet(contiguous.data(), contiguous.size());
  check(parts.ec == whole.ec, "a frame decodes alike from its parts and whole");
  if (parts.ec) {
    check(parts.size == 0, "a frame that does not decode has no size");
    return;
  }
  check(parts.size == contiguous.size() && whole.size == contiguous.size(), "a decoded frame has its own size");
  check(same_packet(parts.packet, whole.packet), "a frame decodes to the same packet from its parts and whole");
  if (!encodable(parts.packet, collections)) {
    return;
  }
  const auto encoded = codec.encode_packet(parts.packet);
  if (!encoded) {
    return;
  }
  const auto again = codec.decode_packet(encoded->data(), encoded->size());
  check(!again.ec, "an encoded packet decodes");
  check(again.size == encoded->size(), "an encoded packet decodes as one frame");
  check(same_packet(again.packet, parts.packet), "decode, encode, decode gives an equal packet");
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The piece sizes and the collections choice come from the input's last bytes; the rest is the
  // stream as a server would send it.
  FuzzedDataProvider provider(data, size);
  const auto seed = provider.ConsumeIntegral<std::uint32_t>();
  const auto max_piece = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  const bool collections = provider.ConsumeBool();
  const auto remaining = provider.ConsumeRemainingBytes<std::uint8_t>();
  const std::vector<std::byte> stream(reinterpret_cast<const std::byte*>(remaining.data()),
                                      reinterpret_cast<const std::byte*>(remaining.data() + remaining.size()));

  mcbp_parser parser;
  parser.feed(stream);
  std::vector<event> whole;
  drain(parser, whole);

  check(parse_in_pieces(stream, seed, max_piece, false) == whole, "whole and in pieces give the same frames");
  check(parse_in_pieces(stream, seed, max_piece, true) == whole, "whole and in lent pieces give the same frames");
  for (const auto& frame : whole) {
    if (!frame.failure) {
      std::size_t announced = 0;
      for (std::size_t i = 8; i < 12; ++i) {
        announced = announced << 8U | std::to_integer<std::size_t>(frame.header[i]);
      }
      check(frame.body.size() == announced, "a frame's header announces its body");
      check_codec(frame, collections);
    }
  }
  return 0;
}
