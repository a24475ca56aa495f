#pragma once

#include "core/metrics/value_recorder.hxx"

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

struct hdr_histogram;

namespace tarnwick::core::metrics {
// One latency histogram (microseconds, 1 to 30000000000 at 3 significant figures) of the logging
// meter. Recording is lock-free; values the histogram cannot hold are dropped.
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
  // which the histogram starts from empty. Must not run while another thread records.
  [[nodiscard]] nlohmann::json emit();

private:
  hdr_histogram* histogram_{ nullptr };
};
} // namespace tarnwick::core::metrics
