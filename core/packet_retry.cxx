#include "core/packet_retry.hxx"

#include "core/backoff_calculator.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/retry_strategy.hxx"

namespace tarnwick::core::packet_retry {
retry_action
should_retry(const std::shared_ptr<mcbp::queue_request>& request, retry_reason reason)
{
  if (always_retry(reason)) {
    const auto delay = controlled_backoff(request->retry_attempts());
    TW_LOG_DEBUG(
      "will retry request. backoff={}ms, operation_id={}, reason={}", delay.count(), request->identifier(), reason);
    request->record_retry_attempt(reason);
    return retry_action{ delay };
  }
  const auto strategy = request->retry_strategy();
  if (!strategy) {
    return retry_action::do_not_retry();
  }
  const auto action = strategy->retry_after(*request, reason);
  if (!action.need_to_retry()) {
    TW_LOG_DEBUG("will not retry request. operation_id={}, reason={}", request->identifier(), reason);
    return retry_action::do_not_retry();
  }
  TW_LOG_DEBUG("will retry request. backoff={}ms, operation_id={}, reason={}",
               action.duration().count(),
               request->identifier(),
               reason);
  request->record_retry_attempt(reason);
  return action;
}
} // namespace tarnwick::core::packet_retry
