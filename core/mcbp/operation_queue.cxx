/*
 * Hands requests from producers to blocked consumers and lets a request be withdrawn while it
 * waits. The mutex guards the list, the open flag and every consumer's closed flag, and one
 * condition variable serves all consumers. Each request also carries an atomic back pointer to its
 * queue, which cancellation uses to find the queue. Shutdown is two steps: close the queue, then
 * drain it.
 */
#include "core/mcbp/operation_queue.hxx"

#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/queue_request.hxx"

#include <algorithm>

#include <fmt/core.h>

namespace tarnwick::core::mcbp {
operation_queue::~operation_queue()
{
  // Requests that outlive the queue must not point at it.
  for (const auto& request : items_) {
    // The exchange clears the link only if it still names this queue.
    operation_queue* expected = this;
    request->holding_queue_.compare_exchange_strong(expected, nullptr);
  }
}

std::error_code
operation_queue::push(const std::shared_ptr<queue_request>& request, std::size_t capacity_limit)
{
  const std::scoped_lock lock(mutex_);
  if (!is_open_) {
    return errc::network::operation_queue_closed;
  }
  // Checked before the request is claimed, so a refusal leaves its link untouched. With a limit of
  // 2, the third waiting request is refused.
  if (capacity_limit != 0 && items_.size() >= capacity_limit) {
    return errc::network::operation_queue_full;
  }
  operation_queue* expected = nullptr;
  if (!request->holding_queue_.compare_exchange_strong(expected, this)) {
    return errc::network::request_already_queued;
  }
  // Claiming first and checking completion second pairs with mark_cancelled(), which sets
  // completion first and reads the link second. Whichever runs later sees the other, so a
  // cancelled request cannot stay queued here.
  if (request->completed()) {
    request->holding_queue_.store(nullptr);
    return errc::network::request_cancelled;
  }
  items_.push_back(request);
  signal_.notify_all();
  return {};
}

std::shared_ptr<queue_request>
operation_queue::pop(const std::shared_ptr<operation_consumer>& consumer)
{
  std::unique_lock lock(mutex_);
  signal_.wait(lock, [this, &consumer] { return !is_open_ || consumer->is_closed_ || !items_.empty(); });
  // Closing wins over waiting items: they stay in the list for items_to_drain().
  if (!is_open_ || consumer->is_closed_) {
    return {};
  }
  auto request = std::move(items_.front());
  items_.pop_front();
  request->holding_queue_.store(nullptr);
  return request;
}

bool
operation_queue::remove(const std::shared_ptr<queue_request>& request)
{
  const std::scoped_lock lock(mutex_);
  // After closing, requests stay listed even when cancelled, so a drain may hand out completed
  // ones.
  if (!is_open_) {
    return false;
  }
  operation_queue* expected = this;
  if (!request->holding_queue_.compare_exchange_strong(expected, nullptr)) {
    return false;
  }
  if (auto it = std::find(items_.begin(), items_.end(), request); it != items_.end()) {
    items_.erase(it);
  }
  return true;
}

void
operation_queue::close()
{
  {
    // Changing the flag under the mutex keeps a consumer from missing the wakeup between testing
    // its condition and going to sleep.
    const std::scoped_lock lock(mutex_);
    is_open_ = false;
  }
  signal_.notify_all();
}

std::list<std::shared_ptr<queue_request>>
operation_queue::items_to_drain()
{
  const std::scoped_lock lock(mutex_);
  if (is_open_) {
    TW_LOG_AT("core/mcbp/operation_queue",
              __LINE__,
              "tarnwick::core::mcbp::operation_queue::items_to_drain",
              logger::level::err,
              "attempted to drain open MCBP operation queue, ignoring");
    return {};
  }
  std::list<std::shared_ptr<queue_request>> items;
  items.swap(items_);
  for (const auto& request : items) {
    request->holding_queue_.store(nullptr);
  }
  return items;
}

void
operation_queue::drain_each(const std::function<void(std::shared_ptr<queue_request>)>& callback)
{
  // The list is already detached and the mutex released, so the callback may call back into this
  // queue.
  for (auto& request : items_to_drain()) {
    callback(std::move(request));
  }
}

std::shared_ptr<operation_consumer>
operation_queue::consumer()
{
  return std::make_shared<operation_consumer>(shared_from_this());
}

void
operation_queue::end_consumer(const std::shared_ptr<operation_consumer>& consumer)
{
  {
    const std::scoped_lock lock(mutex_);
    consumer->is_closed_ = true;
  }
  // Waking just one waiter could pick a different consumer, which would go back to sleep.
  signal_.notify_all();
}

std::string
operation_queue::describe() const
{
  const std::scoped_lock lock(mutex_);
  return fmt::format("num_items: {}, is_open: {}", items_.size(), is_open_);
}

operation_consumer::operation_consumer(std::shared_ptr<operation_queue> queue)
  : queue_{ std::move(queue) }
{
}

std::shared_ptr<queue_request>
operation_consumer::pop()
{
  return queue_->pop(shared_from_this());
}

void
operation_consumer::close()
{
  queue_->end_consumer(shared_from_this());
}
} // namespace tarnwick::core::mcbp
