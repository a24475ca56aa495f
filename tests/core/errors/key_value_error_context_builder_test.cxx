/*
 * Runs the functions that build key-value and sub-document error contexts on hand-made commands
 * and replies, and checks the fields that come out. A raw_frame is encoded to bytes, decode()
 * splits them into header and body for client_response, and the builder combines that response
 * with a finished_command, an error code and a status. Other tests build from a document
 * identifier alone, or derive a sub-document context from a key-value one, and follow the names
 * through copies and moves. The last test stands apart and checks which error-map attributes ask
 * for an immediate retry.
 */
#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/io/retry_context.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/response_frame.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {
using tarnwick::retry_reason;
using tarnwick::core::document_id;
using tarnwick::core::impl::make_key_value_error_context;
using tarnwick::core::impl::no_reply_status;
using tarnwick::core::protocol::client_opcode;
using tarnwick::core::protocol::client_response;
using tarnwick::core::protocol::key_value_status_code;
using tarnwick::errc::common;
using tarnwick::errc::key_value;
using tarnwick::test::from_text;
using tarnwick::test::raw_frame;

// The least that client_response is given here as a body. parse() reads nothing and returns false,
// so the error reference and context found by a test cannot have come from it.
struct plain_body
{
  static constexpr client_opcode opcode{ client_opcode::get };
  bool parse(const tarnwick::core::protocol::response_frame& /* frame */) { return false; }
};

using response_type = client_response<plain_body>;

// Turns a frame into the response a command would hold, going through real bytes so that
// client_response does its own decoding.
response_type
decode(const raw_frame& frame)
{
  const auto encoded = frame.encode();
  tarnwick::core::io::mcbp_message msg;
  // The header is the first 24 bytes, and the encoding must be at least that long. What follows
  // becomes the body, which is empty if the encoding ends with the header.
  std::copy_n(encoded.begin(), 24, msg.header.begin());
  msg.body.assign(encoded.begin() + 24, encoded.end());
  return response_type{ std::move(msg) };
}

// The parts of a finished command that the builder reads.
struct finished_command
{
  struct request_parts
  {
    document_id id;
    // Reported when there is no reply or when the reply's own opaque is 0.
    std::uint32_t opaque;
    tarnwick::core::io::retry_context<true> retries;
  };

  // The operation's id, reported by operation_id(); the document's identifier is request.id.
  std::string id;
  std::optional<std::string> last_dispatched_to;
  std::optional<std::string> last_dispatched_from;
  // Left empty by the tests here, which keeps error_map_info() empty as well.
  std::optional<tarnwick::core::io::mcbp_session> session;
  request_parts request;
};

TEST(KeyValueErrorContextBuilder, FieldsFromCommandAndResponse)
{
  struct row
  {
    // Names the row in failure output.
    std::string name;
    std::error_code ec;
    std::optional<raw_frame> reply; // none: the command completed without a message
    std::vector<retry_reason> retries;
    std::uint32_t expected_opaque;
    // Empty when no reply was read, which is different from a reply with status success.
    std::optional<key_value_status_code> expected_status;
    std::uint64_t expected_cas;
    bool expect_extended_info;
  };
  // The last three values are status, opaque and CAS, so this frame has to come back as success,
  // 0x42 and 0xabcdef.
  raw_frame success{ 0x81, 0x00, 0x00, 0x0000, 0x00000042, 0xabcdef };
  raw_frame not_found{ 0x81, 0x00, 0x01, 0x0001, 0x00000043, 0 };
  // The "ref" and "context" members come back as reference() and context() of the extended error
  // info; the other two frames carry no value and give none.
  not_found.value = from_text(R"({"error":{"ref":"r-1","context":"no such key"}})");
  raw_frame zero_opaque_locked{ 0x81, 0x00, 0x00, 0x0009, 0, 77 };
  // The rows cover where the opaque comes from. Without a reply it is the command's 0x1234; a
  // reply with 0x43 overrides that; a reply with 0 falls back to 0x1234, while its CAS of 77 is
  // still used.
  const std::vector<row> table{
    { "timed out before any answer", common::unambiguous_timeout, std::nullopt, {}, 0x1234, std::nullopt, 0, false },
    { "success", {}, success, {}, 0x42, key_value_status_code::success, 0xabcdef, false },
    { "failure with error details",
      key_value::document_not_found,
      not_found,
      { retry_reason::kv_locked, retry_reason::kv_locked, retry_reason::kv_not_my_vbucket },
      0x43,
      key_value_status_code::not_found,
      0,
      true },
    { "failure whose reply has opaque 0",
      key_value::document_locked,
      zero_opaque_locked,
      {},
      0x1234,
      key_value_status_code::locked,
      77,
      false },
  };
  for (const auto& r : table) {
    // The operation id is given twice, to the command and to its retry context. The expected
    // dispatch addresses, names and fallback opaque are the same for each row.
    auto command = std::make_shared<finished_command>(
      finished_command{ "op-7",
                        std::string{ "127.0.0.1:11210" },
                        std::string{ "127.0.0.1:50000" },
                        std::nullopt,
                        { document_id{ "tundra", "ironworks", "hovels", "hovel_1" }, 0x1234, { "op-7", {} } } });
    // Recorded one by one, as retries would happen, so that the attempt count comes from the retry
    // context itself.
    for (const auto reason : r.retries) {
      command->request.retries.record_retry_attempt(reason);
    }
    const auto response = r.reply ? decode(*r.reply) : response_type{};
    // A missing reply needs a status of its own: passing 0 would read as success, as the second
    // row shows.
    const std::uint16_t status = r.reply ? r.reply->specific : no_reply_status;
    const auto ctx = make_key_value_error_context(r.ec, status, command, response);
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ctx.operation_id(), "op-7");
    EXPECT_EQ(ctx.ec(), r.ec);
    EXPECT_EQ(ctx.last_dispatched_to(), "127.0.0.1:11210");
    EXPECT_EQ(ctx.last_dispatched_from(), "127.0.0.1:50000");
    // Attempts count repeats and reasons do not: kv_locked twice and kv_not_my_vbucket once give 3
    // attempts but a set of 2 reasons.
    EXPECT_EQ(ctx.retry_attempts(), r.retries.size());
    EXPECT_EQ(ctx.retry_reasons(), std::set<retry_reason>(r.retries.begin(), r.retries.end()));
    EXPECT_EQ(ctx.id(), "hovel_1");
    EXPECT_EQ(ctx.bucket(), "tundra");
    EXPECT_EQ(ctx.scope(), "ironworks");
    EXPECT_EQ(ctx.collection(), "hovels");
    EXPECT_EQ(ctx.opaque(), r.expected_opaque);
    EXPECT_EQ(ctx.status_code(), r.expected_status);
    EXPECT_EQ(ctx.cas(), r.expected_cas);
    // no session: no error-map lookup, whatever the status
    EXPECT_FALSE(ctx.error_map_info().has_value());
    // Ends the test on a mismatch, because the optional is dereferenced below.
    ASSERT_EQ(ctx.extended_error_info().has_value(), r.expect_extended_info);
    if (r.expect_extended_info) {
      EXPECT_EQ(ctx.extended_error_info()->reference, "r-1");
      EXPECT_EQ(ctx.extended_error_info()->context, "no such key");
    }
  }
}

