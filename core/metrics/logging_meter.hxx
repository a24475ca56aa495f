#pragma once

#include "core/metrics/meter.hxx"
#include "core/utils/periodic_timer.hxx"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace asio {
class io_context;
} // namespace asio

namespace tarnwick::core::metrics {
class logging_value_recorder;

// The meter used when metrics are on and the application brings none: one latency histogram per
// service and operation, written to the log as percentiles once per emit interval, and once more
// when the meter goes away. Each report starts the histograms afresh.
class logging_meter
  : public ::tarnwick::metrics::meter
  , public std::enable_shared_from_this<logging_meter>
{
public:
  logging_meter(asio::io_context& ctx, std::chrono::milliseconds emit_interval);
  ~logging_meter() override;

  logging_meter(const logging_meter&) = delete;
  logging_meter& operator=(const logging_meter&) = delete;
  logging_meter(logging_meter&&) = delete;
  logging_meter& operator=(logging_meter&&) = delete;

  void start() override;
  void stop() override;

  // The recorder of the tags' service and operation for operation latencies; a shared do-nothing
  // recorder for any other metric.
  [[nodiscard]] std::shared_ptr<::tarnwick::metrics::value_recorder> get_value_recorder(
    const std::string& name,
    const std::map<std::string, std::string>& tags) override;

  // The same recorder found by service and operation alone, the only tags this meter reads, so
  // that its owner need not build the whole tag map.
  [[nodiscard]] std::shared_ptr<::tarnwick::metrics::value_recorder> operations_recorder(std::string_view service,
                                                                                         std::string_view operation);

private:
  void log_report();

  utils::periodic_timer emit_timer_;
  std::chrono::milliseconds emit_interval_;
  std::mutex recorders_mutex_{};
  // service -> operation -> recorder; entries are never removed
  std::map<std::string, std::map<std::string, std::shared_ptr<logging_value_recorder>, std::less<>>, std::less<>>
    recorders_{};
};
} // namespace tarnwick::core::metrics
