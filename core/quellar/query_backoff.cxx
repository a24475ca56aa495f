#include "core/quellar/query_backoff.hxx"

#include "core/crypto/random_generator_provider.hxx"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <system_error>

namespace tarnwick::core::quellar {
namespace {
// Without a kernel source a retry is still better spread by the clock than not scheduled at all.
std::uint32_t
random_seed()
{
  return static_cast<std::uint32_t>(RandomGeneratorProvider::next_or_clock());
}

std::chrono::milliseconds
jittered_delay(double min_ms, double max_ms, double factor, std::uint64_t retries)
{
  double bound = min_ms * std::pow(factor, static_cast<double>(retries));
  // Not below max also catches an infinite power.
  if (!(bound < max_ms)) {
    bound = max_ms;
  }
  // A caller's max may lie beyond 32 bits; the bound is drawn as a 32-bit count.
  bound = std::min(std::round(bound), static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  std::mt19937 generator{ random_seed() };
  std::uniform_int_distribution<std::int32_t> distribution{ 0, static_cast<std::int32_t>(bound) };
  return std::chrono::milliseconds{ distribution(generator) };
}
} // namespace

query_backoff_calculator
exponential_backoff(std::int64_t min_ms, std::int64_t max_ms, double factor)
{
  const double min_bound = min_ms <= 0 ? 100.0 : static_cast<double>(min_ms);
  const double max_bound = max_ms <= 0 ? 60000.0 : static_cast<double>(max_ms);
  const double base = factor <= 0 ? 2.0 : factor;
  return
    [min_bound, max_bound, base](std::uint64_t retries) { return jittered_delay(min_bound, max_bound, base, retries); };
}

std::chrono::milliseconds
default_backoff_calculator(std::uint64_t retries)
{
  return exponential_backoff(100, 60000, 2.0)(retries);
}
} // namespace tarnwick::core::quellar
