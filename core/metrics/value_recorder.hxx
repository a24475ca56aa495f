#pragma once

#include <cstdint>

namespace tarnwick::metrics {
// Receives observations of one metric (operation latencies in microseconds).
class value_recorder
{
public:
  value_recorder() = default;
  value_recorder(const value_recorder&) = default;
  value_recorder(value_recorder&&) = default;
  value_recorder& operator=(const value_recorder&) = default;
  value_recorder& operator=(value_recorder&&) = default;
  virtual ~value_recorder() = default;

  virtual void record_value(std::int64_t value) = 0;
};
} // namespace tarnwick::metrics
