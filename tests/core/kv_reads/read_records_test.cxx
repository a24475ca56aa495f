// The read request types on their own: the frame each one encodes, and the response record each
// one makes of a reply, byte for byte against frames built independently of the core's encoders.

#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_get_and_lock.hxx"
#include "core/operations/document_get_and_touch.hxx"
#include "core/operations/document_touch.hxx"
#include "core/operations/document_unlock.hxx"
#include "core/operations/management/collections_manifest_get.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tarnwick;
using tarnwick::test::from_hex;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;

namespace {
// The frame a request sends once the command has set its opaque (0x0a) and partition (5).
template<typename Request>
std::string
frame_of(Request request)
{
  request.opaque = 0x0a;
  request.partition = 5;
  typename Request::encoded_request_type encoded{};
  EXPECT_FALSE(request.encode_to(encoded, {}));
  return to_hex(encoded.encode_request_packet(false));
}

core::document_id
key_k(std::optional<std::uint32_t> uid = {})
{
  core::document_id id{ "default", "_default", "_default", "k" };
  if (uid) {
    id.collection_uid(*uid);
  }
  return id;
}

TEST(KvReadRecords, GoldenRequestFrames)
{
  core::operations::get_and_lock_request lock{ key_k() };
  lock.lock_time = 15;
  core::operations::get_and_touch_request get_and_touch{ key_k() };
  get_and_touch.expiry = 10;
  core::operations::touch_request touch{ key_k() };
  touch.expiry = 10;
  core::operations::unlock_request unlock{ key_k() };
  unlock.cas = 258;
  struct row
  {
    const char* name;
    std::string frame;
    const char* expected;
  };
  const std::vector<row> table{
    { "get",
      frame_of(core::operations::get_request{ key_k() }),
      "80 00 00 01 00 00 00 05 00 00 00 01 00 00 00 0a 00 00 00 00 00 00 00 00 6b" },
    { "get with a collection uid",
      frame_of(core::operations::get_request{ key_k(8) }),
      "80 00 00 02 00 00 00 05 00 00 00 02 00 00 00 0a 00 00 00 00 00 00 00 00 08 6b" },
    { "get_and_lock",
      frame_of(lock),
      "80 94 00 01 04 00 00 05 00 00 00 05 00 00 00 0a 00 00 00 00 00 00 00 00 00 00 00 0f 6b" },
    { "get_and_touch",
      frame_of(get_and_touch),
      "80 1d 00 01 04 00 00 05 00 00 00 05 00 00 00 0a 00 00 00 00 00 00 00 00 00 00 00 0a 6b" },
    { "touch",
      frame_of(touch),
      "80 1c 00 01 04 00 00 05 00 00 00 05 00 00 00 0a 00 00 00 00 00 00 00 00 00 00 00 0a 6b" },
    { "unlock", frame_of(unlock), "80 95 00 01 00 00 00 05 00 00 00 01 00 00 00 0a 00 00 00 00 00 00 01 02 6b" },
    { "exists",
      frame_of(core::operations::exists_request{ key_k() }),
      "80 a0 00 01 01 00 00 05 00 00 00 02 00 00 00 0a 00 00 00 00 00 00 00 00 02 6b" },
    // names no document: no key, partition 0 whatever the mapping wrote
    { "collections manifest",
      frame_of(core::operations::management::collections_manifest_get_request{ { "default", "" } }),
      "80 ba 00 00 00 00 00 00 00 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00" },
  };
  for (const auto& r : table) {
    EXPECT_EQ(r.frame, r.expected) << r.name;
  }
}

// The record a request makes of a reply and the outcome the command gave it.
template<typename Request>
typename Request::response_type
record_of(const Request& request, const raw_frame& reply, std::error_code ec = {})
{
  typename Request::encoded_response_type decoded{ message_of(reply) };
  return request.make_response(core::impl::make_key_value_error_context(ec, request.id), decoded);
}

TEST(KvReadRecords, DocumentRepliesToRecords)
{
  const core::operations::get_request get{ key_k() };
  {
    raw_frame reply{ 0x81, 0x00 };
    reply.cas = 7;
    reply.extras = from_hex("00 00 00 2a");
    reply.value = from_hex("61 62 63");
    const auto r = record_of(get, reply);
    EXPECT_EQ(r.flags, 42U);
    EXPECT_EQ(to_hex(r.value), "61 62 63");
    EXPECT_EQ(r.cas, 7U);
  }
  {
    // framing extras in front (the server's duration): the flags are found after them
    raw_frame reply{ 0x18, 0x00 };
    reply.framing_extras = from_hex("02 00 10");
    reply.extras = from_hex("00 00 00 2a");
    reply.value = from_hex("61");
    const auto r = record_of(get, reply);
    EXPECT_EQ(r.flags, 42U);
    EXPECT_EQ(to_hex(r.value), "61");
  }
  {
    // a failed command: the context alone, whatever the frame holds
    raw_frame reply{ 0x81, 0x00 };
    reply.specific = 0x01;
    reply.cas = 7;
    reply.value = from_hex("61");
    const auto r = record_of(get, reply, errc::key_value::document_not_found);
    EXPECT_EQ(r.ctx.ec(), errc::key_value::document_not_found);
    EXPECT_TRUE(r.value.empty());
    EXPECT_EQ(r.cas, 0U);
  }
  {
    raw_frame reply{ 0x81, 0x1c };
    reply.cas = 9;
    EXPECT_EQ(record_of(core::operations::touch_request{ key_k() }, reply).cas, 9U);
    EXPECT_EQ(record_of(core::operations::unlock_request{ key_k() }, raw_frame{ 0x81, 0x95, 0, 0, 0, 11 }).cas, 11U);
    EXPECT_EQ(record_of(core::operations::touch_request{ key_k() }, reply, errc::common::ambiguous_timeout).cas, 0U);
  }
}

TEST(KvReadRecords, ExistsRepliesToRecords)
{
  struct row
  {
    const char* name;
    std::uint16_t status;
    const char* extras;
    std::error_code ec;
    std::error_code expected_ec;
    bool exists;
    bool deleted;
    std::uint32_t flags;
    std::uint64_t sequence_number;
    std::uint8_t datatype;
    std::uint64_t cas;
  };
  const std::vector<row> table{
    { "present", 0, "00000000 00000007 00000000 0000000000000005 01", {}, {}, true, false, 7, 5, 1, 3 },
    { "deleted", 0, "00000001 00000007 00000000 0000000000000006 00", {}, {}, false, true, 7, 6, 0, 3 },
    { "missing", 0x01, "", errc::key_value::document_not_found, {}, false, false, 0, 0, 0, 0 },
    { "timed out",
      0,
      "",
      errc::common::unambiguous_timeout,
      errc::common::unambiguous_timeout,
      false,
      false,
      0,
      0,
      0,
      0 },
    { "extras of another length", 0, "00000000 00000007", {}, {}, true, false, 0, 0, 0, 3 },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    raw_frame reply{ 0x81, 0xa0 };
    reply.specific = r.status;
    reply.cas = 3;
    reply.extras = from_hex(r.extras);
    const auto record = record_of(core::operations::exists_request{ key_k() }, reply, r.ec);
    EXPECT_EQ(record.ctx.ec(), r.expected_ec);
    EXPECT_EQ(record.document_exists, r.exists);
    EXPECT_EQ(record.deleted, r.deleted);
    EXPECT_EQ(record.flags, r.flags);
    EXPECT_EQ(record.sequence_number, r.sequence_number);
    EXPECT_EQ(record.datatype, r.datatype);
    EXPECT_EQ(record.cas, r.cas);
    EXPECT_EQ(record.ctx.id(), "k");
  }
}
} // namespace
