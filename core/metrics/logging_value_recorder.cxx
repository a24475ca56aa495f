#include "core/metrics/logging_value_recorder.hxx"

#include <hdr_histogram.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <system_error>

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
  const std::shared_lock lock(mutex_);
  // out of range values are refused by the histogram; nothing to tell the caller
  static_cast<void>(hdr_record_value_atomic(histogram_, value));
}

nlohmann::json
logging_value_recorder::emit()
{
  const std::unique_lock lock(mutex_);
  const std::int64_t total_count = histogram_->total_count;
  nlohmann::json percentiles = nlohmann::json::object();
  constexpr std::pair<const char*, double> levels[] = {
    { "50.0", 50.0 }, { "90.0", 90.0 }, { "99.0", 99.0 }, { "99.9", 99.9 }, { "100.0", 100.0 },
  };
  for (const auto& [key, level] : levels) {
    percentiles[key] = static_cast<std::int64_t>(hdr_value_at_percentile(histogram_, level));
  }
  hdr_reset(histogram_);
  return { { "percentiles_us", std::move(percentiles) }, { "total_count", total_count } };
}
} // namespace tarnwick::core::metrics
