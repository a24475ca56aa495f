#pragma once

#include <cstdint>

namespace tarnwick::bench {
// Calls of the global operator new (every form) in this process so far, all threads.
[[nodiscard]] std::uint64_t
allocation_count() noexcept;
} // namespace tarnwick::bench
