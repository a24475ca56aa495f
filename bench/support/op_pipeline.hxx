#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <vector>

namespace tarnwick::bench {
// The bookkeeping of a stretch of pipelined operations: each operation is started from the
// completion of an earlier one (the first `in_flight` from the bench thread) until `total` have
// been started, and the stretch ends with the last completion. Records each operation's latency
// into storage sized up front, so that the stretch's allocations are the client's alone.
class op_pipeline
{
public:
  explicit op_pipeline(std::int64_t total);

  // The index of the next operation, its start time taken; -1 when all have been started.
  [[nodiscard]] std::int64_t start();
  // Records the completion of operation `index`; true when it was the last one.
  bool complete(std::int64_t index, bool ok);
  // Waits for the last completion.
  void wait();

  [[nodiscard]] std::int64_t total() const { return total_; }
  [[nodiscard]] std::int64_t failed() const { return failed_.load(); }
  // Nanoseconds from start to completion, by index; complete once wait() returned.
  [[nodiscard]] const std::vector<std::int64_t>& latencies() const { return latencies_; }

private:
  std::int64_t total_;
  std::atomic<std::int64_t> started_{ 0 };
  std::atomic<std::int64_t> completed_{ 0 };
  std::atomic<std::int64_t> failed_{ 0 };
  std::vector<std::int64_t> started_at_;
  std::vector<std::int64_t> latencies_;
  std::promise<void> finished_{};
  std::future<void> finished_future_{ finished_.get_future() };
};
} // namespace tarnwick::bench
