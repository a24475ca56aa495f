#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::core {
// What a mutation returns to show where it landed in its partition's history; later requests pass
// it to be consistent with that mutation.
struct mutation_token
{
  std::uint64_t partition_uuid{ 0 };
  std::uint64_t sequence_number{ 0 };
  std::uint16_t partition_id{ 0 };
  std::string bucket_name{};
};
} // namespace tarnwick::core
