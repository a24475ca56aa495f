#include "core/error_codes.hxx"
#include "core/mcbp/codec.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {
using namespace tarnwick::core;
using mcbp::codec;
using mcbp::packet;
using protocol::client_opcode;
using protocol::hello_feature;
using tarnwick::test::bytes;
using tarnwick::test::concat;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;
namespace errc = tarnwick::errc;

const std::set<hello_feature> all_features{ hello_feature::collections,      hello_feature::alt_request_support,
                                            hello_feature::sync_replication, hello_feature::open_tracing,
                                            hello_feature::preserve_ttl,     hello_feature::tracing };

packet
request(client_opcode opcode, std::string key = "k")
{
  packet p;
  p.opcode = opcode;
  p.key = from_text(key);
  p.opaque = 0x01020304;
  return p;
}

TEST(Codec, EncodedLayouts)
{
  struct layout_case
  {
    const char* name;
    std::set<hello_feature> features;
    std::function<void(packet&)> fill;
    const char* expected;
  };
  const layout_case cases[] = {
    { "get in collection 8",
      { hello_feature::collections },
      [](packet& p) { p.collection_id = 8; },
      "80 00 00 02 00 00 00 00 00 00 00 02 01 02 03 04 00 00 00 00 00 00 00 00 08 6b" },
    { "get in collection 200",
      { hello_feature::collections },
      [](packet& p) { p.collection_id = 200; },
      "80 00 00 03 00 00 00 00 00 00 00 03 01 02 03 04 00 00 00 00 00 00 00 00 c8 01 6b" },
    { "get in collection 0",
      { hello_feature::collections },
      [](packet&) {},
      "80 00 00 02 00 00 00 00 00 00 00 02 01 02 03 04 00 00 00 00 00 00 00 00 00 6b" },
    { "collection id without the feature",
      {},
      [](packet& p) { p.collection_id = 8; },
      "80 00 00 01 00 00 00 00 00 00 00 01 01 02 03 04 00 00 00 00 00 00 00 00 6b" },
    { "get_random_key in collection 9",
      { hello_feature::collections },
      [](packet& p) {
        p.opcode = client_opcode::get_random_key;
        p.key.clear();
        p.collection_id = 9;
      },
      "80 b6 00 00 04 00 00 00 00 00 00 04 01 02 03 04 00 00 00 00 00 00 00 00 00 00 00 09" },
    { "get_random_key: the collection id replaces the extras given",
      { hello_feature::collections },
      [](packet& p) {
        p.opcode = client_opcode::get_random_key;
        p.key.clear();
        p.extras = from_hex("01 02 03 04 05 06 07 08");
        p.collection_id = 0x0a0b0c0d;
      },
      "80 b6 00 00 04 00 00 00 00 00 00 04 01 02 03 04 00 00 00 00 00 00 00 00 0a 0b 0c 0d" },
    { "get_cluster_config in collection 0",
      { hello_feature::collections },
      [](packet& p) {
        p.opcode = client_opcode::get_cluster_config;
        p.key.clear();
      },
      "80 b5 00 00 00 00 00 00 00 00 00 00 01 02 03 04 00 00 00 00 00 00 00 00" },
    { "all header fields",
      {},
      [](packet& p) {
        p.opcode = client_opcode::upsert;
        p.vbucket = 0x0203;
        p.datatype = 0x01;
        p.cas = 0x0102030405060708;
        p.extras = from_hex("de ad");
        p.value = from_text("v");
      },
      "80 01 00 01 02 01 02 03 00 00 00 04 01 02 03 04 01 02 03 04 05 06 07 08 de ad 6b 76" },
    { "durability with a capped timeout",
      all_features,
      [](packet& p) {
        p.durability_level_frame = protocol::durability_level::majority;
        p.durability_timeout_frame = std::chrono::milliseconds{ 70000 };
      },
      "08 00 04 02 00 00 00 00 00 00 00 06 01 02 03 04 00 00 00 00 00 00 00 00 13 01 ff ff 00 6b" },
    { "durability level only",
      { hello_feature::alt_request_support, hello_feature::sync_replication },
      [](packet& p) { p.durability_level_frame = protocol::durability_level::persist_to_majority; },
      "08 00 02 01 00 00 00 00 00 00 00 03 01 02 03 04 00 00 00 00 00 00 00 00 11 03 6b" },
    { "barrier, stream id, preserve expiry",
      { hello_feature::alt_request_support, hello_feature::preserve_ttl },
      [](packet& p) {
        p.barrier_frame = true;
        p.stream_id_frame = 0x0102;
        p.preserve_expiry_frame = true;
      },
      "08 00 05 01 00 00 00 00 00 00 00 06 01 02 03 04 00 00 00 00 00 00 00 00 00 22 01 02 50 6b" },
    { "short user impersonation",
      { hello_feature::alt_request_support },
      [](packet& p) { p.user_impersonation_frame = from_text("bob"); },
      "08 00 04 01 00 00 00 00 00 00 00 05 01 02 03 04 00 00 00 00 00 00 00 00 43 62 6f 62 6b" },
    { "response with server duration",
      { hello_feature::tracing },
      [](packet& p) {
        p.magic = protocol::magic::client_response;
        p.status = protocol::key_value_status_code::not_found;
        p.key.clear();
        p.server_duration_frame = std::chrono::duration<std::uint64_t, std::micro>{ 1509 };
      },
      "18 00 03 00 00 00 00 01 00 00 00 03 01 02 03 04 00 00 00 00 00 00 00 00 02 00 63" },
    { "server duration without tracing is left out",
      {},
      [](packet& p) {
        p.magic = protocol::magic::client_response;
        p.key.clear();
        p.server_duration_frame = std::chrono::duration<std::uint64_t, std::micro>{ 1509 };
      },
      "81 00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 00 00 00 00 00 00 00 00" },
  };
  for (const auto& c : cases) {
    auto p = request(client_opcode::get);
    c.fill(p);
    const auto encoded = codec{ c.features }.encode_packet(p);
    ASSERT_TRUE(encoded.has_value()) << c.name << ": " << encoded.error().message();
    EXPECT_EQ(to_hex(*encoded), to_hex(from_hex(c.expected))) << c.name;

    // appended to a buffer that already holds frames, with values small and large enough to
    // make the buffer grow: the earlier bytes stay, the frame follows them unchanged
    for (const std::size_t value_size : { std::size_t{ 0 }, std::size_t{ 5 }, std::size_t{ 5000 } }) {
      auto with_value = p;
      with_value.value = bytes(value_size, std::byte{ 'v' });
      const auto alone = codec{ c.features }.encode_packet(with_value);
      ASSERT_TRUE(alone.has_value()) << c.name;
      bytes buffer = from_hex("aa bb cc");
      for (int round = 0; round < 3; ++round) {
        const auto before = buffer;
        ASSERT_FALSE(codec{ c.features }.encode_packet(with_value, buffer)) << c.name;
        ASSERT_EQ(buffer.size(), before.size() + alone->size()) << c.name << " " << value_size;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer.begin())) << c.name;
        EXPECT_TRUE(
          std::equal(alone->begin(), alone->end(), buffer.begin() + static_cast<std::ptrdiff_t>(before.size())))
          << c.name << " " << value_size;
      }
    }
  }
}

