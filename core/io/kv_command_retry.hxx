#pragma once

#include "core/backoff_calculator.hxx"
#include "core/logger/logger.hxx"
#include "core/retry_reason.hxx"
#include "core/retry_request.hxx"
#include "core/retry_strategy.hxx"

#include <asio/error.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

// Decides whether a key-value command that cannot go on is tried again, and parks it on its retry
// timer when it is. The templates run over a bucket and a command type that provide:
//   bucket:  client_id(), default_retry_strategy(), is_closed(), map_and_send(command)
//   command: request.retries (a retry context), request.partition, deadline (its expiry()),
//            retry_timer() (the steady timer of its waits), id, session (optional session),
//            completed(), invoke_handler(ec), cancel_with_reason(reason), and the static `opcode`.
namespace tarnwick::core::io::kv_command_retry {
// The delay left after cutting `delay` to the time before `deadline`, to the whole millisecond
// (rounded up). A deadline passed by a millisecond or more leaves the delay uncut: the deadline,
// already due, ends the command anyway.
[[nodiscard]] std::chrono::milliseconds
cut_to_deadline(std::chrono::milliseconds delay,
                std::chrono::steady_clock::time_point now,
                std::chrono::steady_clock::time_point deadline) noexcept;

// The delay before the next attempt, or nothing when the command must complete with its error.
// Reasons that are always retried follow the fixed back-off table and are never cut to the
// deadline; the others ask `strategy` (no strategy: no retry) and are cut.
[[nodiscard]] std::optional<std::chrono::milliseconds>
next_delay(const retry_request& retries,
           const std::shared_ptr<retry_strategy>& strategy,
           retry_reason reason,
           std::chrono::steady_clock::time_point now,
           std::chrono::steady_clock::time_point deadline);

// now + delay on the steady clock, saturating instead of overflowing.
[[nodiscard]] std::chrono::steady_clock::time_point
saturating_expiry(std::chrono::steady_clock::time_point now, std::chrono::milliseconds delay) noexcept;

namespace priv {
template<typename Bucket, typename Command>
void
arm_retry_timer(const std::shared_ptr<Bucket>& bucket,
                const std::shared_ptr<Command>& command,
                std::chrono::milliseconds delay)
{
  if (bucket->is_closed()) {
    command->cancel_with_reason(retry_reason::do_not_retry);
    return;
  }
  // Setting the expiry cancels a wait still pending; its completion sees operation_aborted.
  auto& timer = command->retry_timer();
  timer.expires_at(saturating_expiry(std::chrono::steady_clock::now(), delay));
  timer.async_wait([bucket, command](std::error_code ec) {
    // a wait that had already fired when the command completed is not cancelled any more
    if (ec == asio::error::operation_aborted || command->completed()) {
      return;
    }
    bucket->map_and_send(command);
  });
}

template<typename Bucket, typename Command>
void
retry_with_duration(const std::shared_ptr<Bucket>& bucket,
                    const std::shared_ptr<Command>& command,
                    retry_reason reason,
                    std::chrono::milliseconds delay)
{
  auto& retries = command->request.retries;
  retries.record_retry_attempt(reason);
  TW_LOG_TRACE(R"({} retrying operation {} (duration={}ms, id="{}", vbucket_id={}, reason={}, attempts={}, )"
               R"(last_dispatched_to="{}"))",
               bucket->client_id(),
               Command::opcode,
               delay.count(),
               command->id,
               command->request.partition,
               reason,
               retries.retry_attempts(),
               command->session ? command->session->remote_address() : std::string{});
  arm_retry_timer(bucket, command, delay);
}
} // namespace priv

template<typename Bucket, typename Command>
void
maybe_retry(std::shared_ptr<Bucket> bucket, std::shared_ptr<Command> command, retry_reason reason, std::error_code ec)
{
  const auto& retries = command->request.retries;
  auto strategy = retries.strategy();
  if (!strategy && !always_retry(reason)) {
    strategy = bucket->default_retry_strategy();
  }
  if (auto delay = next_delay(retries, strategy, reason, std::chrono::steady_clock::now(), command->deadline.expiry());
      delay) {
    priv::retry_with_duration(bucket, command, reason, *delay);
    return;
  }
  TW_LOG_TRACE(R"({} not retrying operation {} (id="{}", reason={}, attempts={}, ec={} ({})))",
               bucket->client_id(),
               Command::opcode,
               command->id,
               reason,
               retries.retry_attempts(),
               ec.value(),
               ec.message());
  command->invoke_handler(ec);
}
} // namespace tarnwick::core::io::kv_command_retry
