#pragma once

#include "core/tracing/reported_span.hxx"

#include <cstddef>
#include <mutex>
#include <vector>

namespace tarnwick::core::tracing {
// A bounded sample of reported spans that keeps the slowest: once full, each push drops the
// shortest entry, so a report of operations over threshold shows the worst of the interval.
class span_queue
{
public:
  explicit span_queue(std::size_t capacity);

  void push(reported_span entry);

  // Everything queued, the longest duration first; the queue is empty afterwards.
  [[nodiscard]] std::vector<reported_span> steal();

private:
  std::mutex mutex_{};
  // a min-heap on duration: the entry to drop is at the front
  std::vector<reported_span> heap_{};
  std::size_t capacity_;
};
} // namespace tarnwick::core::tracing
