#pragma once

#include "core/metrics/value_recorder.hxx"

#include <map>
#include <memory>
#include <string>

namespace tarnwick::metrics {
// Hands out value recorders by metric name and tags. start and stop are called once each.
class meter
{
public:
  meter() = default;
  meter(const meter&) = default;
  meter(meter&&) = default;
  meter& operator=(const meter&) = default;
  meter& operator=(meter&&) = default;
  virtual ~meter() = default;

  virtual void start() {}

  virtual void stop() {}

  // Never returns an empty pointer.
  [[nodiscard]] virtual std::shared_ptr<value_recorder> get_value_recorder(
    const std::string& name,
    const std::map<std::string, std::string>& tags) = 0;
};
} // namespace tarnwick::metrics
