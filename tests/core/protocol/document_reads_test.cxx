/*
 * Pins down the exact bytes of the document read, touch, unlock and metadata requests, and what
 * their reply bodies take from a frame. The request half encodes a client_request and compares it
 * with hex written out by hand; the reply half turns a raw_frame into a message, decodes it with
 * client_response and checks both the body and the header values. Bodies that share a reply layout
 * run through one table, with the opcode passed in. The replies include failing ones that carry
 * readable data, to show that the status is respected, and mismatched or inconsistent ones that
 * must be refused with a protocol error.
 */
#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_get.hxx"
#include "core/protocol/cmd_get_and_lock.hxx"
#include "core/protocol/cmd_get_and_touch.hxx"
#include "core/protocol/cmd_get_meta.hxx"
#include "core/protocol/cmd_touch.hxx"
#include "core/protocol/cmd_unlock.hxx"
#include "core/protocol/request_body.hxx"
#include "core/protocol/response_frame.hxx"
#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {
using namespace tarnwick::core::protocol;
using tarnwick::core::document_id;
using tarnwick::test::bytes;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;

static_assert(is_request_body_v<get_request_body> && is_request_body_v<get_and_lock_request_body> &&
              is_request_body_v<get_and_touch_request_body> && is_request_body_v<touch_request_body> &&
              is_request_body_v<unlock_request_body> && is_request_body_v<get_meta_request_body>);
static_assert(is_response_body_v<get_response_body> && is_response_body_v<get_and_lock_response_body> &&
              is_response_body_v<get_and_touch_response_body> && is_response_body_v<touch_response_body> &&
              is_response_body_v<unlock_response_body> && is_response_body_v<get_meta_response_body>);

// The uid is set by hand because the encoded key field carries the numeric uid and not the scope
// and collection names, which do not appear in the expected frames.
document_id
in_collection(std::uint32_t uid, const char* key)
{
  document_id id{ "default", "ironworks", "hovels", key };
  id.collection_uid(uid);
  return id;
}

// Body has to be named by the caller: it cannot be deduced from the lambda that is passed as fill.
// The fill runs last, so it can override the fixed opaque and partition. An empty fill is skipped,
// as calling an empty std::function would throw.
template<typename Body>
bytes
encode(const document_id& id, const std::function<void(client_request<Body>&)>& fill = {})
{
  client_request<Body> request;
  request.opaque(0x11223344);
  request.partition(0x0102);
  request.body().id(id);
  if (fill) {
    fill(request);
  }
  return request.encode_request_packet(false);
}

// Header fields common to every read: magic 0x80, datatype 0, partition 01 02, opaque 11 22 33 44.
TEST(DocumentReadFrames, GoldenRequests)
{
  const document_id plain{ "default", "abc" };
  struct golden_case
  {
    const char* name;
    bytes encoded;
    const char* expected;
  };
  // The body length in bytes 8 to 11 counts extras and key together: get_and_lock has 4 + 3 = 7.
  // The collection uid belongs to the key length too, so uid 8 turns 3 into 4. Uid 0x80 needs two
  // bytes, since LEB128 stores seven bits per byte: the low seven bits are 0, written as 80 with
  // the continuation bit, and the remaining 1 follows as 01.
  const golden_case cases[] = {
    { "get without a collection uid",
      encode<get_request_body>(plain),
      "80 00 00 03 00 00 01 02 00 00 00 03 11 22 33 44 00 00 00 00 00 00 00 00 61 62 63" },
    { "get with a one-byte collection uid",
      encode<get_request_body>(in_collection(8, "abc")),
      "80 00 00 04 00 00 01 02 00 00 00 04 11 22 33 44 00 00 00 00 00 00 00 00 08 61 62 63" },
    { "get with a two-byte collection uid",
      encode<get_request_body>(in_collection(0x80, "abc")),
      "80 00 00 05 00 00 01 02 00 00 00 05 11 22 33 44 00 00 00 00 00 00 00 00 80 01 61 62 63" },
    { "get_and_lock for 15 s",
      encode<get_and_lock_request_body>(plain, [](auto& r) { r.body().lock_time(15); }),
      "80 94 00 03 04 00 01 02 00 00 00 07 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 0f 61 62 63" },
    { "get_and_touch to expiry 10",
      encode<get_and_touch_request_body>(plain, [](auto& r) { r.body().expiry(10); }),
      "80 1d 00 03 04 00 01 02 00 00 00 07 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 0a 61 62 63" },
    { "touch to expiry 10",
      encode<touch_request_body>(plain, [](auto& r) { r.body().expiry(10); }),
      "80 1c 00 03 04 00 01 02 00 00 00 07 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 0a 61 62 63" },
    { "touch to an expiry above 2^31",
      encode<touch_request_body>(plain, [](auto& r) { r.body().expiry(0x80000001); }),
      "80 1c 00 03 04 00 01 02 00 00 00 07 11 22 33 44 00 00 00 00 00 00 00 00 80 00 00 01 61 62 63" },
    { "unlock with CAS 258",
      encode<unlock_request_body>(plain, [](auto& r) { r.cas(258); }),
      "80 95 00 03 00 00 01 02 00 00 00 03 11 22 33 44 00 00 00 00 00 00 01 02 61 62 63" },
    { "get_meta asks for the datatype",
      encode<get_meta_request_body>(document_id{ "default", "k" }),
      "80 a0 00 01 01 00 01 02 00 00 00 02 11 22 33 44 00 00 00 00 00 00 00 00 02 6b" },
    { "get_meta in a collection",
      encode<get_meta_request_body>(in_collection(9, "k")),
      "80 a0 00 02 01 00 01 02 00 00 00 03 11 22 33 44 00 00 00 00 00 00 00 00 02 09 6b" },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.encoded), to_hex(from_hex(c.expected))) << c.name;
  }
}

