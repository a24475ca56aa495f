/*
 * Works out how long a key-value command waits before its next attempt and when that wait ends.
 * next_delay picks the wait and passes a strategy's answer through cut_to_deadline; the header's
 * templates then turn it into a timer expiry with saturating_expiry. No state is kept here: the
 * current time is an argument.
 */
#include "core/io/kv_command_retry.hxx"

#include <limits>

namespace tarnwick::core::io::kv_command_retry {
std::chrono::milliseconds
cut_to_deadline(std::chrono::milliseconds delay,
                std::chrono::steady_clock::time_point now,
                std::chrono::steady_clock::time_point deadline) noexcept
{
  // Truncation toward zero: an excess below a millisecond is no excess, so the attempt may land
  // up to a millisecond after the deadline.
  const auto excess = std::chrono::duration_cast<std::chrono::milliseconds>((now - deadline) + delay);
  if (excess.count() <= 0) {
    return delay;
  }
  // With 30 ms left and a delay of 50, excess is 20 and cut 30; a deadline 10 ms past gives -10,
  // so 50 is returned.
  const auto cut = delay - excess;
  return cut.count() >= 0 ? cut : delay;
}

std::optional<std::chrono::milliseconds>
next_delay(const retry_request& retries,
           const std::shared_ptr<retry_strategy>& strategy,
           retry_reason reason,
           std::chrono::steady_clock::time_point now,
           std::chrono::steady_clock::time_point deadline)
{
  // Tested before the strategy, which maybe_retry may leave null for these reasons.
  if (always_retry(reason)) {
    return controlled_backoff(retries.retry_attempts());
  }
  if (!strategy) {
    return std::nullopt;
  }
  const auto action = strategy->retry_after(retries, reason);
  if (!action.need_to_retry()) {
    return std::nullopt;
  }
  return cut_to_deadline(action.duration(), now, deadline);
}

std::chrono::steady_clock::time_point
saturating_expiry(std::chrono::steady_clock::time_point now, std::chrono::milliseconds delay) noexcept
{
  using clock = std::chrono::steady_clock;
  using ns = clock::duration;
  constexpr auto max_ms = std::chrono::duration_cast<std::chrono::milliseconds>(ns::max());
  constexpr auto min_ms = std::chrono::duration_cast<std::chrono::milliseconds>(ns::min());
  // Compared in milliseconds first, since converting a huge delay to the clock's finer unit could
  // overflow.
  const auto bounded = delay > max_ms ? ns::max() : delay < min_ms ? ns::min() : ns{ delay };
  const auto since_epoch = now.time_since_epoch();
  // Subtracting a positive bound from the maximum cannot overflow, whereas the sum could.
  if (bounded.count() > 0 && since_epoch > ns::max() - bounded) {
    return clock::time_point::max();
  }
  if (bounded.count() < 0 && since_epoch < ns::min() - bounded) {
    return clock::time_point::min();
  }
  return now + bounded;
}
} // namespace tarnwick::core::io::kv_command_retry