// Field sizes on both sides of where a plain request (no framing extras) changes how it is laid
// out: short and long extras and keys, collection-id prefixes of one and five bytes, values that
// fit beside the fields and values that do not. Each frame must match the one assembled by hand,
// alone and appended behind earlier frames.
TEST(Codec, PlainRequestFieldSizes)
{
  struct size_case
  {
    std::size_t extras;
    std::size_t key;
    std::size_t value;
    std::uint32_t collection_id;
  };
  const size_case cases[] = {
    { 0, 0, 0, 0 },
    { 1, 1, 1, 0 },
    { 3, 2, 7, 8 },
    { 8, 16, 64, 8 },
    { 4, 15, 16, 127 },
    { 8, 16, 17, 128 },
    { 32, 250, 128, 8 },
    { 33, 250, 128, 8 },
    { 32, 251, 128, 8 },
    { 32, 250, 129, 8 },
    { 32, 250, 60, 0xffffffff },
    { 32, 250, 61, 0xffffffff },
    { 0, 1, 300, 0x12345 },
    { 255, 1000, 5000, 200 },
    { 20, 0xfffa, 3, 0xffffffff },
  };
  for (const bool collections : { false, true }) {
    const std::set<hello_feature> features =
      collections ? std::set<hello_feature>{ hello_feature::collections } : std::set<hello_feature>{};
    for (const auto& c : cases) {
      const std::string name = std::string(collections ? "collections" : "no collections") + ", extras " +
                               std::to_string(c.extras) + ", key " + std::to_string(c.key) + ", value " +
                               std::to_string(c.value) + ", collection " + std::to_string(c.collection_id);
      packet p;
      p.opcode = client_opcode::upsert;
      p.opaque = 0xa1b2c3d4;
      p.vbucket = 0x0304;
      p.datatype = 0x01;
      p.cas = 0x1122334455667788;
      p.collection_id = c.collection_id;
      for (std::size_t i = 0; i < c.extras; ++i) {
        p.extras.push_back(static_cast<std::byte>(0x10 + i));
      }
      for (std::size_t i = 0; i < c.key; ++i) {
        p.key.push_back(static_cast<std::byte>('a' + i % 26));
      }
      for (std::size_t i = 0; i < c.value; ++i) {
        p.value.push_back(static_cast<std::byte>(i * 7));
      }

      raw_frame expected;
      expected.magic = 0x80;
      expected.opcode = static_cast<std::uint8_t>(client_opcode::upsert);
      expected.datatype = 0x01;
      expected.specific = 0x0304;
      expected.opaque = 0xa1b2c3d4;
      expected.cas = 0x1122334455667788;
      expected.extras = p.extras;
      if (collections) {
        for (std::uint32_t id = c.collection_id;; id >>= 7U) {
          expected.key.push_back(static_cast<std::byte>((id & 0x7fU) | (id > 0x7f ? 0x80U : 0U)));
          if (id <= 0x7f) {
            break;
          }
        }
      }
      expected.key.insert(expected.key.end(), p.key.begin(), p.key.end());
      expected.value = p.value;
      const auto wire = expected.encode();

      const auto encoded = codec{ features }.encode_packet(p);
      ASSERT_TRUE(encoded.has_value()) << name << ": " << encoded.error().message();
      EXPECT_EQ(*encoded, wire) << name;
      bytes buffer = from_hex("aa bb cc");
      ASSERT_FALSE(codec{ features }.encode_packet(p, buffer)) << name;
      EXPECT_EQ(buffer, concat({ from_hex("aa bb cc"), wire })) << name;
    }
  }
}

