#include "core/backoff_calculator.hxx"

#include <cmath>
#include <cstdint>

namespace tarnwick {
std::chrono::milliseconds
controlled_backoff(std::size_t retry_attempts) noexcept
{
  switch (retry_attempts) {
    case 0:
      return std::chrono::milliseconds{ 1 };
    case 1:
      return std::chrono::milliseconds{ 10 };
    case 2:
      return std::chrono::milliseconds{ 50 };
    case 3:
      return std::chrono::milliseconds{ 100 };
    case 4:
      return std::chrono::milliseconds{ 500 };
    default:
      return std::chrono::milliseconds{ 1000 };
  }
}

backoff_calculator
exponential_backoff_calculator(std::chrono::milliseconds minimum, std::chrono::milliseconds maximum, double factor)
{
  const double min_ms = minimum.count() <= 0 ? 1.0 : static_cast<double>(minimum.count());
  const double max_ms = maximum.count() <= 0 ? 500.0 : static_cast<double>(maximum.count());
  const double base = factor <= 0 ? 2.0 : factor;
  return [min_ms, max_ms, base](std::size_t retry_attempts) {
    double delay = min_ms * std::pow(base, static_cast<double>(retry_attempts));
    if (delay > max_ms) {
      delay = max_ms;
    }
    if (min_ms > delay) {
      delay = min_ms;
    }
    return std::chrono::milliseconds{ static_cast<std::int64_t>(static_cast<std::uint64_t>(delay)) };
  };
}
} // namespace tarnwick
