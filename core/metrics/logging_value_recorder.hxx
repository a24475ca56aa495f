#pragma once

#include "core/metrics/value_recorder.hxx"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

struct hdr_histogram;

namespace tarnwick::core::metrics {
// One latency histogram (microseconds, 1 to 30000000000 at 3 significant figures) of the logging
// meter; values the histogram cannot hold are dropped. Recorders on any number of threads share
// the histogram (its counters are updated atomically) without a lock, and only wait while a report
// reads and resets it; reports, on any thread, take turns.
class logging_value_recorder : public ::tarnwick::metrics::value_recorder
{
public:
  // std::system_error (not_enough_memory) when the histogram cannot be allocated.
  logging_value_recorder();
  ~logging_value_recorder() override;

  logging_value_recorder(const logging_value_recorder&) = delete;
  logging_value_recorder& operator=(const logging_value_recorder&) = delete;
  logging_value_recorder(logging_value_recorder&&) = delete;
  logging_value_recorder& operator=(logging_value_recorder&&) = delete;

  void record_value(std::int64_t value) override;

  // {"percentiles_us": {...}, "total_count": n} of what was recorded since the last call, after
  // which the histogram starts from empty.
  [[nodiscard]] nlohmann::json emit();

private:
  // A reset amid recording would lose or tear counts. Recorders count themselves in `gate_` while
  // they write; a report sets the closed bit, waits for the count to fall to zero, reads, resets
  // and opens again. A recorder that finds the gate closed writes under `report_mutex_`, which the
  // report holds throughout: its value goes into the next interval.
  static constexpr std::uint32_t closed{ 0x8000'0000U };
  std::atomic<std::uint32_t> gate_{ 0 };
  std::mutex report_mutex_{};
  hdr_histogram* histogram_{ nullptr };
};
} // namespace tarnwick::core::metrics
