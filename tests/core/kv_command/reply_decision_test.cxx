/*
 * Checks, without a server or session, how the client judges a reply to a key-value request. Two
 * functions are tested by tables: classify_reply_frame tells whether a frame answers the request,
 * is foreign or is absent, and decide_kv_reply takes that verdict together with the session's
 * error, its retry reason, the status and an error-map entry, and chooses to complete, retry or do
 * something else first. Each row has a name that is printed when it fails, so the loops go on to
 * the remaining rows.
 */
#include "../../support/mcbp_frame_builder.hxx"
#include "../../support/mcbp_message_of.hxx"

#include "core/error_codes.hxx"
#include "core/io/mcbp_reply_decision.hxx"

#include <asio/error.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tarnwick;
using core::operations::decide_kv_reply;
using core::operations::kv_reply_action;
using core::operations::kv_reply_decision;
using core::operations::kv_reply_facts;
using core::operations::kv_reply_frame;
using core::operations::kv_request_traits;
using core::protocol::client_opcode;

namespace {
// The traits come from the opcode: get may be sent again without harm, while touch stands for the
// commands where that is not assumed.
constexpr auto idempotent = kv_request_traits::of(client_opcode::get, "get");
constexpr auto not_idempotent = kv_request_traits::of(client_opcode::touch, "touch");
// For unlock, a locked status is the answer itself and not a reason to wait, so the same status
// 0x09 that makes a touch retry completes here.
constexpr auto takes_the_lock = kv_request_traits::of(client_opcode::unlock, "unlock").fails_when_locked();

// Both entries describe status 0x7f, for which the decision has no rule of its own, so the
// attributes alone make the difference: this one forces a retry.
const core::key_value_error_map_info retry_now{ 0x7f, "SOON", "ask again", { core::error_map_attribute::retry_now } };
// These attributes do not force a retry: the decision is to complete.
const core::key_value_error_map_info retry_later{ 0x7f,
                                                  "LATER",
                                                  "ask later",
                                                  { core::error_map_attribute::retry_later,
                                                    core::error_map_attribute::auto_retry } };

TEST(KvReplyDecision, EveryOutcomeOfAWrite)
{
  // An empty error code means that the session reported no error, so the status has to decide.
  const std::error_code none{};
  const std::error_code aborted{ asio::error::operation_aborted };
  const std::error_code canceled{ errc::common::request_canceled };
  const std::error_code temporary{ errc::common::temporary_failure };
  const std::error_code not_found{ errc::key_value::document_not_found };
  constexpr auto of_request = kv_reply_frame::of_request;
  constexpr auto foreign = kv_reply_frame::foreign;
  constexpr auto no_frame = kv_reply_frame::none;
  struct row
  {
    const char* name;
    // Trailing facts may be left out, as in the rows without a frame, which have no status either.
    kv_reply_facts reply;
    kv_request_traits traits;
    // A row that names just an action also fixes the reason a decision has by default, because
    // both are compared.
    kv_reply_decision expected;
  };
  // The rows fix an order of precedence. A withdrawn command completes as withdrawn whatever frame
  // came. A foreign frame is a protocol error even if its status, such as 0x86, could be retried.
  // A status with a rule goes before the error map: 0x01 completes although its entry says retry
  // now, while 0x7f with that entry retries. The session's own reason counts when no status rule
  // applies. Idempotence matters for a socket closed in flight: get is retried and touch is
  // canceled, but node_not_available lets touch be retried too.
  const std::vector<row> table{
    { "withdrawn by the command",
      { aborted, retry_reason::do_not_retry, no_frame },
      not_idempotent,
      { kv_reply_action::complete_withdrawn } },
    { "withdrawn, whatever came",
      { aborted, retry_reason::do_not_retry, foreign, 0x86 },
      idempotent,
      { kv_reply_action::complete_withdrawn } },
    { "session closed in flight, idempotent",
      { canceled, retry_reason::socket_closed_while_in_flight, no_frame },
      idempotent,
      { kv_reply_action::retry, retry_reason::socket_closed_while_in_flight } },
    { "session closed in flight, not idempotent",
      { canceled, retry_reason::socket_closed_while_in_flight, no_frame },
      not_idempotent,
      { kv_reply_action::complete_canceled } },
    { "session stopped without a reason, not idempotent",
      { canceled, retry_reason::do_not_retry, no_frame },
      not_idempotent,
      { kv_reply_action::complete_canceled } },
    { "session stopped for a new map, not idempotent",
      { canceled, retry_reason::node_not_available, no_frame },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::node_not_available } },
    { "not my vbucket as the session reports it",
      { canceled, retry_reason::kv_not_my_vbucket, of_request, 0x07 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_not_my_vbucket } },
    { "another request's reply with a retryable status",
      { temporary, retry_reason::do_not_retry, foreign, 0x86 },
      idempotent,
      { kv_reply_action::complete_protocol_error } },
    { "another request's not my vbucket",
      { canceled, retry_reason::kv_not_my_vbucket, foreign, 0x07 },
      idempotent,
      { kv_reply_action::complete_protocol_error } },
    { "another request's success",
      { none, retry_reason::do_not_retry, foreign, 0x00 },
      idempotent,
      { kv_reply_action::complete_protocol_error } },
    { "not my vbucket",
      { none, retry_reason::do_not_retry, of_request, 0x07 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_not_my_vbucket } },
    { "unknown collection",
      { none, retry_reason::do_not_retry, of_request, 0x88 },
      not_idempotent,
      { kv_reply_action::resolve_collection } },
    { "node serves no data",
      { none, retry_reason::do_not_retry, of_request, 0x0d },
      not_idempotent,
      { kv_reply_action::refresh_config_and_retry, retry_reason::service_response_code_indicated } },
    { "locked",
      { none, retry_reason::do_not_retry, of_request, 0x09 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_locked } },
    { "locked, for a request that takes the lock away",
      { none, retry_reason::do_not_retry, of_request, 0x09 },
      takes_the_lock,
      { kv_reply_action::complete } },
    { "temporary failure",
      { temporary, retry_reason::do_not_retry, of_request, 0x86 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_temporary_failure } },
    { "sync write in progress",
      { none, retry_reason::do_not_retry, of_request, 0xa2 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_sync_write_in_progress } },
    { "sync write re-commit in progress",
      { none, retry_reason::do_not_retry, of_request, 0xa4 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_sync_write_re_commit_in_progress } },
    { "unknown status the error map says to retry now",
      { none, retry_reason::do_not_retry, of_request, 0x7f, &retry_now },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_error_map_retry_indicated } },
    { "unknown status the error map leaves to the strategy",
      { none, retry_reason::do_not_retry, of_request, 0x7f, &retry_later },
      idempotent,
      { kv_reply_action::complete } },
    { "unknown status without an error-map entry",
      { none, retry_reason::do_not_retry, of_request, 0x7f },
      idempotent,
      { kv_reply_action::complete } },
    { "a known status is never decided by the error map",
      { not_found, retry_reason::do_not_retry, of_request, 0x01, &retry_now },
      idempotent,
      { kv_reply_action::complete } },
    { "success",
      { none, retry_reason::do_not_retry, of_request, 0x00 },
      not_idempotent,
      { kv_reply_action::complete } },
    { "not found",
      { not_found, retry_reason::do_not_retry, of_request, 0x01 },
      not_idempotent,
      { kv_reply_action::complete } },
    { "no status rule, the session's reason",
      { none, retry_reason::kv_collection_outdated, of_request, 0x00 },
      not_idempotent,
      { kv_reply_action::retry, retry_reason::kv_collection_outdated } },
  };
  for (const auto& r : table) {
    const auto decision = decide_kv_reply(r.reply, r.traits);
    EXPECT_EQ(decision.action, r.expected.action) << r.name;
    EXPECT_EQ(decision.reason, r.expected.reason) << r.name;
  }
}