TEST(Codec, EscapedFrameLengths)
{
  auto p = request(client_opcode::get);
  p.barrier_frame = true;
  p.open_tracing_frame = bytes(20, std::byte{ 0x61 });
  const auto encoded = codec{ { hello_feature::alt_request_support, hello_feature::open_tracing } }.encode_packet(p);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(std::to_integer<int>((*encoded)[0]), 0x08);
  EXPECT_EQ(std::to_integer<int>((*encoded)[2]), 23);
  EXPECT_EQ(to_hex(bytes(encoded->begin() + 24, encoded->begin() + 27)), "00 3f 05");

  const auto decoded = codec{ {} }.decode_packet(encoded->data(), encoded->size());
  ASSERT_FALSE(decoded.ec);
  EXPECT_TRUE(decoded.packet.barrier_frame);
  EXPECT_EQ(decoded.packet.open_tracing_frame, p.open_tracing_frame);
  EXPECT_EQ(decoded.packet.key, from_text("k"));
}

TEST(Codec, EncodingRefusals)
{
  struct refusal_case
  {
    const char* name;
    std::set<hello_feature> features;
    std::function<void(packet&)> fill;
    std::error_code expected;
  };
  const refusal_case cases[] = {
    { "observe with collections",
      { hello_feature::collections },
      [](packet& p) { p.opcode = client_opcode::observe; },
      errc::common::unsupported_operation },
    { "collection id on a non-collection command",
      { hello_feature::collections },
      [](packet& p) {
        p.opcode = client_opcode::get_cluster_config;
        p.collection_id = 5;
      },
      errc::common::invalid_argument },
    { "frames without alt request support",
      { hello_feature::sync_replication },
      [](packet& p) { p.durability_level_frame = protocol::durability_level::majority; },
      errc::common::unsupported_operation },
    { "durability without sync replication",
      { hello_feature::alt_request_support },
      [](packet& p) { p.durability_level_frame = protocol::durability_level::majority; },
      errc::common::feature_not_available },
    { "open tracing without the feature",
      { hello_feature::alt_request_support },
      [](packet& p) { p.open_tracing_frame = from_text("x"); },
      errc::common::feature_not_available },
    { "preserve expiry without the feature",
      { hello_feature::alt_request_support },
      [](packet& p) { p.preserve_expiry_frame = true; },
      errc::common::feature_not_available },
    { "frames with an unsupported magic",
      all_features,
      [](packet& p) {
        p.magic = protocol::magic::server_request;
        p.barrier_frame = true;
      },
      errc::common::unsupported_operation },
    { "status in a request",
      {},
      [](packet& p) { p.status = protocol::key_value_status_code::not_found; },
      errc::common::invalid_argument },
    { "vbucket in a response",
      {},
      [](packet& p) {
        p.magic = protocol::magic::client_response;
        p.vbucket = 1;
      },
      errc::common::invalid_argument },
    { "unknown magic",
      {},
      [](packet& p) { p.magic = protocol::magic::server_request; },
      errc::common::invalid_argument },
    { "barrier in a response",
      all_features,
      [](packet& p) {
        p.magic = protocol::magic::client_response;
        p.barrier_frame = true;
      },
      errc::common::invalid_argument },
    { "server duration in a request",
      all_features,
      [](packet& p) { p.server_duration_frame = std::chrono::duration<std::uint64_t, std::micro>{ 1 }; },
      errc::common::invalid_argument },
    { "unsupported frames",
      {},
      [](packet& p) {
        p.unsupported_frames.push_back({ 6, from_hex("00 01") });
      },
      errc::common::invalid_argument },
    { "frame data longer than 270 bytes",
      all_features,
      [](packet& p) { p.user_impersonation_frame = bytes(271, std::byte{ 1 }); },
      errc::common::invalid_argument },
    { "key too long for the framing-extras layout",
      all_features,
      [](packet& p) {
        p.key = bytes(255, std::byte{ 'k' });
        p.barrier_frame = true;
      },
      errc::common::invalid_argument },
    { "extras longer than 255 bytes",
      {},
      [](packet& p) { p.extras = bytes(256, std::byte{ 0 }); },
      errc::common::invalid_argument },
  };
  for (const auto& c : cases) {
    auto p = request(client_opcode::get);
    c.fill(p);
    const auto encoded = codec{ c.features }.encode_packet(p);
    ASSERT_FALSE(encoded.has_value()) << c.name;
    EXPECT_EQ(encoded.error(), c.expected) << c.name << ": " << encoded.error().message();
    // refused while appending: the buffer keeps exactly the frames it had
    auto buffer = *codec{ {} }.encode_packet(request(client_opcode::get));
    const auto before = buffer;
    EXPECT_EQ(codec{ c.features }.encode_packet(p, buffer), c.expected) << c.name;
    EXPECT_EQ(buffer, before) << c.name;
  }
}

