/*
 * Lists the durability levels a write can ask for, none included.
 */
#pragma once

#include <cstdint>

namespace tarnwick::core::protocol {
enum class durability_level : std::uint8_t
{
  none = 0,
  majority = 1,
  majority_and_persist_active = 2,
  persist_to_majority = 3,
};
} // namespace tarnwick::core::protocol
