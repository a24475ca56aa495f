/*
 * Checks the frames of the commands that change documents and counters, together with
 * observe_seqno, and the decoding of their replies. Requests are filled through encode() and
 * compared with hex written out by hand; further tests single out the datatype, compression, the
 * durability timeout and repeated encoding. On the reply side, one table for mutation tokens and
 * one for counters run for a whole family of opcodes. The families differ in strictness: a
 * mutation without a usable token is still a success, while a counter or observe reply of the
 * wrong size is refused with a protocol error.
 */
#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_append.hxx"
#include "core/protocol/cmd_decrement.hxx"
#include "core/protocol/cmd_increment.hxx"
#include "core/protocol/cmd_insert.hxx"
#include "core/protocol/cmd_observe_seqno.hxx"
#include "core/protocol/cmd_prepend.hxx"
#include "core/protocol/cmd_remove.hxx"
#include "core/protocol/cmd_replace.hxx"
#include "core/protocol/cmd_upsert.hxx"
#include "core/protocol/durability_timeout.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"
#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include <gtest/gtest.h>

#include <snappy.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace {
using namespace tarnwick::core::protocol;
using namespace std::chrono_literals;
using tarnwick::core::document_id;
using tarnwick::test::bytes;
using tarnwick::test::concat;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;

static_assert(is_request_body_v<upsert_request_body> && is_request_body_v<insert_request_body> &&
              is_request_body_v<replace_request_body> && is_request_body_v<remove_request_body> &&
              is_request_body_v<append_request_body> && is_request_body_v<prepend_request_body> &&
              is_request_body_v<increment_request_body> && is_request_body_v<decrement_request_body> &&
              is_request_body_v<observe_seqno_request_body>);
static_assert(is_response_body_v<upsert_response_body> && is_response_body_v<insert_response_body> &&
              is_response_body_v<replace_response_body> && is_response_body_v<remove_response_body> &&
              is_response_body_v<append_response_body> && is_response_body_v<prepend_response_body> &&
              is_response_body_v<increment_response_body> && is_response_body_v<decrement_response_body> &&
              is_response_body_v<observe_seqno_response_body>);

// Sets the opaque and partition that the expected headers share, then hands the request to fill.
// Body must be named by the caller, as it cannot be deduced from a lambda.
template<typename Body>
bytes
encode(const std::function<void(client_request<Body>&)>& fill, bool try_to_compress = false)
{
  client_request<Body> request;
  request.opaque(0x11223344);
  request.partition(0x0102);
  fill(request);
  return request.encode_request_packet(try_to_compress);
}

// Fills a document body the way the mutation records do: key, flags and expiry, value, and the
// datatype its flags call for.
template<typename Body>
void
document(client_request<Body>& r, std::uint32_t flags, std::uint32_t expiry, const char* value)
{
  r.body().id(document_id{ "default", "abc" });
  r.body().flags(flags);
  r.body().expiry(expiry);
  r.body().value(from_text(value));
  // The datatype sits in the request header and not in the body, so setting the flags does not set
  // it. Without this line a JSON document would be sent with datatype 0.
  r.datatype(datatype_of_flags(flags));
}

// At namespace scope, so that the lambdas below can use it without capturing it.
const document_id plain{ "default", "abc" };