TEST(Codec, DecodedPackets)
{
  raw_frame response{ 0x18, 0x00, 0x01, 0x0001, 7, 99 };
  response.framing_extras = from_hex("02 00 64 12 00 05 22 00 06 62 aa bb f2 03 01 02");
  response.extras = from_hex("00 00 00 01");
  response.key = from_text("key");
  response.value = from_text("value");
  const auto wire = response.encode();
  const auto decoded = codec{ {} }.decode_packet(wire.data(), wire.size());
  ASSERT_FALSE(decoded.ec) << decoded.ec.message();
  EXPECT_EQ(decoded.size, wire.size());
  const auto& p = decoded.packet;
  EXPECT_EQ(p.magic, protocol::magic::client_response);
  EXPECT_EQ(p.status, protocol::key_value_status_code::not_found);
  EXPECT_EQ(p.opaque, 7U);
  EXPECT_EQ(p.cas, 99U);
  EXPECT_EQ(p.datatype, 0x01);
  ASSERT_TRUE(p.server_duration_frame.has_value());
  EXPECT_EQ(p.server_duration_frame->count(), 1509U);
  EXPECT_EQ(p.response_frame_1, 5);
  EXPECT_EQ(p.response_frame_2, 6);
  ASSERT_EQ(p.unsupported_frames.size(), 2U);
  EXPECT_EQ(p.unsupported_frames[0].type, 6);
  EXPECT_EQ(p.unsupported_frames[0].data, from_hex("aa bb"));
  // escaped id: 15 + 3
  EXPECT_EQ(p.unsupported_frames[1].type, 18);
  EXPECT_EQ(p.unsupported_frames[1].data, from_hex("01 02"));
  EXPECT_EQ(p.extras, from_hex("00 00 00 01"));
  EXPECT_EQ(p.key, from_text("key"));
  EXPECT_EQ(p.value, from_text("value"));

  raw_frame unknown_status{ 0x81, 0x00, 0, 0x0c };
  const auto u = unknown_status.encode();
  EXPECT_EQ(codec{ {} }.decode_packet(u.data(), u.size()).packet.status, protocol::key_value_status_code::unknown);

  raw_frame alt_request{ 0x08, 0x01, 0, 0x0005 };
  alt_request.framing_extras = from_hex("13 02 00 10 50");
  alt_request.key = from_text("\x08k");
  const auto r = alt_request.encode();
  const auto req = codec{ { hello_feature::collections } }.decode_packet(r.data(), r.size());
  ASSERT_FALSE(req.ec) << req.ec.message();
  EXPECT_EQ(req.packet.magic, protocol::magic::client_request);
  EXPECT_EQ(req.packet.vbucket, 5);
  EXPECT_EQ(req.packet.durability_level_frame, protocol::durability_level::majority_and_persist_active);
  EXPECT_EQ(req.packet.durability_timeout_frame, std::chrono::milliseconds{ 16 });
  EXPECT_TRUE(req.packet.preserve_expiry_frame);
  EXPECT_EQ(req.packet.collection_id, 8U);
  EXPECT_EQ(req.packet.key, from_text("k"));
}

