#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace tarnwick::core::mcbp {
class queue_request;
class operation_consumer;

// A closable, blocking FIFO of queue requests. Always owned through a shared pointer. A request is
// in at most one queue at a time.
class operation_queue : public std::enable_shared_from_this<operation_queue>
{
public:
  operation_queue() = default;
  operation_queue(const operation_queue&) = delete;
  operation_queue& operator=(const operation_queue&) = delete;
  ~operation_queue();

  // `capacity_limit` 0 means no limit. Errors: operation_queue_closed, operation_queue_full,
  // request_already_queued, request_cancelled (the request has already completed).
  std::error_code push(const std::shared_ptr<queue_request>& request, std::size_t capacity_limit = 0);

  // Blocks until a request is queued; nothing once the queue or the consumer is closed.
  [[nodiscard]] std::shared_ptr<queue_request> pop(const std::shared_ptr<operation_consumer>& consumer);

  // Takes the request out when this open queue holds it.
  bool remove(const std::shared_ptr<queue_request>& request);

  void close();

  // Everything queued, in order, once the queue is closed; an open queue is left alone.
  [[nodiscard]] std::list<std::shared_ptr<queue_request>> items_to_drain();

  void drain_each(const std::function<void(std::shared_ptr<queue_request>)>& callback);

  [[nodiscard]] std::shared_ptr<operation_consumer> consumer();

  // Wakes the consumer's blocked pop, which then returns nothing.
  void end_consumer(const std::shared_ptr<operation_consumer>& consumer);

  // "num_items: {}, is_open: {}"
  [[nodiscard]] std::string describe() const;

private:
  std::list<std::shared_ptr<queue_request>> items_{};
  mutable std::mutex mutex_{};
  std::condition_variable signal_{};
  bool is_open_{ true };
};

// A taker of requests from one queue.
class operation_consumer : public std::enable_shared_from_this<operation_consumer>
{
public:
  explicit operation_consumer(std::shared_ptr<operation_queue> queue);

  [[nodiscard]] std::shared_ptr<queue_request> pop();

  void close();

  [[nodiscard]] const std::shared_ptr<operation_queue>& queue() const noexcept { return queue_; }

private:
  friend class operation_queue;

  std::shared_ptr<operation_queue> queue_;
  // guarded by the queue's mutex
  bool is_closed_{ false };
};
} // namespace tarnwick::core::mcbp
