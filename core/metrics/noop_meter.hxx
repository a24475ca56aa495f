#pragma once

#include "core/metrics/meter.hxx"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tarnwick::core::metrics {
// A recorder that drops its observations.
class noop_value_recorder : public ::tarnwick::metrics::value_recorder
{
public:
  void record_value(std::int64_t value) override;
};

// The meter used when metrics are off: every recorder it hands out is the same noop_value_recorder.
class noop_meter : public ::tarnwick::metrics::meter
{
public:
  noop_meter();

  [[nodiscard]] std::shared_ptr<::tarnwick::metrics::value_recorder> get_value_recorder(
    const std::string& name,
    const std::map<std::string, std::string>& tags) override;

private:
  std::shared_ptr<noop_value_recorder> instance_;
};
} // namespace tarnwick::core::metrics
