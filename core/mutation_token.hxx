#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::core {
// What a mutation returns to make later reads consistent with it: the partition's identity and
// the sequence number the mutation got there, in the named bucket.
struct mutation_token
{
  std::uint64_t partition_uuid{ 0 };
  std::uint64_t sequence_number{ 0 };
  std::uint16_t partition_id{ 0 };
  std::string bucket_name{};
};
} // namespace tarnwick::core