// Header: partition 01 02, opaque 11 22 33 44. A frame with framing extras has magic 0x08, their
// length in byte 2 and a one-byte key length in byte 3.
TEST(MutationFrames, GoldenRequests)
{
  struct golden_case
  {
    const char* name;
    bytes encoded;
    const char* expected;
  };
  // In the framing extras, the first byte of an entry holds its kind in the high four bits and its
  // length in the low four: 50 has no content, while 13 is followed by three bytes, the level and
  // a two-byte timeout. The entries lie right after the 24-byte header, before the extras, and
  // count in the body length. Their presence turns the magic from 80 into 08; a request without
  // entries keeps 80 and its two-byte key length.
  const golden_case cases[] = {
    { "upsert of a JSON document",
      encode<upsert_request_body>([](auto& r) { document(r, 0x02000000, 0, "{}"); }),
      "80 01 00 03 08 01 01 02 00 00 00 0d 11 22 33 44 00 00 00 00 00 00 00 00"
      " 02 00 00 00 00 00 00 00 61 62 63 7b 7d" },
    { "upsert keeping the expiry",
      encode<upsert_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        r.body().preserve_expiry();
      }),
      "08 01 01 03 08 00 01 02 00 00 00 0d 11 22 33 44 00 00 00 00 00 00 00 00"
      " 50 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "upsert with majority, 2500 ms command timeout",
      encode<upsert_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        // The server gets nine tenths of the command's time: 2500 ms becomes 2250, which is 08 ca
        // in the frame.
        r.body().durability(durability_level::majority, durability_frame_timeout(2500ms));
      }),
      "08 01 04 03 08 00 01 02 00 00 00 10 11 22 33 44 00 00 00 00 00 00 00 00"
      " 13 01 08 ca 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "upsert keeping the expiry, with majority: the durability entry comes second",
      encode<upsert_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        r.body().preserve_expiry();
        // Byte 2 is 05, one byte for the expiry entry and four for durability. The body length is
        // 5 + 8 + 3 + 1 = 17, or 11 in hex.
        r.body().durability(durability_level::majority, durability_frame_timeout(2500ms));
      }),
      "08 01 05 03 08 00 01 02 00 00 00 11 11 22 33 44 00 00 00 00 00 00 00 00"
      " 50 13 01 08 ca 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "durability level none adds no entry",
      encode<upsert_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        // The timeout of 1000 is dropped along with the level. With no entry left, the frame keeps
        // the plain magic 80.
        r.body().durability(durability_level::none, 1000);
      }),
      "80 01 00 03 08 00 01 02 00 00 00 0c 11 22 33 44 00 00 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "insert with flags and an expiry",
      encode<insert_request_body>([](auto& r) { document(r, 0x03000007, 0x80000001, "v"); }),
      "80 02 00 03 08 00 01 02 00 00 00 0c 11 22 33 44 00 00 00 00 00 00 00 00"
      " 03 00 00 07 80 00 00 01 61 62 63 76" },
    { "insert with persist to majority",
      encode<insert_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        // Nine tenths of 20 s are 18000 ms, or 46 50. Level 03 goes before them.
        r.body().durability(durability_level::persist_to_majority, durability_frame_timeout(20s));
      }),
      "08 02 04 03 08 00 01 02 00 00 00 10 11 22 33 44 00 00 00 00 00 00 00 00"
      " 13 03 46 50 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "replace guarded by CAS 0x1234",
      encode<replace_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        // The guard travels in the CAS field of the header, bytes 16 to 23, so it is set on the
        // request and not on the body.
        r.cas(0x1234);
      }),
      "80 03 00 03 08 00 01 02 00 00 00 0c 11 22 33 44 00 00 00 00 00 00 12 34"
      " 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "replace keeping the expiry",
      encode<replace_request_body>([](auto& r) {
        document(r, 0, 0, "v");
        r.body().preserve_expiry();
      }),
      "08 03 01 03 08 00 01 02 00 00 00 0d 11 22 33 44 00 00 00 00 00 00 00 00"
      " 50 00 00 00 00 00 00 00 00 61 62 63 76" },
    { "remove: the key alone",
      encode<remove_request_body>([](auto& r) { r.body().id(plain); }),
      "80 04 00 03 00 00 01 02 00 00 00 03 11 22 33 44 00 00 00 00 00 00 00 00 61 62 63" },
    { "remove with majority, 2000 ms command timeout",
      encode<remove_request_body>([](auto& r) {
        r.body().id(plain);
        r.body().durability(durability_level::majority, durability_frame_timeout(2000ms));
      }),
      "08 04 04 03 00 00 01 02 00 00 00 07 11 22 33 44 00 00 00 00 00 00 00 00 13 01 07 08 61 62 63" },
    { "remove asked for 1000 ms runs with the floor",
      encode<remove_request_body>([](auto& r) {
        r.body().id(plain);
        // durable_command_timeout raises 1000 ms to 1500 first, and nine tenths of that are 1350,
        // or 05 46. Without the inner call the frame timeout would come from the unraised 1000 ms.
        r.body().durability(durability_level::majority_and_persist_active,
                            durability_frame_timeout(durable_command_timeout(1000ms)));
      }),
      "08 04 04 03 00 00 01 02 00 00 00 07 11 22 33 44 00 00 00 00 00 00 00 00 13 02 05 46 61 62 63" },
    { "append guarded by CAS",
      encode<append_request_body>([](auto& r) {
        r.body().id(plain);
        r.body().value(from_text("xy"));
        r.cas(7);
      }),
      "80 0e 00 03 00 00 01 02 00 00 00 05 11 22 33 44 00 00 00 00 00 00 00 07 61 62 63 78 79" },
    { "prepend in a collection",
      encode<prepend_request_body>([](auto& r) {
        document_id id{ "default", "ironworks", "hovels", "abc" };
        id.collection_uid(9);
        r.body().id(id);
        r.body().value(from_text("xy"));
      }),
      "80 0f 00 04 00 00 01 02 00 00 00 06 11 22 33 44 00 00 00 00 00 00 00 00 09 61 62 63 78 79" },
    { "increment by 1 without an initial value: do not create",
      encode<increment_request_body>([](auto& r) {
        r.body().id(plain);
        r.body().delta(1);
        // Without an initial value the expiry argument of 60 is ignored and ff ff ff ff is sent in
        // its place, which tells the server not to create the counter.
        r.body().initial_value({}, 60);
      }),
      "80 05 00 03 14 00 01 02 00 00 00 17 11 22 33 44 00 00 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 ff ff ff ff 61 62 63" },
    { "increment by 5 from 10, expiry 60",
      encode<increment_request_body>([](auto& r) {
        r.body().id(plain);
        r.body().delta(5);
        r.body().initial_value(10, 60);
      }),
      "80 05 00 03 14 00 01 02 00 00 00 17 11 22 33 44 00 00 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 0a 00 00 00 3c 61 62 63" },
    { "an initial value of 0 still creates, with its expiry",
      encode<increment_request_body>([](auto& r) {
        r.body().id(plain);
        // An initial value of 0 is not the same as none: the expiry stays 60, or 3c. It is set
        // before the delta here, the other way round than above, and neither setter disturbs the
        // other's bytes.
        r.body().initial_value(0, 60);
        r.body().delta(2);
      }),
      "80 05 00 03 14 00 01 02 00 00 00 17 11 22 33 44 00 00 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 3c 61 62 63" },
    { "decrement with majority",
      encode<decrement_request_body>([](auto& r) {
        r.body().id(plain);
        r.body().delta(0x0102030405060708);
        r.body().initial_value(0xffffffffffffffff, 0);
        // The timeout is passed as the final frame value, so 1350 appears unchanged as 05 46. The
        // body is 4 bytes of framing, 20 of extras (delta, initial value and expiry) and 3 of key,
        // together 27 or 1b.
        r.body().durability(durability_level::majority, 1350);
      }),
      "08 06 04 03 14 00 01 02 00 00 00 1b 11 22 33 44 00 00 00 00 00 00 00 00 13 01 05 46"
      " 01 02 03 04 05 06 07 08 ff ff ff ff ff ff ff ff 00 00 00 00 61 62 63" },
    { "observe_seqno of uuid 258: no key, the uuid as value",
      encode<observe_seqno_request_body>([](auto& r) { r.body().partition_uuid(258); }),
      "80 91 00 00 00 00 01 02 00 00 00 08 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.encoded), to_hex(from_hex(c.expected))) << c.name;
  }
}

