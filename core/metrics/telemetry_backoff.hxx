#pragma once

#include <cstdint>

namespace tarnwick::core::app_telemetry {
// From the number of failed attempts to the delay before the next one, in milliseconds.
class backoff_calculator
{
public:
  virtual ~backoff_calculator() = default;
  [[nodiscard]] virtual std::uint64_t delay_for(std::uint64_t attempt) = 0;

protected:
  backoff_calculator() = default;
  backoff_calculator(const backoff_calculator&) = default;
  backoff_calculator& operator=(const backoff_calculator&) = default;
};

class no_backoff final : public backoff_calculator
{
public:
  [[nodiscard]] std::uint64_t delay_for(std::uint64_t /* attempt */) override { return 0; }
};

// floor * base^attempt, clipped to [floor, ceiling], then moved by a uniform draw of up to
// ±jitter of itself without leaving [floor, ceiling].
class exponential_backoff_with_jitter final : public backoff_calculator
{
public:
  exponential_backoff_with_jitter(double floor, double ceiling, double base, double jitter);
  [[nodiscard]] std::uint64_t delay_for(std::uint64_t attempt) override;

private:
  double floor_;
  double ceiling_;
  double base_;
  double jitter_;
};
} // namespace tarnwick::core::app_telemetry
