#pragma once

// What an HTTP command does when its request type's make_response asks for the request to be
// sent again: decided from what the command knows at that moment, without touching a socket.

#include <system_error>

namespace tarnwick::core::io {
struct resend_facts
{
  // the outcome whose response asked for the resend
  std::error_code outcome{};
  // the command's overall deadline lies in the past
  bool deadline_passed{ false };
  // the session that carried the request is still open and keeps its connection alive
  bool session_takes_more{ false };
  // the dispatcher can check a session out anew for the command
  bool can_redispatch{ false };
};

enum class resend_step
{
  // a timeout or a cancel is the final outcome: the handler hears it once more, with no response
  // to ask again about, and nothing is sent
  deliver_final,
  // the deadline has passed meanwhile: the command ends with its timeout
  time_out,
  // the session can take no more: a new check-out carries the request
  redispatch,
  // encode and write the request again on the same session
  send_again,
};

[[nodiscard]] resend_step
decide_resend(const resend_facts& facts) noexcept;
} // namespace tarnwick::core::io
