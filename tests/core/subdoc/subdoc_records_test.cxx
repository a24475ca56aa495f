// The lookup-in and mutate-in request types on their own: what each encodes for every store
// semantic and document flag, and the response each makes of a reply.

#include "tests/support/mcbp_frame_builder.hxx"
#include "tests/support/mcbp_message_of.hxx"

#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/operations/document_lookup_in.hxx"
#include "core/operations/document_mutate_in.hxx"
#include "core/protocol/hello_feature.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tarnwick;
using core::impl::subdoc::command;
using core::impl::subdoc::store_semantics;
using core::protocol::hello_feature;
using core::protocol::subdoc_opcode;
using tarnwick::test::bytes;
using tarnwick::test::from_hex;
using tarnwick::test::from_text;
using tarnwick::test::message_of;
using tarnwick::test::raw_frame;
using tarnwick::test::to_hex;
namespace path_flag = core::impl::subdoc::path_flag;

namespace {
// Builds a context that carries nothing but the granted features, which is enough for encoding
// without a connection.
core::mcbp_context
granting(std::vector<hello_feature> features)
{
  return { nullptr, std::make_shared<const std::vector<hello_feature>>(std::move(features)) };
}

// The two features that change encoding in these tests: the first permits creating a document as
// deleted, the second lets the binary bit and the user flags through.
const std::vector<hello_feature> all_grants{ hello_feature::subdoc_create_as_deleted,
                                             hello_feature::subdoc_binary_xattr };

core::document_id
key_k()
{
  core::document_id id{ "default", "_default", "_default", "k" };
  // The uid is encoded in front of the key, so the key "k" travels as the two bytes 00 6b and the
  // key length in the frames is 2.
  id.collection_uid(0);
  return id;
}

// dict_upsert "a" = 1, with key 00 6b
constexpr const char* upsert_a = "c8 00 0001 00000001 61 31";

// One mutation to encode: fill alters a request that already holds a single upsert, and the case
// then expects either a frame or an error with a null frame.
struct frame_case
{
  const char* name;
  std::function<void(core::operations::mutate_in_request&)> fill;
  std::vector<hello_feature> features;
  std::error_code ec;
  const char* frame; // header without the body length, then the body
};

// The frame with opaque 0x0a and partition 5, or the error and no frame.
template<typename Request>
std::pair<std::error_code, std::string>
encode(Request& request, const std::vector<hello_feature>& features)
{
  // The request is taken by reference because encoding may reorder its specs, and callers look at
  // that order or rely on it afterwards. The partition set here also stays in the request.
  request.opaque = 0x0a;
  request.partition = 5;
  typename Request::encoded_request_type encoded{};
  if (const auto ec = request.encode_to(encoded, granting(features)); ec) {
    return { ec, {} };
  }
  return { {}, to_hex(encoded.encode_request_packet(false)) };
}

TEST(SubdocRecords, MutationFramesByStoreSemanticAndFlag)
{
  using core::operations::mutate_in_request;
  // Completes the part of the header that the cases leave out: the datatype byte, partition 5, the
  // body length as eight hex digits and the opaque. The CAS follows separately.
  const auto header = [](const char* magic_to_extras, std::size_t body) {
    return fmt::format("{} 00 0005 {:08x} 0000000a", magic_to_extras, body);
  };
  // The byte before the key holds the document flags, and it is absent when none is set. Flags
  // combine by addition: insert is 02 and create as deleted is 08, giving 0a; access deleted is 04
  // and revive adds 10, giving 14. Preserving the expiry changes the magic to 08 and puts one
  // framing byte, 50, ahead of the key, so the key length shrinks to one byte.
  const frame_case cases[] = {
    { "replace: no document flag", [](auto&) {}, all_grants, {}, "80 d1 0002 00|12|0000000000000000 006b" },
    { "upsert: mkdoc",
      [](auto& r) { r.store_semantics = store_semantics::upsert; },
      all_grants,
      {},
      "80 d1 0002 01|13|0000000000000000 01 006b" },
    { "insert with expiry 10",
      [](auto& r) {
        // The four expiry bytes go before the flag byte, so the extras length is 5 and the extras
        // read 0000000a 02.
        r.store_semantics = store_semantics::insert;
        r.expiry = 10;
      },
      all_grants,
      {},
      "80 d1 0002 05|17|0000000000000000 0000000a02 006b" },
    { "replace with a CAS", [](auto& r) { r.cas = 5; }, all_grants, {}, "80 d1 0002 00|12|0000000000000005 006b" },
    { "insert with a CAS",
      [](auto& r) {
        r.store_semantics = store_semantics::insert;
        r.cas = 5;
      },
      all_grants,
      {},
      "80 d1 0002 01|13|0000000000000005 02 006b" },
    { "upsert with a CAS is refused",
      [](auto& r) {
        // An upsert may create the document, and a CAS can only match an existing one, so the pair
        // is refused before a frame is made.
        r.store_semantics = store_semantics::upsert;
        r.cas = 5;
      },
      all_grants,
      errc::common::invalid_argument,
      nullptr },
    { "access deleted",
      [](auto& r) { r.access_deleted = true; },
      all_grants,
      {},
      "80 d1 0002 01|13|0000000000000000 04 006b" },
    { "create as deleted with insert",
      [](auto& r) {
        r.create_as_deleted = true;
        r.store_semantics = store_semantics::insert;
      },
      all_grants,
      {},
      "80 d1 0002 01|13|0000000000000000 0a 006b" },
    { "create as deleted without the grant, even with no specs",
      [](auto& r) {
        // Clearing the specs would by itself give invalid_argument. Expecting
        // unsupported_operation shows that the missing grant is reported ahead of the empty spec
        // list.
        r.create_as_deleted = true;
        r.specs.clear();
      },
      {},
      errc::common::unsupported_operation,
      nullptr },
    { "revive",
      [](auto& r) {
        r.revive_document = true;
        r.access_deleted = true;
      },
      all_grants,
      {},
      "80 d1 0002 01|13|0000000000000000 14 006b" },
    { "user flags with the grant: after a zero expiry word",
      [](auto& r) { r.flags = 7; },
      all_grants,
      {},
      "80 d1 0002 08|1a|0000000000000000 0000000000000007 006b" },
    { "user flags without the grant are not sent",
      [](auto& r) { r.flags = 7; },
      {},
      {},
      "80 d1 0002 00|12|0000000000000000 006b" },
    { "preserve expiry",
      [](auto& r) { r.preserve_expiry = true; },
      all_grants,
      {},
      "08 d1 01 02 00|13|0000000000000000 50 006b" },
    { "no specs", [](auto& r) { r.specs.clear(); }, all_grants, errc::common::invalid_argument, nullptr },
    { "17 specs",
      [](auto& r) { r.specs.resize(17, r.specs.front()); },
      all_grants,
      errc::common::invalid_argument,
      nullptr },
  };
  for (const auto& c : cases) {
    mutate_in_request request{ key_k() };
    // The same spec is the starting point of each case, so apart from what fill changes, the entry
    // at the end of the frame is upsert_a.
    request.specs = { command{ subdoc_opcode::dict_upsert, "a", from_text("1"), 0, 0 } };
    c.fill(request);
    // Counted after fill, since a case may have cleared the specs or raised them to 17. A refused
    // request must come back with the same number.
    const auto specs_before = request.specs.size();
    const auto [ec, frame] = encode(request, c.features);
    EXPECT_EQ(ec, c.ec) << c.name;
    if (c.frame == nullptr) {
      EXPECT_EQ(request.specs.size(), specs_before) << c.name;
      continue;
    }
    // "<magic..extras length>|<body length>|<cas> <extras and key>" then the entry
    const std::string layout = c.frame;
    // Splits the expected layout: the text before the first bar opens the header, the word after
    // the second bar is the CAS, and what follows the next space is extras and key.
    const auto first = layout.find('|');
    const auto second = layout.find('|', first + 1);
    const auto third = layout.find(' ', second + 1);
    const auto rest = layout.substr(third + 1);
    // The body length is counted from the bytes themselves. For the plain replace this is 2 bytes
    // of key and 10 of entry, so 12; one flag byte makes it 13.
    const auto body = from_hex(rest).size() + from_hex(upsert_a).size();
    const auto expected = header(layout.substr(0, first).c_str(), body) + " " +
                          layout.substr(second + 1, third - second - 1) + " " + rest + " " + upsert_a;
    // Passing the expectation through from_hex and to_hex removes its irregular spacing, so only
    // the bytes are compared.
    EXPECT_EQ(frame, to_hex(from_hex(expected))) << c.name;
  }
}

// Extended attributes go first; the request keeps the sent order and the results come back in
// the caller's.
TEST(SubdocRecords, SpecsAreSentAttributesFirst)
{
  core::operations::lookup_in_request request{ key_k() };
  request.access_deleted = true;
  // The attribute is deliberately second here, so that sending it first changes the order. It also
  // carries the binary flag, which depends on a grant.
  request.specs = { command{ subdoc_opcode::get, "a", {}, 0, 0 },
                    command{ subdoc_opcode::get, "x", {}, path_flag::xattr | path_flag::binary_value, 0 } };
  // Copied before encoding, because encode reorders the specs of the request it is given and the
  // copy must start from the caller's order.
  auto without_grant = request;
  const auto [ec, frame] = encode(request, all_grants);
  ASSERT_FALSE(ec);
  EXPECT_EQ(frame,
            to_hex(from_hex("80 d0 0002 01 00 0005 0000000d 0000000a 0000000000000000 04 006b"
                            "c5 24 0001 78  c5 00 0001 61")));
  EXPECT_EQ(request.specs[0].path, "x");
  // Once sorted, each spec still knows its place in the caller's list: x is sent first but came
  // from position 1. The response is put back in order from this.
  EXPECT_EQ(request.specs[0].original_index, 1U);
  const auto [ec2, plain] = encode(without_grant, {});
  ASSERT_FALSE(ec2);
  // With the grant the flag byte of x is 24, the attribute bit 04 plus the binary bit 20. Without
  // it only 04 is left, and the request still encodes successfully.
  EXPECT_NE(plain.find("c5 04 00 01 78"), std::string::npos) << "the binary bit is dropped without the grant";

  // Lookup results carry no index and are matched by position, so they follow the sent order: the
  // first value, 31, belongs to x and the second, 32, to a. The checks below expect a first again,
  // with 32.
  const auto reply =
    message_of({ 0x81, 0xd0, 0, 0x0000, 0x0a, 77, {}, {}, {}, from_hex("0000 00000001 31  0000 00000001 32") });
  const core::operations::lookup_in_request::encoded_response_type decoded(core::io::mcbp_message{ reply });
  const auto response = request.make_response(core::impl::make_key_value_error_context({}, request.id), decoded);
  ASSERT_FALSE(response.ctx.ec());
  ASSERT_EQ(response.fields.size(), 2U);
  EXPECT_EQ(response.fields[0].path, "a");
  EXPECT_EQ(to_hex(response.fields[0].value), "32");
  EXPECT_EQ(response.fields[1].path, "x");
  EXPECT_EQ(response.cas, 77U);
}

// Makes the error context that a reply would arrive with, from a chosen error and status. The
// bucket name matters beyond reporting: a successful mutation's token is expected to carry it.
core::key_value_error_context
context_of(std::error_code ec, std::optional<core::protocol::key_value_status_code> status)
{
  core::key_value_error_facts facts{};
  facts.operation_id = "op";
  facts.ec = ec;
  facts.id = "k";
  facts.bucket = "default";
  facts.scope = "_default";
  facts.collection = "_default";
  facts.opaque = 0x0a;
  facts.status_code = status;
  return core::key_value_error_context{ std::move(facts) };
}

TEST(SubdocRecords, MutationResponses)
{
  using core::protocol::key_value_status_code;
  // A mutation token is sixteen bytes of reply extras: the partition uuid in the first eight and
  // the sequence number, here 0x99, in the last eight.
  const bytes token = from_hex("0102030405060708 0000000000000099");
  struct response_case
  {
    const char* name;
    store_semantics semantics;
    std::error_code ctx_ec;
    std::optional<key_value_status_code> ctx_status;
    raw_frame reply;
    std::error_code ec;
    std::uint64_t cas;
    std::uint64_t seqno;
    std::optional<std::size_t> first_error_index;
    const char* first_error_path;
    bool deleted;
    std::size_t fields;
  };
  // Mutation entries start with the index of the spec as sent. The attribute _x is sent first, so
  // index 1 is n and index 0 is _x; first_error_index keeps that sent position while the path
  // names the spec. In "01 00c9", spec 1 failed with status c9, which becomes path_exists for n. A
  // failed path, like the other errors, leaves the CAS at zero and the token empty.
  const response_case cases[] = {
    { "success: CAS, token and the counter's value",
      store_semantics::replace,
      {},
      key_value_status_code::success,
      { 0x81, 0xd1, 0, 0x0000, 0x0a, 9, {}, token, {}, from_hex("01 0000 00000002 3432") },
      {},
      9,
      0x99,
      std::nullopt,
      nullptr,
      false,
      2 },
    { "a failed path fails the whole mutation",
      store_semantics::replace,
      {},
      key_value_status_code::subdoc_multi_path_failure,
      { 0x81, 0xd1, 0, 0x00cc, 0x0a, 9, {}, {}, {}, from_hex("01 00c9") },
      errc::key_value::path_exists,
      0,
      0,
      1,
      "n",
      false,
      2 },
    { "a failed path on a tombstone",
      store_semantics::replace,
      {},
      key_value_status_code::subdoc_multi_path_failure_deleted,
      { 0x81, 0xd1, 0, 0x00d3, 0x0a, 9, {}, {}, {}, from_hex("00 00c0") },
      errc::key_value::path_not_found,
      0,
      0,
      0,
      "_x",
      true,
      2 },
    { "success on a tombstone",
      store_semantics::replace,
      {},
      key_value_status_code::subdoc_success_deleted,
      { 0x81, 0xd1, 0, 0x00cd, 0x0a, 9, {}, token, {}, {} },
      {},
      9,
      0x99,
      std::nullopt,
      nullptr,
      true,
      2 },
    { "insert on an existing document: exists becomes document_exists",
      store_semantics::insert,
      errc::common::cas_mismatch,
      key_value_status_code::exists,
      { 0x81, 0xd1, 0, 0x0002, 0x0a, 0, {}, {}, {}, {} },
      errc::key_value::document_exists,
      0,
      0,
      std::nullopt,
      nullptr,
      false,
      0 },
    { "insert answered not stored: document_exists",
      store_semantics::insert,
      errc::key_value::document_not_found,
      key_value_status_code::not_started,
      { 0x81, 0xd1, 0, 0x0005, 0x0a, 0, {}, {}, {}, {} },
      errc::key_value::document_exists,
      0,
      0,
      std::nullopt,
      nullptr,
      false,
      0 },
    { "replace with a stale CAS stays a CAS mismatch",
      store_semantics::replace,
      errc::common::cas_mismatch,
      key_value_status_code::exists,
      { 0x81, 0xd1, 0, 0x0002, 0x0a, 0, {}, {}, {}, {} },
      errc::common::cas_mismatch,
      0,
      0,
      std::nullopt,
      nullptr,
      false,
      0 },
    { "an entry for a spec not sent",
      store_semantics::replace,
      {},
      key_value_status_code::success,
      { 0x81, 0xd1, 0, 0x0000, 0x0a, 9, {}, token, {}, from_hex("02 0000 00000000") },
      errc::network::protocol_error,
      0,
      0,
      std::nullopt,
      nullptr,
      false,
      0 },
  };
  for (const auto& c : cases) {
    core::operations::mutate_in_request request{ key_k() };
    request.store_semantics = c.semantics;
    request.specs = { command{ subdoc_opcode::dict_upsert, "n", from_text("1"), 0, 0 },
                      command{ subdoc_opcode::dict_upsert, "_x", from_text("1"), path_flag::xattr, 0 } };
    // Encoding must come first: it puts the specs into the sent order, and the indexes in the
    // reply are resolved against that order.
    ASSERT_FALSE(encode(request, all_grants).first) << c.name;
    // Set after encode, which writes 5. The token in the reply holds no partition, so its
    // partition_id has to come from the request, and 33 proves that it does.
    request.partition = 33;
    const core::operations::mutate_in_request::encoded_response_type decoded(message_of(c.reply));
    const auto response = request.make_response(context_of(c.ctx_ec, c.ctx_status), decoded);
    EXPECT_EQ(response.ctx.ec(), c.ec) << c.name;
    EXPECT_EQ(response.cas, c.cas) << c.name;
    EXPECT_EQ(response.token.sequence_number, c.seqno) << c.name;
    // A zero sequence number in a case stands for "no token expected", and then the bucket name
    // must be empty too.
    if (c.seqno != 0) {
      EXPECT_EQ(response.token.partition_uuid, 0x0102030405060708U) << c.name;
      EXPECT_EQ(response.token.partition_id, 33U) << c.name;
      EXPECT_EQ(response.token.bucket_name, "default") << c.name;
    } else {
      EXPECT_TRUE(response.token.bucket_name.empty()) << c.name;
    }
    EXPECT_EQ(response.ctx.first_error_index(), c.first_error_index) << c.name;
    // The null pointer is turned into nullopt explicitly, because constructing a string from a
    // null pointer is undefined.
    EXPECT_EQ(response.ctx.first_error_path(),
              c.first_error_path ? std::optional<std::string>{ c.first_error_path } : std::nullopt)
      << c.name;
    EXPECT_EQ(response.deleted, c.deleted) << c.name;
    EXPECT_EQ(response.ctx.deleted(), c.deleted) << c.name;
    // Both fields are present even when a single path failed or the reply had no entries. Errors
    // on the document as a whole and malformed replies give none. The assertion protects the
    // indexing below.
    ASSERT_EQ(response.fields.size(), c.fields) << c.name;
    if (c.fields == 2) {
      // Fields come back in the caller's order, n before _x, although they were sent the other way
      // round.
      EXPECT_EQ(response.fields[0].path, "n") << c.name;
      EXPECT_EQ(response.fields[1].path, "_x") << c.name;
    }
  }
}

TEST(SubdocRecords, LookupResponsesOfFailedReplies)
{
  core::operations::lookup_in_request request{ key_k() };
  request.specs = { command{ subdoc_opcode::get, "a", {}, 0, 0 } };
  // Encoded for its effect on the request, as make_response works from the specs as they were
  // sent; the frame itself is ignored.
  ASSERT_FALSE(encode(request, {}).first);
  const core::operations::lookup_in_request::encoded_response_type missing(
    message_of({ 0x81, 0xd0, 0, 0x0001, 0x0a, 0, {}, {}, {}, {} }));
  const auto not_found = request.make_response(
    context_of(errc::key_value::document_not_found, core::protocol::key_value_status_code::not_found), missing);
  EXPECT_EQ(not_found.ctx.ec(), errc::key_value::document_not_found);
  EXPECT_TRUE(not_found.fields.empty());
  EXPECT_EQ(not_found.cas, 0U);

  // Two results answer a request with one spec. The surplus makes the reply a protocol error, and
  // none of its fields are handed out, although the status says success.
  const core::operations::lookup_in_request::encoded_response_type surplus(
    message_of({ 0x81, 0xd0, 0, 0x0000, 0x0a, 5, {}, {}, {}, from_hex("0000 00000000 0000 00000000") }));
  const auto refused = request.make_response(context_of({}, core::protocol::key_value_status_code::success), surplus);
  EXPECT_EQ(refused.ctx.ec(), errc::network::protocol_error);
  EXPECT_TRUE(refused.fields.empty());

  // The single entry is status c0 with a zero length, inside a reply about a tombstone.
  const core::operations::lookup_in_request::encoded_response_type deleted(
    message_of({ 0x81, 0xd0, 0, 0x00d3, 0x0a, 5, {}, {}, {}, from_hex("00c0 00000000") }));
  const auto tombstone = request.make_response(
    context_of({}, core::protocol::key_value_status_code::subdoc_multi_path_failure_deleted), deleted);
  // Unlike a mutation, a lookup does not fail as a whole when a path does. The error stays with
  // the field, and the context only names the first failing path.
  EXPECT_FALSE(tombstone.ctx.ec());
  EXPECT_TRUE(tombstone.deleted);
  EXPECT_EQ(tombstone.ctx.first_error_path(), "a");
  EXPECT_EQ(tombstone.fields.at(0).ec, errc::key_value::path_not_found);
}
} // namespace
