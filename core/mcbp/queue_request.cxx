/*
 * Carries one request to its completion, whether by response, error or cancellation. The atomic
 * completion flag arbitrates: the thread that flips it from false to true gets to report the
 * outcome. Cancellation also stops the timers and withdraws the request from its queue and session
 * table before the callback runs. Timers, retry state, connection details and the table link each
 * have their own mutex.
 */
#include "core/mcbp/queue_request.hxx"

#include "core/error_codes.hxx"
#include "core/mcbp/operation_map.hxx"
#include "core/mcbp/operation_queue.hxx"
#include "core/mcbp/queue_response.hxx"
#include "core/protocol/opcode_facts.hxx"

#include <fmt/core.h>

namespace tarnwick::core::mcbp {
queue_request::queue_request(protocol::magic magic, protocol::client_opcode opcode, queue_callback callback)
  : callback_{ std::move(callback) }
{
  packet.magic = magic;
  packet.opcode = opcode;
}

std::size_t
queue_request::retry_attempts() const
{
  const std::scoped_lock lock(retry_mutex_);
  return retry_attempts_;
}

std::string
queue_request::identifier() const
{
  return fmt::format("{}", packet.opaque);
}

bool
queue_request::idempotent() const
{
  return protocol::facts_of(packet.opcode).idempotent;
}

std::set<retry_reason>
queue_request::retry_reasons() const
{
  const std::scoped_lock lock(retry_mutex_);
  return retry_reasons_;
}

// Attempts are counted individually but reasons are a set: two retries for the same reason give a
// count of 2 and one reason.
void
queue_request::record_retry_attempt(retry_reason reason)
{
  const std::scoped_lock lock(retry_mutex_);
  ++retry_attempts_;
  retry_reasons_.insert(reason);
}

std::shared_ptr<tarnwick::retry_strategy>
queue_request::retry_strategy() const
{
  return strategy;
}

// Only stores the timer so that cancel_timers() can reach it; arming it is up to the caller.
void
queue_request::set_retry_backoff(std::shared_ptr<asio::steady_timer> timer)
{
  const std::scoped_lock lock(timers_mutex_);
  backoff_timer_ = std::move(timer);
}

void
queue_request::set_deadline_timer(std::shared_ptr<asio::steady_timer> timer)
{
  const std::scoped_lock lock(timers_mutex_);
  timeout_timer_ = std::move(timer);
}

void
queue_request::set_connection_info(connection_info info)
{
  const std::scoped_lock lock(connection_info_mutex_);
  connection_info_ = std::move(info);
}

queue_request::connection_info
queue_request::get_connection_info() const
{
  const std::scoped_lock lock(connection_info_mutex_);
  return connection_info_;
}

bool
queue_request::completed() const noexcept
{
  return completed_.load();
}

void
queue_request::cancel_timers()
{
  // Local copies keep the timers alive and let them be cancelled without holding the mutex.
  std::shared_ptr<asio::steady_timer> timeout;
  std::shared_ptr<asio::steady_timer> backoff;
  {
    const std::scoped_lock lock(timers_mutex_);
    timeout = timeout_timer_;
    backoff = backoff_timer_;
  }
  if (timeout) {
    timeout->cancel();
  }
  if (backoff) {
    backoff->cancel();
  }
}

bool
queue_request::mark_cancelled()
{
  const std::scoped_lock lock(cancel_mutex_);
  bool expected = false;
  if (!completed_.compare_exchange_strong(expected, true)) {
    return false;
  }
  cancel_timers();
  auto self = shared_from_this();
  // Read after completion is set, the order push() relies on. The queue rechecks ownership under
  // its own mutex, so a request popped meanwhile is left alone.
  if (auto* queue = holding_queue_.load(); queue != nullptr) {
    queue->remove(self);
  }
  std::shared_ptr<operation_map> map{};
  {
    // Released before the table is called, because the table clears its link through
    // awaiting_map(), which takes this same non-recursive mutex.
    const std::scoped_lock map_lock(awaiting_map_mutex_);
    map = awaiting_map_.lock();
  }
  if (map) {
    map->remove_request(self);
  }
  return true;
}

void
queue_request::awaiting_map(std::weak_ptr<operation_map> map)
{
  const std::scoped_lock lock(awaiting_map_mutex_);
  awaiting_map_ = std::move(map);
}

void
queue_request::cancel(std::error_code error)
{
  // The callback runs after mark_cancelled() has released its mutex, so it may safely call
  // cancel() again, which then does nothing.
  if (mark_cancelled()) {
    callback_({}, shared_from_this(), error);
  }
}

void
queue_request::cancel()
{
  cancel(errc::common::request_canceled);
}

void
queue_request::try_callback(std::shared_ptr<queue_response> response, std::error_code error)
{
  cancel_timers();
  if (multi_response) {
    // An error ends a multi-response request and withdraws it everywhere; a successful response
    // leaves it open for more.
    if (error) {
      if (!mark_cancelled()) {
        return;
      }
      callback_(std::move(response), shared_from_this(), error);
      return;
    }
    if (completed_.load()) {
      return;
    }
    callback_(std::move(response), shared_from_this(), error);
    return;
  }
  // A single-response request completes here without being withdrawn from a queue or table. Later
  // replies or cancellations find the flag set and are dropped.
  bool expected = false;
  if (completed_.compare_exchange_strong(expected, true)) {
    callback_(std::move(response), shared_from_this(), error);
  }
}
} // namespace tarnwick::core::mcbp
