#pragma once

#include "core/diag/ping_reporter.hxx"

#include <memory>

namespace tarnwick::core::diag {
// Gathers the records of one ping: every reporter it hands out stands for one endpoint, and the
// report is complete once all of them have been released.
class ping_collector
{
public:
  virtual ~ping_collector() = default;
  // Counts one more endpoint and returns the reporter that receives its record.
  [[nodiscard]] virtual std::shared_ptr<ping_reporter> build_reporter() = 0;

protected:
  ping_collector() = default;
  ping_collector(const ping_collector&) = default;
  ping_collector& operator=(const ping_collector&) = default;
};
} // namespace tarnwick::core::diag