// Bodies that nobody filled in still make whole frames: zero flags and expiry, a counter that is
// not created, an observe of uuid 0.
TEST(MutationFrames, UnfilledBodies)
{
  // header bytes 0-7, then the body length, a zero opaque and CAS, then the body
  const auto frame = [](const char* head, const char* body) {
    const auto value = from_hex(body);
    bytes length(4);
    // Writes the low byte of a big-endian four-byte length, so this helper suits bodies shorter
    // than 256 bytes. The longest one here has 20.
    length[3] = static_cast<std::byte>(value.size());
    return to_hex(concat({ from_hex(head), length, bytes(12), value }));
  };
  EXPECT_EQ(to_hex(client_request<upsert_request_body>{}.encode_request_packet()),
            frame("80 01 00 00 08 00 00 00", "00 00 00 00 00 00 00 00"));
  // The trailing ff ff ff ff is the marker for not creating the counter. It has to be the default,
  // since a zero expiry would create one when the caller forgot to choose.
  EXPECT_EQ(to_hex(client_request<increment_request_body>{}.encode_request_packet()),
            frame("80 05 00 00 14 00 00 00", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff"));
  EXPECT_EQ(to_hex(client_request<observe_seqno_request_body>{}.encode_request_packet()),
            frame("80 91 00 00 00 00 00 00", "00 00 00 00 00 00 00 00"));
}

// Only documents whose flags name the JSON format are sent as JSON.
TEST(MutationFrames, JsonDatatypeFollowsTheFormatByte)
{
  struct flags_case
  {
    std::uint32_t flags;
    std::uint8_t datatype;
  };
  // The whole top byte must equal 02. The value 0x12000000, whose top byte has the same low half,
  // does not count, nor does a 2 in the lowest byte. The bytes below the top one may hold
  // anything, as 0x02ffffff shows. The text sent is valid JSON in each row, so the content plays
  // no part in the choice.
  const flags_case cases[] = {
    { 0x02000000, 0x01 }, { 0x020000ff, 0x01 }, { 0x02ffffff, 0x01 }, { 0x03000000, 0x00 },
    { 0x01000000, 0x00 }, { 0x12000000, 0x00 }, { 0x00000002, 0x00 }, { 0x00000000, 0x00 },
  };
  for (const auto& c : cases) {
    const auto frame = encode<insert_request_body>([&](auto& r) { document(r, c.flags, 0, "1"); });
    EXPECT_EQ(std::to_integer<int>(frame[5]), c.datatype) << std::hex << c.flags;
  }
}

// The whole-document mutations compress a large JSON value on a session that negotiated snappy,
// beside the JSON bit; append and prepend never compress.
TEST(MutationFrames, CompressionOfLargeDocuments)
{
  std::string json = R"({"name":")";
  json += std::string(80, 'a');
  json += R"(","n":1})";
  // The value is 9 + 80 + 8 = 97 bytes long, mostly one repeated letter. This check and the one on
  // the compressed size are conditions for the rest: the test is about a value over 32 bytes that
  // shrinks below 83 percent, here to 80 bytes or fewer. If one fails, the test input is wrong and
  // not the encoder.
  ASSERT_GT(json.size(), 32U);
  std::string compressed;
  snappy::Compress(json.data(), json.size(), &compressed);
  ASSERT_LT(compressed.size() * 100, json.size() * 83);

  const auto upsert = [&](bool snappy) {
    return encode<upsert_request_body>([&](auto& r) { document(r, 0x02000000, 0, json.c_str()); }, snappy);
  };
  const auto with_snappy = upsert(true);
  // JSON is bit 0x01 and snappy is bit 0x02, and both must be set: the value is still JSON once it
  // has been unpacked.
  EXPECT_EQ(std::to_integer<int>(with_snappy[5]), 0x03);
  EXPECT_EQ(with_snappy.size(), 24 + 8 + 3 + compressed.size());
  // The value starts after 24 header, 8 extras and 3 key bytes. Flags, expiry and key stay
  // uncompressed.
  EXPECT_EQ(to_hex(bytes(with_snappy.begin() + 24 + 8 + 3, with_snappy.end())), to_hex(from_text(compressed)));

  const auto without = upsert(false);
  EXPECT_EQ(std::to_integer<int>(without[5]), 0x01);
  EXPECT_EQ(without.size(), 24 + 8 + 3 + json.size());

  // The argument serves to carry a type; its value is not used. Compression is requested with
  // true, so a plain frame shows that these two bodies decline it.
  const auto fragment = [&](auto body_tag) {
    using body = decltype(body_tag);
    return encode<body>(
      [&](auto& r) {
        r.body().id(plain);
        r.body().value(from_text(json));
      },
      true);
  };
  for (const auto& frame : { fragment(append_request_body{}), fragment(prepend_request_body{}) }) {
    EXPECT_EQ(std::to_integer<int>(frame[5]), 0x00);
    // The body is the three-byte key and the unchanged 97 bytes, without extras, 124 bytes with
    // the header.
    EXPECT_EQ(frame.size(), 24 + 3 + json.size());
  }
}