// A retried command encodes the same frame again: the extras hold the same bytes and the key is
// not prefixed twice.
TEST(DocumentReadFrames, EncodingAgainGivesTheSameFrame)
{
  client_request<get_and_lock_request_body> request;
  request.body().id(in_collection(8, "abc"));
  request.body().lock_time(30);
  const auto first = request.encode_request_packet(false);
  EXPECT_EQ(to_hex(request.encode_request_packet(false)), to_hex(first));
  // a value may never be compressed for a read, whatever the caller asks
  EXPECT_EQ(to_hex(request.encode_request_packet(true)), to_hex(first));
  request.opaque(2);
  // The opaque fills bytes 12 to 15 in big-endian order, so the value 2 changes byte 15 alone.
  // Once that byte is put back, the rest must equal the first frame, which proves that the new
  // opaque touched nothing else.
  auto again = request.encode_request_packet(false);
  EXPECT_EQ(static_cast<int>(again[15]), 2);
  again[15] = first[15];
  EXPECT_EQ(to_hex(again), to_hex(first));
}

// The key field is the collection uid's LEB128 bytes and then the key, for keys short enough to be
// kept inside the body and for longer ones, and a body addressed again carries only its last key.
TEST(DocumentReadFrames, KeyFieldOfEveryLength)
{
  const std::string long_key(200, 'k');
  struct key_case
  {
    const char* name;
    std::vector<document_id> addressed; // in turn; the frame is the last one's
    const char* uid_hex;
    std::string key;
  };
  // The uid 0xffffffff has 32 bits, which LEB128 cuts into four groups of seven, written as ff,
  // and a last group of four, written as 0f. The last two rows address the same body twice, from
  // long to short and back, so bytes left over from the first key would show up in the frame.
  const key_case cases[] = {
    { "empty key", { document_id{ "default", "" } }, "", "" },
    { "long key", { document_id{ "default", long_key } }, "", long_key },
    { "long key with a five-byte uid", { in_collection(0xffffffffU, long_key.c_str()) }, "ff ff ff ff 0f", long_key },
    { "short key after a long one", { in_collection(0x80, long_key.c_str()), in_collection(8, "abc") }, "08", "abc" },
    { "long key after a short one",
      { document_id{ "default", "abc" }, document_id{ "default", long_key } },
      "",
      long_key },
  };
  for (const auto& c : cases) {
    client_request<get_request_body> request;
    for (const auto& id : c.addressed) {
      request.body().id(id);
    }
    const auto frame = request.encode_request_packet(false);
    auto expected_key = from_hex(c.uid_hex);
    const auto key = from_text(c.key);
    expected_key.insert(expected_key.end(), key.begin(), key.end());
    ASSERT_EQ(frame.size(), 24 + expected_key.size()) << c.name;
    // The key length is a big-endian 16-bit number. With the five-byte uid and 200 characters it
    // is 205, so bytes 2 and 3 are 00 and cd.
    EXPECT_EQ(static_cast<std::size_t>(frame[2]) << 8U | static_cast<std::size_t>(frame[3]), expected_key.size())
      << c.name;
    EXPECT_EQ(to_hex(bytes(frame.begin() + 24, frame.end())), to_hex(expected_key)) << c.name;
  }
}

struct value_reply_case
{
  const char* name;
  raw_frame reply;
  std::uint32_t flags;
  const char* value;
  std::uint64_t cas;
};

