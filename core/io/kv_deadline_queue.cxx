#include "core/io/kv_deadline_queue.hxx"

#include <asio/error.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <utility>

namespace tarnwick::core::io {
asio::execution_context::id kv_deadline_queue::id;

namespace {
// Counts the queues shut down: a thread's remembered queue is good while the count stands, since a
// context at the same address later may be another one.
std::atomic<std::uint64_t> queues_shut_down{ 0 };
} // namespace

kv_deadline::kv_deadline(asio::io_context& ctx)
  : queue_{ kv_deadline_queue::of(ctx) }
{
}

kv_deadline_queue&
kv_deadline_queue::of(asio::io_context& ctx)
{
  struct remembered
  {
    asio::io_context* ctx{ nullptr };
    kv_deadline_queue* queue{ nullptr };
    std::uint64_t shut_down{ 0 };
  };
  thread_local remembered last{};
  const auto shut_down = queues_shut_down.load(std::memory_order_acquire);
  if (last.ctx == &ctx && last.shut_down == shut_down) {
    return *last.queue;
  }
  // the service registry's lookup takes its lock and walks its list
  auto& queue = asio::use_service<kv_deadline_queue>(ctx);
  last = { &ctx, &queue, shut_down };
  return queue;
}

kv_deadline::~kv_deadline()
{
  // The queue holds the owner while armed, so that an armed deadline is not destroyed with its
  // owner: one that is armed here was kept elsewhere than in its owner, and is taken out. An
  // object being destroyed is touched by no other thread, so the test needs no lock.
  if (lane_ != nullptr) {
    const std::scoped_lock lock(queue_.mutex_);
    if (lane_ != nullptr) {
      queue_.unlink(*this);
      queue_.disarm_when_empty();
    }
  }
}

void
kv_deadline::arm(std::chrono::steady_clock::time_point at,
                 std::chrono::milliseconds timeout,
                 std::shared_ptr<void> owner,
                 expiry_function expire)
{
  std::shared_ptr<void> previous{};
  const std::scoped_lock lock(queue_.mutex_);
  if (queue_.shut_down_) {
    // the context is going away: nothing expires any more
    return;
  }
  if (lane_ != nullptr) {
    queue_.unlink(*this);
    previous = std::move(owner_);
  }
  expiry_ = at;
  owner_ = std::move(owner);
  expire_ = expire;
  queue_.insert(*this, timeout);
  queue_.arm_timer(at);
}

std::shared_ptr<void>
kv_deadline::cancel()
{
  const std::scoped_lock lock(queue_.mutex_);
  if (lane_ == nullptr) {
    return {};
  }
  queue_.unlink(*this);
  expire_ = nullptr;
  queue_.disarm_when_empty();
  return std::move(owner_);
}

kv_deadline_queue::kv_deadline_queue(asio::io_context& ctx)
  : asio::execution_context::service(ctx)
  , timer_{ ctx }
{
}

kv_deadline_queue::~kv_deadline_queue() = default;

std::size_t
kv_deadline_queue::size() const
{
  const std::scoped_lock lock(mutex_);
  return size_;
}

void
kv_deadline_queue::shutdown()
{
  queues_shut_down.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::shared_ptr<void>> owners{};
  {
    const std::scoped_lock lock(mutex_);
    shut_down_ = true;
    owners.reserve(size_);
    for (const auto& l : lanes_) {
      while (l->front != nullptr) {
        auto& deadline = *l->front;
        unlink(deadline);
        deadline.expire_ = nullptr;
        owners.emplace_back(std::move(deadline.owner_));
      }
    }
    // a wait still pending is dropped with the context, never run
    armed_ = std::chrono::steady_clock::time_point::max();
  }
  // released outside the lock: an owner's destruction may reach the queue again
  owners.clear();
}

kv_deadline_queue::lane&
kv_deadline_queue::lane_for(std::chrono::milliseconds timeout)
{
  lane* nearest = nullptr;
  for (const auto& l : lanes_) {
    if (l->timeout == timeout) {
      return *l;
    }
    if (nearest == nullptr || std::chrono::abs(l->timeout - timeout) < std::chrono::abs(nearest->timeout - timeout)) {
      nearest = l.get();
    }
  }
  if (lanes_.size() < max_lanes) {
    lanes_.emplace_back(std::make_unique<lane>(lane{ timeout, nullptr, nullptr }));
    return *lanes_.back();
  }
  return *nearest;
}

void
kv_deadline_queue::insert(kv_deadline& deadline, std::chrono::milliseconds timeout)
{
  auto& l = lane_for(timeout);
  // from the back: in a lane of one timeout the new deadline is almost always the latest
  kv_deadline* before = l.back;
  while (before != nullptr && before->expiry_ > deadline.expiry_) {
    before = before->prev_;
  }
  deadline.lane_ = &l;
  deadline.prev_ = before;
  deadline.next_ = (before != nullptr) ? before->next_ : l.front;
  if (deadline.next_ != nullptr) {
    deadline.next_->prev_ = &deadline;
  } else {
    l.back = &deadline;
  }
  if (before != nullptr) {
    before->next_ = &deadline;
  } else {
    l.front = &deadline;
  }
  ++size_;
}

void
kv_deadline_queue::unlink(kv_deadline& deadline) noexcept
{
  auto* l = deadline.lane_;
  if (deadline.prev_ != nullptr) {
    deadline.prev_->next_ = deadline.next_;
  } else {
    l->front = deadline.next_;
  }
  if (deadline.next_ != nullptr) {
    deadline.next_->prev_ = deadline.prev_;
  } else {
    l->back = deadline.prev_;
  }
  deadline.prev_ = nullptr;
  deadline.next_ = nullptr;
  deadline.lane_ = nullptr;
  --size_;
}

void
kv_deadline_queue::arm_timer(std::chrono::steady_clock::time_point at)
{
  // A deadline cancelled early leaves the wait as it is: it then finds nothing due, and waits
  // again for what is left. A later deadline needs no new wait at all.
  if (at >= armed_) {
    return;
  }
  armed_ = at;
  // setting the expiry cancels the wait pending for a later one
  timer_.expires_at(at);
  timer_.async_wait([this](std::error_code ec) {
    if (ec == asio::error::operation_aborted) {
      return;
    }
    sweep();
  });
}

void
kv_deadline_queue::disarm_when_empty()
{
  // A wait left pending would keep the context's run() from returning once its work is done.
  // While commands keep coming the queue is never empty, and the wait stays.
  if (size_ == 0 && armed_ != std::chrono::steady_clock::time_point::max()) {
    armed_ = std::chrono::steady_clock::time_point::max();
    timer_.cancel();
  }
}

void
kv_deadline_queue::sweep()
{
  std::vector<std::pair<std::shared_ptr<void>, kv_deadline::expiry_function>> expired{};
  {
    const std::scoped_lock lock(mutex_);
    if (shut_down_) {
      return;
    }
    armed_ = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    // the earliest front of all lanes, taken one by one: a late sweep still expires in time order
    for (;;) {
      lane* earliest = nullptr;
      for (const auto& l : lanes_) {
        if (l->front != nullptr && (earliest == nullptr || l->front->expiry_ < earliest->front->expiry_)) {
          earliest = l.get();
        }
      }
      if (earliest == nullptr) {
        break;
      }
      auto& deadline = *earliest->front;
      if (deadline.expiry_ > now) {
        arm_timer(deadline.expiry_);
        break;
      }
      unlink(deadline);
      expired.emplace_back(std::move(deadline.owner_), deadline.expire_);
      deadline.expire_ = nullptr;
    }
  }
  // each owner stays alive until its expiry has run
  for (auto& [owner, expire] : expired) {
    expire(owner.get());
    owner.reset();
  }
}
} // namespace tarnwick::core::io
