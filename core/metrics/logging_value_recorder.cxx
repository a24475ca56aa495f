/*
 * Records latencies into an HDR histogram and turns them into percentiles for each report. Writers
 * normally pass a gate counter instead of taking a lock; emit closes the gate, waits until the
 * writers inside have left, reads and resets the histogram, and opens the gate again.
 */
#include "core/metrics/logging_value_recorder.hxx"

#include <hdr_histogram.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwick::core::metrics {
namespace {
constexpr std::int64_t lowest_discernible_us = 1;
// a little over eight hours
constexpr std::int64_t highest_trackable_us = 30'000'000'000;
constexpr int significant_figures = 3;
} // namespace

logging_value_recorder::logging_value_recorder()
{
  if (hdr_init(lowest_discernible_us, highest_trackable_us, significant_figures, &histogram_) != 0 ||
      histogram_ == nullptr) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
  }
}

logging_value_recorder::~logging_value_recorder()
{
  hdr_close(histogram_);
}

void
logging_value_recorder::record_value(std::int64_t value)
{
  // out of range values are refused by the histogram; nothing to tell the caller
  if ((gate_.fetch_add(1) & closed) == 0) {
    static_cast<void>(hdr_record_value_atomic(histogram_, value));
    gate_.fetch_sub(1);
    return;
  }
  // The count must be given back before waiting for the mutex: emit holds that mutex until the
  // count is zero, so the two would otherwise wait for each other forever.
  gate_.fetch_sub(1);
  const std::scoped_lock lock(report_mutex_);
  // Still the atomic call, as the gate may be open again by now, with other recorders writing
  // without the mutex.
  static_cast<void>(hdr_record_value_atomic(histogram_, value));
}

nlohmann::json
logging_value_recorder::emit()
{
  constexpr std::pair<const char*, double> levels[] = {
    { "50.0", 50.0 }, { "90.0", 90.0 }, { "99.0", 99.0 }, { "99.9", 99.9 }, { "100.0", 100.0 },
  };
  std::int64_t total_count = 0;
  std::array<std::int64_t, std::size(levels)> values{};
  {
    const std::scoped_lock lock(report_mutex_);
    // With two recorders inside, the gate goes from 2 to 0x80000002, and the wait ends at
    // 0x80000000.
    gate_.fetch_or(closed);
    // the recorders inside finish a single write each
    while ((gate_.load() & ~closed) != 0) {
      std::this_thread::yield();
    }
    // nothing here throws, so the gate always opens again
    total_count = histogram_->total_count;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<std::int64_t>(hdr_value_at_percentile(histogram_, levels[i].second));
    }
    hdr_reset(histogram_);
    gate_.fetch_and(~closed);
  }
  // Built only now because creating JSON allocates and can throw, which inside the block would
  // leave the closed bit set.
  nlohmann::json percentiles = nlohmann::json::object();
  for (std::size_t i = 0; i < values.size(); ++i) {
    percentiles[levels[i].first] = values[i];
  }
  return { { "percentiles_us", std::move(percentiles) }, { "total_count", total_count } };
}
} // namespace tarnwick::core::metrics