TEST(KeyValueErrorContextBuilder, IdentifierOnlyAndSubdocumentContexts)
{
  document_id id{ "tundra", "ironworks", "hovels", "hovel_2" };
  // A numeric collection id is set as well, and the context must still report the collection by
  // name.
  id.collection_uid(9);
  // With no command or response to read, this overload can fill in only the error and the
  // document's names; the rest stays at its defaults.
  const auto ctx = make_key_value_error_context(common::request_canceled, id);
  EXPECT_EQ(ctx.ec(), common::request_canceled);
  EXPECT_TRUE(ctx.operation_id().empty());
  EXPECT_EQ(ctx.retry_attempts(), 0U);
  EXPECT_TRUE(ctx.retry_reasons().empty());
  EXPECT_FALSE(ctx.last_dispatched_to().has_value());
  EXPECT_FALSE(ctx.status_code().has_value());
  EXPECT_EQ(ctx.opaque(), 0U);
  EXPECT_EQ(ctx.id(), "hovel_2");
  EXPECT_EQ(ctx.collection(), "hovels");

  // Each field gets its own small value, so that two fields swapped on the way into the
  // sub-document context would show.
  tarnwick::core::key_value_error_facts facts{};
  facts.operation_id = "op-9";
  facts.ec = key_value::path_not_found;
  facts.last_dispatched_to = "a:1";
  facts.last_dispatched_from = "b:2";
  facts.retry_attempts = 2;
  facts.retry_reasons = { retry_reason::kv_locked };
  facts.id = "k";
  facts.bucket = "bk";
  facts.scope = "sc";
  facts.collection = "co";
  facts.opaque = 5;
  facts.status_code = key_value_status_code::subdoc_multi_path_failure;
  facts.cas = 6;
  facts.error_map_info = tarnwick::core::key_value_error_map_info{ 0xcc, "N", "D", {} };
  facts.extended_error_info = tarnwick::core::key_value_extended_error_info{ "r", "c" };
  const tarnwick::core::key_value_error_context full{ std::move(facts) };
  // The error passed here replaces the one in full: path_not_found goes in and parsing_failure
  // comes out. The remaining key-value fields are carried over, and path, index and deleted flag
  // are added.
  const auto sub = tarnwick::core::impl::make_subdocument_error_context(full, common::parsing_failure, "a.b", 3, true);
  EXPECT_EQ(sub.ec(), common::parsing_failure);
  EXPECT_EQ(sub.operation_id(), "op-9");
  EXPECT_EQ(sub.last_dispatched_to(), "a:1");
  EXPECT_EQ(sub.last_dispatched_from(), "b:2");
  EXPECT_EQ(sub.retry_attempts(), 2U);
  EXPECT_EQ(sub.retry_reasons(), std::set<retry_reason>{ retry_reason::kv_locked });
  EXPECT_EQ(sub.id(), "k");
  EXPECT_EQ(sub.bucket(), "bk");
  EXPECT_EQ(sub.scope(), "sc");
  EXPECT_EQ(sub.collection(), "co");
  EXPECT_EQ(sub.opaque(), 5U);
  // The status stays that of the reply even though the error code was replaced.
  EXPECT_EQ(sub.status_code(), key_value_status_code::subdoc_multi_path_failure);
  EXPECT_EQ(sub.cas(), 6U);
  ASSERT_TRUE(sub.error_map_info().has_value());
  EXPECT_EQ(sub.error_map_info()->code, 0xcc);
  ASSERT_TRUE(sub.extended_error_info().has_value());
  EXPECT_EQ(sub.extended_error_info()->reference, "r");
  EXPECT_EQ(sub.first_error_path(), "a.b");
  EXPECT_EQ(sub.first_error_index(), 3U);
  EXPECT_TRUE(sub.deleted());
}