TEST(MutationFrames, DurabilityTimeouts)
{
  struct timeout_case
  {
    std::chrono::milliseconds requested;
    std::chrono::milliseconds command;
    std::uint16_t frame;
  };
  // The command time has a floor of 1500 ms, and the frame carries nine tenths of it, rounded
  // down: 1501 gives 1350.9 and so 1350. The frame field has 16 bits and is capped instead of
  // wrapping. At 72817 the result is 65535.3 and still fits after rounding down; at 72818 it would
  // be 65536, which would wrap to 0. The last row makes sure that the calculation itself does not
  // overflow, as the largest duration times nine would.
  const timeout_case cases[] = {
    { 0ms, 1500ms, 1350 },
    { 1000ms, 1500ms, 1350 },
    { 1499ms, 1500ms, 1350 },
    { 1500ms, 1500ms, 1350 },
    { 1501ms, 1501ms, 1350 },
    { 2000ms, 2000ms, 1800 },
    { 2500ms, 2500ms, 2250 },
    { 2501ms, 2501ms, 2250 },
    { 72816ms, 72816ms, 65534 },
    { 72817ms, 72817ms, 65535 },
    { 72818ms, 72818ms, 65535 },
    { 10min, 10min, 65535 },
    { std::chrono::milliseconds::max(), std::chrono::milliseconds::max(), 65535 },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durable_command_timeout(c.requested), c.command) << c.requested.count();
    EXPECT_EQ(durability_frame_timeout(durable_command_timeout(c.requested)), c.frame) << c.requested.count();
  }
  // Here the frame function is called without the floor. A negative time gives 0 and must not turn
  // into a large unsigned number.
  EXPECT_EQ(durability_frame_timeout(-5ms), 0);
}

