#include "core/io/mcbp_reply_decision.hxx"

#include "core/error_codes.hxx"
#include "core/protocol/response_match.hxx"
#include "core/protocol/status.hxx"

#include <asio/error.hpp>

#include <cstddef>

namespace tarnwick::core::operations {
kv_reply_frame
classify_reply_frame(const io::mcbp_message& msg, protocol::client_opcode opcode) noexcept
{
  if (msg.header[0] == std::byte{ 0 }) {
    return kv_reply_frame::none;
  }
  return protocol::is_response_to(msg, opcode) ? kv_reply_frame::of_request : kv_reply_frame::foreign;
}

kv_reply_decision
decide_kv_reply(const kv_reply_facts& reply, const kv_request_traits& traits) noexcept
{
  using action = kv_reply_action;
  if (reply.ec == asio::error::operation_aborted) {
    return { action::complete_withdrawn };
  }
  if (reply.frame == kv_reply_frame::foreign) {
    return { action::complete_protocol_error };
  }
  if (reply.ec == errc::common::request_canceled) {
    if (traits.idempotent || allows_non_idempotent_retry(reply.reason)) {
      return { action::retry, reply.reason };
    }
    return { action::complete_canceled };
  }
  if (!protocol::is_valid_status(reply.status)) {
    if (reply.error_map_entry != nullptr && reply.error_map_entry->has_retry_attribute()) {
      return { action::retry, retry_reason::kv_error_map_retry_indicated };
    }
  } else {
    switch (static_cast<protocol::key_value_status_code>(reply.status)) {
      case protocol::key_value_status_code::not_my_vbucket:
        return { action::retry, retry_reason::kv_not_my_vbucket };
      case protocol::key_value_status_code::unknown_collection:
        return { action::resolve_collection };
      case protocol::key_value_status_code::config_only:
        return { action::refresh_config_and_retry, retry_reason::service_response_code_indicated };
      case protocol::key_value_status_code::locked:
        if (traits.retry_locked) {
          return { action::retry, retry_reason::kv_locked };
        }
        break;
      case protocol::key_value_status_code::temporary_failure:
        return { action::retry, retry_reason::kv_temporary_failure };
      case protocol::key_value_status_code::sync_write_in_progress:
        return { action::retry, retry_reason::kv_sync_write_in_progress };
      case protocol::key_value_status_code::sync_write_re_commit_in_progress:
        return { action::retry, retry_reason::kv_sync_write_re_commit_in_progress };
      default:
        break;
    }
  }
  if (reply.reason != retry_reason::do_not_retry) {
    return { action::retry, reply.reason };
  }
  return { action::complete };
}
} // namespace tarnwick::core::operations
