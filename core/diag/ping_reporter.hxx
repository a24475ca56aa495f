#pragma once

#include "core/diag/endpoint_ping_info.hxx"

namespace tarnwick::core::diag {
// Collects the ping results of endpoints.
class ping_reporter
{
public:
  virtual ~ping_reporter() = default;
  virtual void report(endpoint_ping_info&& info) = 0;

protected:
  ping_reporter() = default;
  ping_reporter(const ping_reporter&) = default;
  ping_reporter& operator=(const ping_reporter&) = default;
};
} // namespace tarnwick::core::diag
