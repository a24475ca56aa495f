/*
 * Gathers operation latencies per service and operation and logs them as percentiles. A lookup
 * creates the recorder on first use and returns the same one afterwards; the periodic timer calls
 * log_report, which empties each recorder into one JSON text. One mutex guards the map against
 * lookups and reports running together, while recording goes straight to the recorder without it.
 */
#include "core/metrics/logging_meter.hxx"

#include "core/logger/logger.hxx"
#include "core/metrics/attributes.hxx"
#include "core/metrics/logging_value_recorder.hxx"
#include "core/metrics/noop_meter.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tarnwick::core::metrics {
namespace {
const std::shared_ptr<noop_value_recorder>&
shared_noop_recorder()
{
  static const auto instance = std::make_shared<noop_value_recorder>();
  return instance;
}
} // namespace

logging_meter::logging_meter(asio::io_context& ctx, std::chrono::milliseconds emit_interval)
  : emit_timer_{ ctx, emit_interval }
  , emit_interval_{ emit_interval }
{
}

logging_meter::~logging_meter()
{
  // The timer goes first, then a last report saves what was recorded since the previous tick.
  // Calling stop alone writes nothing.
  emit_timer_.stop();
  log_report();
}

void
logging_meter::start()
{
  // Needs an owning shared_ptr: without one the weak pointer is empty and the ticks log nothing. A
  // strong capture would let the timer keep its own meter alive and hold back the final report.
  emit_timer_.start([weak = weak_from_this()]() {
    if (auto self = weak.lock(); self) {
      self->log_report();
    }
  });
}

void
logging_meter::stop()
{
  emit_timer_.stop();
}

std::shared_ptr<::tarnwick::metrics::value_recorder>
logging_meter::get_value_recorder(const std::string& name, const std::map<std::string, std::string>& tags)
{
  if (name != attributes::operations_meter_name) {
    return shared_noop_recorder();
  }
  // the interface's tag map takes only strings as keys: made once, not per lookup
  static const std::string service_key{ attributes::service };
  static const std::string operation_key{ attributes::operation };
  const auto service = tags.find(service_key);
  const auto operation = tags.find(operation_key);
  if (service == tags.end() || operation == tags.end()) {
    return shared_noop_recorder();
  }
  return operations_recorder(service->second, operation->second);
}

std::shared_ptr<::tarnwick::metrics::value_recorder>
logging_meter::operations_recorder(std::string_view service, std::string_view operation)
{
  const std::scoped_lock lock(recorders_mutex_);
  // The maps compare with std::less<>, so a hit builds no string. Lookup and insertion share one
  // lock, so two threads asking for the same pair get the same recorder.
  auto known = recorders_.find(service);
  if (known != recorders_.end()) {
    if (auto found = known->second.find(operation); found != known->second.end()) {
      return found->second;
    }
  }
  // made before anything is inserted, so a histogram that cannot be allocated leaves no entry
  auto recorder = std::make_shared<logging_value_recorder>();
  if (known == recorders_.end()) {
    known = recorders_.try_emplace(std::string{ service }).first;
  }
  known->second.try_emplace(std::string{ operation }, recorder);
  return recorder;
}

void
logging_meter::log_report()
{
  nlohmann::json report = nlohmann::json::object();
  // Whole seconds, rounded down: 1500 ms is reported as 1.
  report["meta"]["emit_interval_s"] = static_cast<std::int64_t>(emit_interval_.count() / 1000);
  {
    const std::scoped_lock lock(recorders_mutex_);
    for (const auto& [service, operations] : recorders_) {
      for (const auto& [operation, recorder] : operations) {
        report["operations"][service][operation] = recorder->emit();
      }
    }
  }
  // The key is missing until the first recorder exists. Entries stay after that, so an operation
  // that was idle for an interval is still logged, with a total_count of 0.
  if (report.contains("operations")) {
    TW_LOG_INFO("Metrics: {}", utils::json::json_to_text(report));
  }
}
} // namespace tarnwick::core::metrics
