// The single-copy replica requests on their own: the frames they encode (nothing names the copy)
// and the records they make of a reply, against frames built independently of the core's encoders.

#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include "core/error_codes.hxx"
#include "core/impl/get_replica.hxx"
#include "core/impl/lookup_in_replica.hxx"
#include "core/impl/make_key_value_error_context.hxx"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarnwick;
using tarnwick::test::from_hex;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;

namespace {
// The frame once the command has set its opaque (0x0a) and partition (5).
std::string
frame_of(core::impl::get_replica_request request)
{
  request.opaque = 0x0a;
  request.partition = 5;
  core::impl::get_replica_request::encoded_request_type encoded{};
  EXPECT_FALSE(request.encode_to(encoded, {}));
  return to_hex(encoded.encode_request_packet(false));
}

TEST(GetReplicaRecord, FrameCarriesTheKeyAndNotTheCopy)
{
  struct row
  {
    const char* name;
    std::optional<std::uint32_t> uid;
    std::size_t node_index;
    const char* expected;
  };
  const std::vector<row> table{
    { "first replica", {}, 1, "80 83 00 01 00 00 00 05 00 00 00 01 00 00 00 0a 00 00 00 00 00 00 00 00 6b" },
    { "second replica, same frame",
      {},
      2,
      "80 83 00 01 00 00 00 05 00 00 00 01 00 00 00 0a 00 00 00 00 00 00 00 00 6b" },
    { "with a collection uid", 8, 1, "80 83 00 02 00 00 00 05 00 00 00 02 00 00 00 0a 00 00 00 00 00 00 00 00 08 6b" },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    core::impl::get_replica_request request{ { "default", "_default", "_default", "k" } };
    if (r.uid) {
      request.id.collection_uid(*r.uid);
    }
    request.id.node_index(r.node_index);
    EXPECT_EQ(frame_of(request), r.expected);
  }
}

TEST(GetReplicaRecord, RepliesToRecords)
{
  struct row
  {
    const char* name;
    std::uint16_t status;
    const char* extras;
    std::error_code ec;
    std::uint32_t flags;
    const char* value;
    std::uint64_t cas;
  };
  const std::vector<row> table{
    { "flags in four bytes of extras", 0, "00 00 00 2a", {}, 42, "61 62 63", 7 },
    { "no extras: flags 0, the whole value", 0, "", {}, 0, "61 62 63", 7 },
    { "extras of another length are not flags", 0, "00 2a", {}, 0, "61 62 63", 7 },
    // a failed read keeps nothing of the frame, not even its cas
    { "not on that replica", 0x01, "00 00 00 2a", errc::key_value::document_not_found, 0, "", 0 },
  };
  const core::impl::get_replica_request request{ { "default", "_default", "_default", "k" } };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    raw_frame reply{ 0x81, 0x83 };
    reply.specific = r.status;
    reply.cas = 7;
    reply.extras = from_hex(r.extras);
    reply.value = from_hex("61 62 63");
    const core::impl::get_replica_request::encoded_response_type decoded{ message_of(reply) };
    const auto record = request.make_response(core::impl::make_key_value_error_context(r.ec, request.id), decoded);
    EXPECT_EQ(record.ctx.ec(), r.ec);
    EXPECT_EQ(record.flags, r.flags);
    EXPECT_EQ(to_hex(record.value), r.value);
    EXPECT_EQ(record.cas, r.cas);
  }
}

// Every replica lookup carries the one document-flags byte 0x20; xattr specs go first, and a
// path's binary-value flag stays even though the context granted nothing.
TEST(LookupInReplicaRecord, FrameAndFieldsInTheCallersOrder)
{
  core::impl::lookup_in_replica_request request{ { "default", "_default", "_default", "k" } };
  request.id.node_index(1);
  for (const auto& [path, flags] :
       std::vector<std::pair<std::string, std::uint8_t>>{ { "a", 0 },
                                                          { "x", core::impl::subdoc::path_flag::xattr },
                                                          { "b", core::impl::subdoc::path_flag::binary_value } }) {
    core::impl::subdoc::command spec{};
    spec.path = path;
    spec.flags = flags;
    request.specs.push_back(spec);
  }
  request.opaque = 0x0a;
  request.partition = 5;
  core::impl::lookup_in_replica_request::encoded_request_type encoded{};
  ASSERT_FALSE(request.encode_to(encoded, {}));
  // header; extras 20; key; then (opcode, flags, path length, path) per path: x, a, b
  EXPECT_EQ(to_hex(encoded.encode_request_packet(false)),
            "80 d0 00 01 01 00 00 05 00 00 00 11 00 00 00 0a 00 00 00 00 00 00 00 00 20 6b "
            "c5 04 00 01 78 c5 00 00 01 61 c5 20 00 01 62");
  EXPECT_EQ(request.specs[0].original_index, 1U);
  EXPECT_EQ(request.specs[1].original_index, 0U);
  EXPECT_EQ(request.specs[2].original_index, 2U);

  raw_frame reply{ 0x81, 0xd0 };
  reply.cas = 9;
  // sent order: x, a, b
  reply.value = from_hex("00 00 00 00 00 01 31 00 00 00 00 00 01 32 00 00 00 00 00 01 33");
  const core::impl::lookup_in_replica_request::encoded_response_type decoded{ message_of(reply) };
  const auto record = request.make_response(core::impl::make_key_value_error_context({}, request.id), decoded);
  ASSERT_FALSE(record.ctx.ec());
  ASSERT_EQ(record.fields.size(), 3U);
  EXPECT_EQ(record.fields[0].path, "a");
  EXPECT_EQ(to_hex(record.fields[0].value), "32");
  EXPECT_EQ(record.fields[1].path, "x");
  EXPECT_EQ(record.fields[2].path, "b");
  EXPECT_EQ(record.cas, 9U);

  core::impl::lookup_in_replica_request empty{ { "default", "k" } };
  EXPECT_EQ(empty.encode_to(encoded, {}), errc::common::invalid_argument);
}
} // namespace