// A command that is sent again encodes a fresh frame from a fresh request: the same bytes.
TEST(MutationFrames, EncodingAgainGivesTheSameFrame)
{
  // Shared by both ways of encoding again: the same request encoded twice, and a new request built
  // by encode(). The opaque and partition set below repeat those of encode(); with other numbers
  // the last comparison would fail in the header.
  const auto fill = [](client_request<replace_request_body>& r) {
    document(r, 0x02000000, 10, R"({"a":1})");
    r.body().preserve_expiry();
    r.body().durability(durability_level::majority, 1800);
    r.cas(99);
  };
  client_request<replace_request_body> request;
  request.opaque(0x11223344);
  request.partition(0x0102);
  fill(request);
  const auto first = request.encode_request_packet(false);
  EXPECT_EQ(to_hex(request.encode_request_packet(false)), to_hex(first));
  EXPECT_EQ(to_hex(encode<replace_request_body>(fill)), to_hex(first));
}

// Laid out as the extras of a successful mutation: eight bytes of partition uuid, here 1, then
// eight of sequence number, here 42.
const bytes token_1_42 = from_hex("00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 2a");

struct token_case
{
  const char* name;
  raw_frame reply;
  std::uint64_t partition_uuid;
  std::uint64_t sequence_number;
};

template<typename Body>
void
check_token_replies(std::uint8_t opcode)
{
  const bytes xerror = from_text(R"({"error":{"context":"exists","ref":"r-2"}})");
  // A token needs exactly 16 bytes of extras. With 0, 8 or 20 the numbers stay 0 and no error is
  // raised, so the caller sees a successful mutation without a token and has to recognise it by
  // its zeros. The large numbers have their top bits set and would show a signed or little-endian
  // reading. The failing row carries a complete token, which status 0x0002 keeps from being read.
  const token_case cases[] = {
    { "16 extras bytes", { 0x81, opcode, 0, 0x0000, 7, 0x55, {}, token_1_42, {}, {} }, 1, 42 },
    { "after framing extras", { 0x18, opcode, 0, 0x0000, 7, 0x55, from_hex("02 00 64"), token_1_42, {}, {} }, 1, 42 },
    { "large numbers",
      { 0x81, opcode, 0, 0x0000, 7, 0x55, {}, from_hex("ff ee dd cc bb aa 99 88 80 00 00 00 00 00 00 01"), {}, {} },
      0xffeeddccbbaa9988,
      0x8000000000000001 },
    { "no extras", { 0x81, opcode, 0, 0x0000, 7, 0x55, {}, {}, {}, {} }, 0, 0 },
    { "8 extras bytes are no token",
      { 0x81, opcode, 0, 0x0000, 7, 0x55, {}, from_hex("00 00 00 00 00 00 00 01"), {}, {} },
      0,
      0 },
    { "20 extras bytes are no token",
      { 0x81, opcode, 0, 0x0000, 7, 0x55, {}, concat({ token_1_42, from_hex("00 00 00 01") }), {}, {} },
      0,
      0 },
    { "a failure is not read", { 0x81, opcode, 0x01, 0x0002, 7, 0x55, {}, token_1_42, {}, xerror }, 0, 0 },
  };
  for (const auto& c : cases) {
    client_response<Body> r(message_of(c.reply));
    EXPECT_EQ(r.body().token().partition_uuid, c.partition_uuid) << c.name;
    EXPECT_EQ(r.body().token().sequence_number, c.sequence_number) << c.name;
    // The reply holds neither the partition nor the bucket name. The body leaves both at their
    // defaults, and whoever knows the request has to fill them in before the token is complete.
    EXPECT_EQ(r.body().token().partition_id, 0) << c.name;
    EXPECT_TRUE(r.body().token().bucket_name.empty()) << c.name;
    EXPECT_EQ(r.cas(), 0x55U) << c.name;
    // a failure's JSON value is the server's error details
    EXPECT_EQ(r.error_info().has_value(), c.reply.specific != 0) << c.name;
  }
}