// The same table holds for the three reads that return the document.
template<typename Body>
void
check_value_replies(std::uint8_t opcode)
{
  // Flags are read when the extras are exactly four bytes long: 00 00 00 2a gives 42, while five
  // bytes leave 0, yet the value is still found behind all five. The value begins after framing
  // extras, extras and key, so the second row must yield 78 79 without the key's 6b. The locked
  // reply carries flags and a value that a success would deliver; status 0x0009 keeps both from
  // being read. An empty document differs from these failures by its flags of 1 and its CAS.
  const value_reply_case cases[] = {
    { "flags and value",
      { 0x81, opcode, 0x01, 0x0000, 7, 0x1234, {}, from_hex("00 00 00 2a"), {}, from_text("abc") },
      42,
      "61 62 63",
      0x1234 },
    { "no extras: flags 0, value right after the key",
      { 0x81, opcode, 0x00, 0x0000, 7, 9, {}, {}, from_text("k"), from_text("xy") },
      0,
      "78 79",
      9 },
    { "framing extras before the flags",
      { 0x18, opcode, 0x00, 0x0000, 7, 9, from_hex("02 00 64"), from_hex("00 00 01 00"), {}, from_text("v") },
      256,
      "76",
      9 },
    { "extras of another length leave the flags at 0",
      { 0x81, opcode, 0x00, 0x0000, 7, 9, {}, from_hex("00 00 00 2a 00"), {}, from_text("v") },
      0,
      "76",
      9 },
    { "empty document", { 0x81, opcode, 0x00, 0x0000, 7, 3, {}, from_hex("00 00 00 01"), {}, {} }, 1, "", 3 },
    { "not found reads nothing", { 0x81, opcode, 0x00, 0x0001, 7, 0, {}, {}, {}, from_text("Not found") }, 0, "", 0 },
    { "locked reads nothing",
      { 0x81, opcode, 0x00, 0x0009, 7, 0, {}, from_hex("00 00 00 2a"), {}, from_text("x") },
      0,
      "",
      0 },
  };
  for (const auto& c : cases) {
    client_response<Body> r(message_of(c.reply));
    EXPECT_EQ(r.body().flags(), c.flags) << c.name;
    EXPECT_EQ(to_hex(r.body().value()), to_hex(from_hex(c.value))) << c.name;
    EXPECT_EQ(r.cas(), c.cas) << c.name;
    // client_response gives the opaque back as a plain number, unlike server_request, which leaves
    // it in network byte order.
    EXPECT_EQ(r.opaque(), 7U) << c.name;
  }
}

TEST(DocumentReadReplies, ValueReplies)
{
  check_value_replies<get_response_body>(0x00);
  check_value_replies<get_and_lock_response_body>(0x94);
  check_value_replies<get_and_touch_response_body>(0x1d);
}

TEST(DocumentReadReplies, ServerDurationOfAnAlternativeReply)
{
  client_response<get_response_body> r(
    message_of({ 0x18, 0x00, 0, 0, 1, 1, from_hex("02 00 64"), {}, from_text("k"), {} }));
  // The encoded duration is 0x0064, or 100, and the scale is not linear: 100 to the power 1.74,
  // halved, is about 1510 microseconds. The result is a floating-point number, hence the
  // tolerance.
  EXPECT_NEAR(r.info().server_duration_us, 1510.0, 1.0);
}

// Touch and unlock answer with the CAS only; a failure with a JSON body carries its details.
TEST(DocumentReadReplies, StatusOnlyReplies)
{
  const char* xerror = R"({"error":{"context":"Not locked","ref":"r-1"}})";
  struct status_case
  {
    const char* name;
    raw_frame reply;
    bool has_error_info;
  };
  for (const std::uint8_t opcode : { std::uint8_t{ 0x1c }, std::uint8_t{ 0x95 } }) {
    // Error details need three things at once: a failing status, the JSON bit in the datatype and
    // a body that parses. The last two rows each take away one of them, and decoding still
    // succeeds without details.
    const status_case cases[] = {
      { "success with a CAS", { 0x81, opcode, 0, 0x0000, 5, 0xabcdef, {}, {}, {}, {} }, false },
      { "failure with the json bit", { 0x81, opcode, 0x01, 0x000e, 5, 0, {}, {}, {}, from_text(xerror) }, true },
      { "failure without the json bit", { 0x81, opcode, 0x00, 0x000e, 5, 0, {}, {}, {}, from_text(xerror) }, false },
      { "failure whose body is not JSON", { 0x81, opcode, 0x01, 0x0009, 5, 0, {}, {}, {}, from_text("{x") }, false },
    };
    for (const auto& c : cases) {
      const auto check = [&](const auto& r) {
        EXPECT_EQ(r.cas(), c.reply.cas) << c.name;
        EXPECT_EQ(static_cast<std::uint16_t>(r.status()), c.reply.specific) << c.name;
        // This check is fatal because the lines below dereference the optional. It leaves the
        // lambda and not the test, so the remaining replies are still checked.
        ASSERT_EQ(r.error_info().has_value(), c.has_error_info) << c.name;
        if (c.has_error_info) {
          EXPECT_EQ(r.error_info()->reference, "r-1") << c.name;
          EXPECT_EQ(r.error_info()->context, "Not locked") << c.name;
        }
      };
      if (opcode == 0x1c) {
        check(client_response<touch_response_body>(message_of(c.reply)));
      } else {
        check(client_response<unlock_response_body>(message_of(c.reply)));
      }
    }
  }
}

