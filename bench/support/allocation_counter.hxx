#pragma once

#include <cstdint>

namespace tarnwick::bench {
// Calls of the global operator new (every form) in this process so far, all threads.
[[nodiscard]] std::uint64_t
allocation_count() noexcept;

// Starts a new peak at the bytes live now (returned); peak_bytes_since_reset is then the most
// that was live at once since, all threads, counting what operator new allocated.
std::int64_t
reset_peak_bytes() noexcept;

[[nodiscard]] std::int64_t
peak_bytes_since_reset() noexcept;
} // namespace tarnwick::bench