TEST(MutationReplies, MutationTokens)
{
  check_token_replies<upsert_response_body>(0x01);
  check_token_replies<insert_response_body>(0x02);
  check_token_replies<replace_response_body>(0x03);
  check_token_replies<remove_response_body>(0x04);
  check_token_replies<append_response_body>(0x0e);
  check_token_replies<prepend_response_body>(0x0f);
}

// Gives true when decode throws a system_error with the protocol_error code. No exception, or
// another code, gives false; exceptions of other types pass through to the test.
bool
is_protocol_error(const std::function<void()>& decode)
{
  try {
    decode();
  } catch (const std::system_error& e) {
    return e.code() == tarnwick::errc::network::protocol_error;
  }
  return false;
}

template<typename Body>
void
check_counter_replies(std::uint8_t opcode)
{
  const bytes counter = from_hex("00 00 00 00 00 00 01 00");
  struct counter_case
  {
    const char* name;
    raw_frame reply;
    std::uint64_t content;
    std::uint64_t sequence_number;
  };
  // The counter is an eight-byte big-endian number in the value, so 01 00 at its end means 256.
  // The extras may be empty or hold a token, and the counter is found behind the key in both
  // cases. The last row has a valid token and counter, but its failing status leaves both at 0.
  const counter_case cases[] = {
    { "token and counter", { 0x81, opcode, 0, 0x0000, 3, 9, {}, token_1_42, {}, counter }, 256, 42 },
    { "no extras: the counter right after the key",
      { 0x81, opcode, 0, 0x0000, 3, 9, {}, {}, from_text("k"), counter },
      256,
      0 },
    { "framing extras, token, key, counter",
      { 0x18,
        opcode,
        0,
        0x0000,
        3,
        9,
        from_hex("02 00 64"),
        token_1_42,
        from_text("key"),
        from_hex("ff ff ff ff ff ff ff ff") },
      0xffffffffffffffff,
      42 },
    { "not found is not read", { 0x81, opcode, 0, 0x0001, 3, 0, {}, {}, {}, from_text("Not found") }, 0, 0 },
    { "bad delta is not read", { 0x81, opcode, 0, 0x0006, 3, 0, {}, token_1_42, {}, counter }, 0, 0 },
  };
  for (const auto& c : cases) {
    client_response<Body> r(message_of(c.reply));
    EXPECT_EQ(r.body().content(), c.content) << c.name;
    EXPECT_EQ(r.body().token().sequence_number, c.sequence_number) << c.name;
  }

  // a success from which the counter cannot be known
  const raw_frame malformed[] = {
    { 0x81, opcode, 0, 0x0000, 3, 9, {}, from_hex("00 00 00 00 00 00 00 01"), {}, counter },
    { 0x81, opcode, 0, 0x0000, 3, 9, {}, concat({ token_1_42, from_hex("00") }), {}, counter },
    { 0x81, opcode, 0, 0x0000, 3, 9, {}, token_1_42, {}, {} },
    { 0x81, opcode, 0, 0x0000, 3, 9, {}, token_1_42, {}, from_hex("00 00 00 01") },
    { 0x81, opcode, 0, 0x0000, 3, 9, {}, {}, {}, concat({ counter, from_hex("00") }) },
    // the counter would lie in the key
    { 0x81, opcode, 0, 0x0000, 3, 9, {}, {}, counter, {} },
  };
  // Unlike a mutation, a counter reply has a result that the caller needs, so a wrong size is an
  // error and not a zero that could pass for a real count. The extras must have 0 or 16 bytes: 8
  // and 17 are refused. The value must have exactly 8: 0, 4 and 9 are refused. In the last frame
  // the body is eight bytes long, but they belong to the key.
  for (const auto& frame : malformed) {
    EXPECT_TRUE(is_protocol_error([&] { client_response<Body>{ message_of(frame) }; })) << to_hex(frame.encode());
  }
}