TEST(Codec, RoundTrips)
{
  codec with_all{ all_features };
  auto p = request(client_opcode::subdoc_multi_mutation, "document");
  p.collection_id = 0x12345678;
  p.extras = from_hex("01");
  p.value = bytes(3000, std::byte{ 7 });
  p.durability_level_frame = protocol::durability_level::majority;
  p.durability_timeout_frame = std::chrono::milliseconds{ 1000 };
  p.stream_id_frame = 3;
  p.user_impersonation_frame = bytes(100, std::byte{ 'u' });
  p.preserve_expiry_frame = true;
  const auto encoded = with_all.encode_packet(p);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
  const auto decoded = with_all.decode_packet(encoded->data(), encoded->size());
  ASSERT_FALSE(decoded.ec) << decoded.ec.message();
  const auto& q = decoded.packet;
  EXPECT_EQ(q.opcode, p.opcode);
  EXPECT_EQ(q.collection_id, p.collection_id);
  EXPECT_EQ(q.key, p.key);
  EXPECT_EQ(q.extras, p.extras);
  EXPECT_EQ(q.value, p.value);
  EXPECT_EQ(q.durability_level_frame, p.durability_level_frame);
  EXPECT_EQ(q.durability_timeout_frame, p.durability_timeout_frame);
  EXPECT_EQ(q.stream_id_frame, p.stream_id_frame);
  EXPECT_EQ(q.user_impersonation_frame, p.user_impersonation_frame);
  EXPECT_TRUE(q.preserve_expiry_frame);
  EXPECT_TRUE(q.unsupported_frames.empty());
}

