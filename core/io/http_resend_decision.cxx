#include "core/io/http_resend_decision.hxx"

#include "core/error_codes.hxx"

namespace tarnwick::core::io {
resend_step
decide_resend(const resend_facts& facts) noexcept
{
  const auto& ec = facts.outcome;
  if (ec == errc::common::ambiguous_timeout || ec == errc::common::unambiguous_timeout ||
      ec == errc::common::request_canceled) {
    return resend_step::deliver_final;
  }
  if (facts.deadline_passed) {
    return resend_step::time_out;
  }
  if (!facts.session_takes_more && facts.can_redispatch) {
    return resend_step::redispatch;
  }
  // without a dispatcher the old session carries it, and its failure is the answer
  return resend_step::send_again;
}
} // namespace tarnwick::core::io