// Which frames answer a get: a response (either magic) of its opcode whose lengths fit the body.
TEST(KvReplyDecision, WhatAnswersTheRequest)
{
  using test::raw_frame;
  // The expected verdict is one of the three values that the facts in the table above take as
  // their frame.
  struct row
  {
    const char* name;
    core::io::mcbp_message message;
    kv_reply_frame expected;
  };
  // The first two values are the magic and the opcode. The key is one byte long but its length is
  // given as 9, more than the whole body, so trusting the header would read past the end.
  raw_frame key_longer_than_body{ 0x81, 0x00 };
  key_longer_than_body.key = test::from_text("k");
  key_longer_than_body.key_length = 9;
  raw_frame body_shorter_than_announced{ 0x81, 0x00 };
  body_shorter_than_announced.value = test::from_text("v");
  // The header announces 8 bytes of body and only the one byte of the value is there.
  body_shorter_than_announced.body_length = 8;
  // An empty message counts as no frame and not as a foreign one. 0x81 and 0x18 are both response
  // magics and are accepted with opcode 0x00; 0x80 marks a request, so it is foreign although the
  // opcode fits.
  const std::vector<row> table{
    { "no frame", core::io::mcbp_message{}, kv_reply_frame::none },
    { "get response", test::message_of(raw_frame{ 0x81, 0x00 }), kv_reply_frame::of_request },
    { "get response with framing extras", test::message_of(raw_frame{ 0x18, 0x00 }), kv_reply_frame::of_request },
    { "another opcode", test::message_of(raw_frame{ 0x81, 0x0a }), kv_reply_frame::foreign },
    { "a request's magic", test::message_of(raw_frame{ 0x80, 0x00 }), kv_reply_frame::foreign },
    { "key longer than the body", test::message_of(key_longer_than_body), kv_reply_frame::foreign },
    { "body shorter than announced", test::message_of(body_shorter_than_announced), kv_reply_frame::foreign },
  };
  for (const auto& r : table) {
    // The opcode asked for is that of get throughout, so the row with 0x0a fails on the opcode
    // alone.
    EXPECT_EQ(core::operations::classify_reply_frame(r.message, client_opcode::get), r.expected) << r.name;
  }
}
} // namespace