TEST(Codec, DecodingFailures)
{
  struct failure_case
  {
    const char* name;
    std::set<hello_feature> features;
    bytes wire;
    std::error_code expected;
  };
  raw_frame server{ 0x82, 0x01 };
  raw_frame lengths{ 0x81, 0x00 };
  lengths.key = from_text("ab");
  lengths.key_length = 3;
  raw_frame frame_past_end{ 0x18, 0x00 };
  frame_past_end.framing_extras = from_hex("03 00");
  raw_frame escape_past_end{ 0x18, 0x00 };
  escape_past_end.framing_extras = from_hex("0f");
  raw_frame observe{ 0x80, 0x92 };
  raw_frame short_collection{ 0x80, 0x00 };
  short_collection.key = from_hex("08");
  raw_frame unterminated{ 0x80, 0x00 };
  unterminated.key = from_hex("88 88");
  raw_frame oversized_id{ 0x80, 0x00 };
  oversized_id.key = from_hex("ff ff ff ff 7f 6b");
  raw_frame six_groups{ 0x80, 0x00 };
  six_groups.key = from_hex("80 80 80 80 80 00 6b");
  const auto whole = lengths.encode();
  const failure_case cases[] = {
    { "empty buffer", {}, {}, errc::network::end_of_stream },
    { "short header", {}, from_hex("81 00 00"), errc::network::need_more_data },
    { "short body", {}, bytes(whole.begin(), whole.end() - 1), errc::network::need_more_data },
    { "server request magic", {}, server.encode(), errc::network::protocol_error },
    { "lengths beyond body", {}, whole, errc::network::protocol_error },
    { "frame data past the end", {}, frame_past_end.encode(), errc::network::protocol_error },
    { "escape byte past the end", {}, escape_past_end.encode(), errc::network::protocol_error },
    { "observe with collections",
      { hello_feature::collections },
      observe.encode(),
      errc::common::feature_not_available },
    { "key holds only the collection id",
      { hello_feature::collections },
      short_collection.encode(),
      errc::network::protocol_error },
    { "key ends inside the collection id",
      { hello_feature::collections },
      unterminated.encode(),
      errc::network::protocol_error },
    { "collection id above 32 bits",
      { hello_feature::collections },
      oversized_id.encode(),
      errc::network::protocol_error },
    { "collection id of six groups",
      { hello_feature::collections },
      six_groups.encode(),
      errc::network::protocol_error },
  };
  for (const auto& c : cases) {
    const auto decoded = codec{ c.features }.decode_packet(c.wire.data(), c.wire.size());
    EXPECT_EQ(decoded.ec, c.expected) << c.name << ": " << decoded.ec.message();
    EXPECT_EQ(decoded.size, 0U) << c.name;
  }
}

TEST(Codec, Features)
{
  codec c{ {} };
  EXPECT_FALSE(c.is_feature_enabled(hello_feature::collections));
  auto p = request(client_opcode::get);
  p.collection_id = 8;
  EXPECT_EQ(c.encode_packet(p)->size(), 25U);
  c.enable_feature(hello_feature::collections);
  EXPECT_TRUE(c.is_feature_enabled(hello_feature::collections));
  EXPECT_EQ(c.encode_packet(p)->size(), 26U);
}
} // namespace
