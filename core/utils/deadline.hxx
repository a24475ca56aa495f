#pragma once

#include <chrono>

namespace tarnwick::core::utils {
// now + timeout on the steady clock, saturated at the clock's limits: neither the conversion of
// the milliseconds to clock ticks nor the sum may overflow, so a huge timeout (a user's 10^13 ms,
// or milliseconds::max() for "no deadline to speak of") gives time_point::max(), and a hugely
// negative one time_point::min(), never a wrapped deadline.
[[nodiscard]] std::chrono::steady_clock::time_point
saturating_deadline(std::chrono::steady_clock::time_point now, std::chrono::milliseconds timeout);

// The same from the clock's current time.
[[nodiscard]] std::chrono::steady_clock::time_point
saturating_deadline(std::chrono::milliseconds timeout);
} // namespace tarnwick::core::utils