TEST(DocumentReadReplies, GetMetaReplies)
{
  // The metadata is a fixed block of 21 extras bytes: deleted, flags and expiry with four bytes
  // each, the sequence number with eight and the datatype with one. The live block therefore reads
  // as 0, 7, 0, 5 and 1.
  const bytes live = from_hex("00000000 00000007 00000000 0000000000000005 01");
  const bytes deleted = from_hex("00000001 00000003 5f5e1000 0000000000000009 00");
  struct meta_case
  {
    const char* name;
    raw_frame reply;
    std::uint32_t deleted;
    std::uint32_t flags;
    std::uint32_t expiry;
    std::uint64_t sequence_number;
    std::uint8_t datatype;
  };
  // One byte short of 21 leaves the whole metadata at zero; the fields that would still fit are
  // not filled. Such a reply cannot be told from a document whose metadata is really zero. The CAS
  // comes from the header and is present even then.
  const meta_case cases[] = {
    { "live document", { 0x81, 0xa0, 0, 0x0000, 3, 77, {}, live, {}, {} }, 0, 7, 0, 5, 1 },
    { "deleted document", { 0x81, 0xa0, 0, 0x0000, 3, 78, {}, deleted, {}, {} }, 1, 3, 0x5f5e1000, 9, 0 },
    { "framing extras before the metadata",
      { 0x18, 0xa0, 0, 0x0000, 3, 77, from_hex("02 00 10"), live, {}, {} },
      0,
      7,
      0,
      5,
      1 },
    { "short extras: zero metadata",
      { 0x81, 0xa0, 0, 0x0000, 3, 77, {}, bytes(live.begin(), live.end() - 1), {}, {} },
      0,
      0,
      0,
      0,
      0 },
    { "not found reads nothing", { 0x81, 0xa0, 0, 0x0001, 3, 0, {}, live, {}, {} }, 0, 0, 0, 0, 0 },
  };
  for (const auto& c : cases) {
    client_response<get_meta_response_body> r(message_of(c.reply));
    const auto& b = r.body();
    EXPECT_EQ(b.deleted(), c.deleted) << c.name;
    EXPECT_EQ(b.flags(), c.flags) << c.name;
    EXPECT_EQ(b.expiry(), c.expiry) << c.name;
    EXPECT_EQ(b.sequence_number(), c.sequence_number) << c.name;
    EXPECT_EQ(b.datatype(), c.datatype) << c.name;
    EXPECT_EQ(r.cas(), c.reply.cas) << c.name;
  }
}

// A reply of another command or with a request magic is never handed to a read body.
TEST(DocumentReadReplies, MismatchedRepliesAreProtocolErrors)
{
  // Gives true for a protocol error alone. A decoder that throws nothing, or a system_error with
  // another code, gives false, and an exception of another type escapes and fails the test.
  const auto refuses = [](auto construct) {
    try {
      construct();
    } catch (const std::system_error& e) {
      return e.code() == tarnwick::errc::network::protocol_error;
    }
    return false;
  };
  EXPECT_TRUE(refuses([] {
    client_response<get_response_body>(message_of({ 0x81, 0x94, 0, 0, 1, 0, {}, {}, {}, {} }));
  }));
  EXPECT_TRUE(refuses([] {
    client_response<get_and_lock_response_body>(message_of({ 0x81, 0x00, 0, 0, 1, 0, {}, {}, {}, {} }));
  }));
  EXPECT_TRUE(refuses([] {
    client_response<unlock_response_body>(message_of({ 0x80, 0x95, 0, 0, 1, 0, {}, {}, {}, {} }));
  }));
  EXPECT_TRUE(refuses([] {
    client_response<get_meta_response_body>(message_of({ 0x81, 0x1c, 0, 0, 1, 0, {}, {}, {}, {} }));
  }));
  // a key length that overruns the body
  raw_frame overrun{ 0x81, 0x00, 0, 0, 1, 0, {}, from_hex("00 00 00 00"), from_text("k"), {} };
  // The body holds 4 + 1 = 5 bytes, but the header now claims 4 bytes of extras and 9 of key.
  // Taking the key at its word would read 8 bytes past the end.
  overrun.key_length = 9;
  EXPECT_TRUE(refuses([&] { client_response<get_response_body>(message_of(overrun)); }));
}
} // namespace
