#pragma once

#include "core/retry_action.hxx"
#include "core/retry_reason.hxx"

#include <memory>

namespace tarnwick::core {
namespace mcbp {
class queue_request;
} // namespace mcbp

namespace packet_retry {
// The decision for a ready-made packet of the direct-dispatch path: the delay before its next
// attempt (recorded in the request), or do-not-retry. The caller does the waiting. A request
// without a strategy is retried only for the reasons that are always retried; no default strategy
// is asked, and the delay is never cut to a deadline here.
[[nodiscard]] retry_action
should_retry(const std::shared_ptr<mcbp::queue_request>& request, retry_reason reason);
} // namespace packet_retry
} // namespace tarnwick::core
