#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnwick::core::logger {
// A process-wide shared pointer that any thread may read without taking a lock: each thread keeps
// its own copy together with the generation at which it took it, and refreshes the copy (under
// the mutex) only when the generation has moved. Every change happens under the mutex and ends
// with a generation increment. `Tag` gives each slot its own per-thread cache; make one slot per
// tag.
template<typename T, typename Tag>
class cached_slot
{
public:
  // The calling thread's copy. The reference stays valid until the same thread reads this slot
  // again (a callee that may log must therefore work on a copy, see `get`).
  const std::shared_ptr<T>& cached()
  {
    thread_local thread_cache cache{};
    const auto current = generation_.load(std::memory_order_acquire);
    if (current != cache.generation) {
      std::shared_ptr<T> fresh;
      {
        std::scoped_lock lock(mutex_);
        fresh = value_;
        cache.generation = generation_.load(std::memory_order_relaxed);
      }
      // The previous copy may be the last reference: release it outside the lock.
      cache.value.swap(fresh);
    }
    return cache.value;
  }

  // A new shared reference to the current value.
  std::shared_ptr<T> get() { return cached(); }

  // Runs `change(std::shared_ptr<T>& value)` under the mutex, then moves the generation on.
  template<typename Change>
  void update(Change&& change)
  {
    std::scoped_lock lock(mutex_);
    std::forward<Change>(change)(value_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }

  // Replaces the value; returns the previous one so that it is released outside the lock.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value)
  {
    update([&value](std::shared_ptr<T>& slot) { slot.swap(value); });
    return value;
  }

private:
  struct thread_cache
  {
    std::shared_ptr<T> value{};
    std::uint32_t generation{ 0 };
  };

  std::mutex mutex_{};
  std::shared_ptr<T> value_{};
  std::atomic<std::uint32_t> generation_{ 0 };
};
} // namespace tarnwick::core::logger
