#include "core/io/http_move_decision.hxx"

#include "core/error_codes.hxx"

namespace tarnwick::core::io {
move_step
decide_move(const move_facts& facts) noexcept
{
  // Only a closed connection moves a request: a cancel, a timeout or a reply (whatever it says)
  // is the answer. A request that may have gone out is never sent twice, as its server may have
  // acted on it.
  if (facts.outcome != errc::network::end_of_stream || facts.request_written) {
    return move_step::deliver;
  }
  if (facts.deadline_passed || !facts.can_redispatch || facts.moves >= max_request_moves) {
    return move_step::deliver;
  }
  return move_step::move;
}
} // namespace tarnwick::core::io
