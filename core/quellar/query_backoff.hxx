#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarnwick::core::quellar {
// From the number of retries made so far (0 before the first) to the wait before the next one.
using query_backoff_calculator = std::function<std::chrono::milliseconds(std::uint64_t retries)>;

// Exponential back-off with full jitter: a delay drawn uniformly from 0 to
// min(min_ms * factor^retries, max_ms) milliseconds, the bound rounded to the nearest integer.
// A min_ms of 0 or less becomes 100, a max_ms of 0 or less 60000, a factor of 0 or less 2.0.
// Each call seeds its own generator, so calculators may be used from any thread.
[[nodiscard]] query_backoff_calculator
exponential_backoff(std::int64_t min_ms, std::int64_t max_ms, double factor);

// exponential_backoff(100, 60000, 2.0) applied to `retries`: the back-off of every query.
[[nodiscard]] std::chrono::milliseconds
default_backoff_calculator(std::uint64_t retries);
} // namespace tarnwick::core::quellar
