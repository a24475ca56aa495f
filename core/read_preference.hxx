#pragma once

#include <cstdint>

namespace tarnwick::core {
// Which copies of a document a replica read may ask.
enum class read_preference : std::uint8_t
{
  // every readable copy
  none = 0,
  // only the copies on nodes of the preferred server group (none when no group is preferred)
  server_group = 1,
  // the copies in the preferred server group, or every readable copy when none is in it
  server_group_or_all = 2,
};
} // namespace tarnwick::core
