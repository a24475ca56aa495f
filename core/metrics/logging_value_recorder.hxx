#pragma once

#include "core/metrics/value_recorder.hxx"

#include <cstdint>
#include <shared_mutex>

#include <nlohmann/json_fwd.hpp>

struct hdr_histogram;

namespace tarnwick::core::metrics {
// One latency histogram (microseconds, 1 to 30000000000 at 3 significant figures) of the logging
// meter; values the histogram cannot hold are dropped. Recorders on any number of threads share
// the histogram (its counters are updated atomically) and only wait while a report reads and
// resets it.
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
  // shared by recorders, exclusive for the read-and-reset: a reset amid recording would lose or
  // tear counts
  std::shared_mutex mutex_{};
  hdr_histogram* histogram_{ nullptr };
};
} // namespace tarnwick::core::metrics