TEST(MutationReplies, Counters)
{
  check_counter_replies<increment_response_body>(0x05);
  check_counter_replies<decrement_response_body>(0x06);
}

TEST(MutationReplies, ObserveSeqno)
{
  // The short form has 27 bytes: one for the format, two for the partition, then eight each for
  // the uuid, the last persisted and the current sequence number. The last two are 64 and 65 in
  // hex, or 100 and 101. The long form adds 16 bytes, the old uuid 9 and the last received
  // sequence number 5a, or 90.
  const bytes short_form = from_hex("00 00 07 00 00 00 00 00 00 ab cd 00 00 00 00 00 00 00 64 00 00 00 00 00 00 00 65");
  const bytes failover = from_hex("00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 5a");
  const auto long_form = [&](std::uint8_t format) {
    auto value = concat({ short_form, failover });
    // The first byte alone tells the two forms apart, so it has to be rewritten after the parts
    // are joined.
    value[0] = std::byte{ format };
    return value;
  };
  struct observe_case
  {
    const char* name;
    raw_frame reply;
    std::uint16_t partition;
    std::uint64_t uuid;
    std::uint64_t persisted;
    std::uint64_t current;
    std::optional<std::uint64_t> old_uuid;
    std::optional<std::uint64_t> last_received;
  };
  // The optional fields are empty in the short form instead of 0, so that a caller can tell the
  // absence of a failover from a number. Format 2 is read like format 1. The failing reply holds a
  // complete short form, yet nothing of it is taken over.
  const observe_case cases[] = {
    { "short form", { 0x81, 0x91, 0, 0x0000, 3, 0, {}, {}, {}, short_form }, 7, 0xabcd, 100, 101, {}, {} },
    { "long form", { 0x81, 0x91, 0, 0x0000, 3, 0, {}, {}, {}, long_form(1) }, 7, 0xabcd, 100, 101, 9, 90 },
    { "any format but 0 is the long form",
      { 0x81, 0x91, 0, 0x0000, 3, 0, {}, {}, {}, long_form(2) },
      7,
      0xabcd,
      100,
      101,
      9,
      90 },
    { "after framing extras",
      { 0x18, 0x91, 0, 0x0000, 3, 0, from_hex("02 00 64"), {}, {}, short_form },
      7,
      0xabcd,
      100,
      101,
      {},
      {} },
    { "a failure is not read", { 0x81, 0x91, 0, 0x0007, 3, 0, {}, {}, {}, short_form }, 0, 0, 0, 0, {}, {} },
  };
  for (const auto& c : cases) {
    client_response<observe_seqno_response_body> r(message_of(c.reply));
    const auto& b = r.body();
    EXPECT_EQ(b.partition(), c.partition) << c.name;
    EXPECT_EQ(b.partition_uuid(), c.uuid) << c.name;
    EXPECT_EQ(b.last_persisted_seqno(), c.persisted) << c.name;
    EXPECT_EQ(b.current_seqno(), c.current) << c.name;
    EXPECT_EQ(b.old_partition_uuid(), c.old_uuid) << c.name;
    EXPECT_EQ(b.last_received_seqno(), c.last_received) << c.name;
  }

  // Cuts one byte off either form, leaving 26 and 42 bytes. The loop adds an empty value, which
  // lacks even the format byte, and the first 27 bytes of the long form. That one has the right
  // size for a short form, but its format byte of 1 promises 43, so a length check that ignored
  // the format would let it through and read past the end.
  const bytes truncated_short(short_form.begin(), short_form.end() - 1);
  const auto long_value = long_form(1);
  const bytes truncated_long(long_value.begin(), long_value.end() - 1);
  for (const auto& value :
       { bytes{}, truncated_short, truncated_long, bytes(long_value.begin(), long_value.begin() + 27) }) {
    EXPECT_TRUE(is_protocol_error([&] {
      client_response<observe_seqno_response_body>{ message_of({ 0x81, 0x91, 0, 0x0000, 3, 0, {}, {}, {}, value }) };
    }))
      << to_hex(value);
  }
}

