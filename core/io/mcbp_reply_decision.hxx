#pragma once

// What a key-value command does with the outcome of one write: the session's error code and retry
// reason, the reply's status, and the error-map entry of a status the client does not know. A pure
// decision, so that every row can be checked without a socket; the command carries it out.

#include "core/io/kv_request_traits.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/retry_reason.hxx"

#include <cstdint>
#include <system_error>

namespace tarnwick::core::operations {
// What came back under the command's opaque.
enum class kv_reply_frame : std::uint8_t
{
  // no frame: the session failed the write or let the request go
  none,
  // a response to the request's opcode whose lengths fit its body
  of_request,
  // a frame that is not the response to this request (another magic or opcode, lengths that lie)
  foreign,
};

// What a frame handed to the command under its opaque is for a request of `opcode`. The session
// hands an empty message (no magic) when no frame came.
[[nodiscard]] kv_reply_frame
classify_reply_frame(const io::mcbp_message& msg, protocol::client_opcode opcode) noexcept;

struct kv_reply_facts
{
  // as the session mapped the status, or its own failure
  std::error_code ec{};
  retry_reason reason{ retry_reason::do_not_retry };
  kv_reply_frame frame{ kv_reply_frame::none };
  std::uint16_t status{ 0 };
  // the session's error-map entry, looked up only for a status outside the client's table
  const key_value_error_map_info* error_map_entry{ nullptr };
};

enum class kv_reply_action : std::uint8_t
{
  // complete with the session's error code and the reply
  complete,
  // the command withdrew the request itself: complete with the timeout code of its idempotency
  complete_withdrawn,
  // the session let the request go and it may not be sent again: complete with request_canceled
  complete_canceled,
  // the reply is not an answer to this request: complete with protocol_error, retrying nothing
  complete_protocol_error,
  // hand the command to the retry orchestrator with `reason`
  retry,
  // the node serves no data: ask for a new cluster map, then retry with `reason`
  refresh_config_and_retry,
  // the server does not know the collection uid sent: wait, then look it up again
  resolve_collection,
};

struct kv_reply_decision
{
  kv_reply_action action{ kv_reply_action::complete };
  // for the retrying actions
  retry_reason reason{ retry_reason::do_not_retry };

  friend bool operator==(const kv_reply_decision& a, const kv_reply_decision& b) noexcept
  {
    return a.action == b.action && a.reason == b.reason;
  }
};

// The decision for one outcome of a request with `traits`. A frame that answers another request is
// refused before its status is read: whatever it says, it does not speak for this request.
[[nodiscard]] kv_reply_decision
decide_kv_reply(const kv_reply_facts& reply, const kv_request_traits& traits) noexcept;
} // namespace tarnwick::core::operations