// The scope and collection a context reports are the identifier's whatever collection it names,
// and stay so through copies, moves and the sub-document context made from it; a context moved
// from reports empty names.
TEST(KeyValueErrorContextBuilder, ScopeAndCollectionOfEveryKindOfIdentifier)
{
  struct row
  {
    const char* name;
    document_id id;
  };
  const std::vector<row> table{
    { "named collection", document_id{ "tundra", "ironworks", "hovels", "hovel_3" } },
    { "default collection", document_id{ "tundra", "_default", "_default", "hovel_3" } },
    { "default scope, named collection", document_id{ "tundra", "_default", "hovels", "hovel_3" } },
    { "named scope, default collection", document_id{ "tundra", "ironworks", "_default", "hovel_3" } },
    { "bucket and key only", document_id{ "tundra", "hovel_3" } },
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    // Takes the expected scope and collection from the row's identifier instead of literals, so
    // one lambda serves each kind. It holds r by reference and is valid only within this
    // iteration.
    const auto expect_names = [&r](const tarnwick::core::key_value_error_context& ctx) {
      EXPECT_EQ(ctx.id(), "hovel_3");
      EXPECT_EQ(ctx.bucket(), "tundra");
      EXPECT_EQ(ctx.scope(), r.id.scope());
      EXPECT_EQ(ctx.collection(), r.id.collection());
    };
    auto command = std::make_shared<finished_command>(
      finished_command{ "op-8", std::nullopt, std::nullopt, std::nullopt, { r.id, 0x99, { "op-8", {} } } });
    // No error, no reply and a default response: the names must come from the command's identifier
    // alone.
    auto built = make_key_value_error_context({}, no_reply_status, command, response_type{});
    expect_names(built);
    expect_names(make_key_value_error_context(common::request_canceled, r.id));
    const auto copied = built;
    expect_names(copied);
    // A round trip through the facts must keep the names too.
    expect_names(tarnwick::core::key_value_error_context{ built.facts() });
    // The result is a sub-document context, checked here through a reference to its key-value
    // base.
    expect_names(tarnwick::core::impl::make_subdocument_error_context(built, {}, {}, {}, false));

    // Comes after the last use of built as a source, since from here on its names are gone.
    auto moved = std::move(built);
    expect_names(moved);
    EXPECT_TRUE(built.scope().empty());      // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_TRUE(built.collection().empty()); // NOLINT(bugprone-use-after-move)
    tarnwick::core::key_value_error_context assigned = make_key_value_error_context(common::request_canceled, r.id);
    // The target already held equal names, so it is the emptied source, checked below, that shows
    // the move.
    assigned = std::move(moved);
    expect_names(assigned);
    EXPECT_TRUE(moved.scope().empty()); // NOLINT(bugprone-use-after-move): the moved-from state
    // a context with names of its own, given those of a default-collection one, and back
    tarnwick::core::key_value_error_context other =
      make_key_value_error_context({}, document_id{ "b", "other_scope", "other_collection", "k" });
    // Copy assignment over different names: neither "other_scope" nor "other_collection" may
    // remain, including when the new names are the default ones.
    other = assigned;
    expect_names(other);
    other = make_key_value_error_context({}, document_id{ "b", "other_scope", "other_collection", "k" });
    EXPECT_EQ(other.scope(), "other_scope");
    EXPECT_EQ(other.collection(), "other_collection");
  }
}

TEST(KeyValueErrorContextBuilder, OnlyRetryNowAsksForAnImmediateRetry)
{
  using tarnwick::core::error_map_attribute;
  // Only retry_now decides the answer. retry_later and auto_retry together still give false, and
  // an unrelated attribute beside retry_now does not turn true into false.
  const std::vector<std::pair<std::set<error_map_attribute>, bool>> table{
    { {}, false },
    { { error_map_attribute::retry_later, error_map_attribute::auto_retry }, false },
    { { error_map_attribute::retry_now }, true },
    { { error_map_attribute::temp, error_map_attribute::retry_now }, true },
  };
  for (const auto& [attributes, expected] : table) {
    const tarnwick::core::key_value_error_map_info info{ 0x86, "etmpfail", "", attributes };
    EXPECT_EQ(info.has_retry_attribute(), expected) << attributes.size();
  }
}
} // namespace
