#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace tarnwick {
// From the number of retries already made to the delay before the next one.
using backoff_calculator = std::function<std::chrono::milliseconds(std::size_t retry_attempts)>;

// The fixed table 1, 10, 50, 100, 500 ms, then 1000 ms for the fifth retry and every later one.
[[nodiscard]] std::chrono::milliseconds
controlled_backoff(std::size_t retry_attempts) noexcept;

// minimum * factor^attempts, bounded by the maximum and then by the minimum, truncated to whole
// milliseconds. A minimum of zero or less becomes 1 ms, a maximum of zero or less 500 ms and a
// factor of zero or less 2.0.
[[nodiscard]] backoff_calculator
exponential_backoff_calculator(std::chrono::milliseconds minimum, std::chrono::milliseconds maximum, double factor);
} // namespace tarnwick