// A reply of another command is never handed to a mutation body.
TEST(MutationReplies, MismatchedOpcodesAreProtocolErrors)
{
  // Builds a successful reply with an empty body and hands it to the decoder of the tag's type.
  // The tag passes the type and is not decoded itself.
  const auto refused = [](std::uint8_t opcode, auto body_tag) {
    using body = decltype(body_tag);
    return is_protocol_error([&] {
      client_response<body>{ message_of({ 0x81, opcode, 0, 0, 1, 0, {}, {}, {}, {} }) };
    });
  };
  // The pairs are mostly neighbours with the same reply layout, such as insert for upsert or
  // decrement for increment. The six mutation bodies accept a success without extras, so for them
  // the opcode is the one thing that can cause the refusal.
  EXPECT_TRUE(refused(0x02, upsert_response_body{}));
  EXPECT_TRUE(refused(0x01, insert_response_body{}));
  EXPECT_TRUE(refused(0x04, replace_response_body{}));
  EXPECT_TRUE(refused(0x03, remove_response_body{}));
  EXPECT_TRUE(refused(0x0f, append_response_body{}));
  EXPECT_TRUE(refused(0x0e, prepend_response_body{}));
  EXPECT_TRUE(refused(0x06, increment_response_body{}));
  EXPECT_TRUE(refused(0x05, decrement_response_body{}));
  EXPECT_TRUE(refused(0x92, observe_seqno_response_body{}));
}
} // namespace
