/*
 * Computes a deadline by checking each step against the clock's limits before taking it: first the
 * conversion of the timeout to ticks, then the addition.
 */
#include "core/utils/deadline.hxx"

#include <limits>

namespace tarnwick::core::utils {
std::chrono::steady_clock::time_point
saturating_deadline(std::chrono::steady_clock::time_point now, std::chrono::milliseconds timeout)
{
  using clock = std::chrono::steady_clock;
  using rep = clock::duration::rep;
  // Bounds of the milliseconds that convert to clock ticks without overflow.
  constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(clock::duration::max());
  constexpr auto shortest = std::chrono::duration_cast<std::chrono::milliseconds>(clock::duration::min());
  if (timeout >= longest) {
    return clock::time_point::max();
  }
  if (timeout <= shortest) {
    return clock::time_point::min();
  }
  const rep delta = std::chrono::duration_cast<clock::duration>(timeout).count();
  const rep base = now.time_since_epoch().count();
  // Compares with the room left below the maximum, since computing base + delta first would
  // already be signed overflow, which is undefined.
  if (delta > 0 && base > std::numeric_limits<rep>::max() - delta) {
    return clock::time_point::max();
  }
  // Here delta is negative, so subtracting it moves up from the minimum and cannot overflow.
  if (delta < 0 && base < std::numeric_limits<rep>::min() - delta) {
    return clock::time_point::min();
  }
  return clock::time_point{ clock::duration{ base + delta } };
}

std::chrono::steady_clock::time_point
saturating_deadline(std::chrono::milliseconds timeout)
{
  return saturating_deadline(std::chrono::steady_clock::now(), timeout);
}
} // namespace tarnwick::core::utils
