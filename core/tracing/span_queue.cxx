/*
 * Holds the longest spans in a heap whose front is the shortest one. Adding and taking out share
 * one mutex, and full sorting waits until the entries are taken out, after the lock is released.
 */
#include "core/tracing/span_queue.hxx"

#include <algorithm>
#include <utility>

namespace tarnwick::core::tracing {
namespace {
bool
longer(const reported_span& a, const reported_span& b)
{
  return a.duration > b.duration;
}
} // namespace

span_queue::span_queue(std::size_t capacity)
  : capacity_{ capacity }
{
}

void
span_queue::push(reported_span entry)
{
  const std::scoped_lock lock(mutex_);
  heap_.push_back(std::move(entry));
  std::push_heap(heap_.begin(), heap_.end(), longer);
  // The new entry is already in the heap, so it may be the one dropped: at capacity 2 with
  // durations 9 and 5, pushing 3 drops the 3, while pushing 7 drops the 5. Capacity 0 keeps
  // nothing.
  if (heap_.size() > capacity_) {
    std::pop_heap(heap_.begin(), heap_.end(), longer);
    heap_.pop_back();
  }
}

std::vector<reported_span>
span_queue::steal()
{
  std::vector<reported_span> out;
  {
    const std::scoped_lock lock(mutex_);
    out.swap(heap_);
  }
  // With `longer` as the heap order, sorting the heap leaves the longest first.
  std::sort_heap(out.begin(), out.end(), longer);
  return out;
}
} // namespace tarnwick::core::tracing
