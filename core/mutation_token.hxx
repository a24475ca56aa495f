#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tarnwick::core {
// The point one mutation reached in its partition's history. The reply carries only the uuid and
// the sequence number; the partition and the bucket come from the request that made it.
struct mutation_token
{
  mutation_token() = default;

  mutation_token(std::uint64_t partition_uuid_, std::uint64_t sequence_number_) noexcept
    : partition_uuid{ partition_uuid_ }
    , sequence_number{ sequence_number_ }
  {
  }

  // Completes a token read from a reply with where the mutation went.
  mutation_token(const mutation_token& from_reply, std::uint16_t partition_id_, std::string bucket_name_)
    : partition_uuid{ from_reply.partition_uuid }
    , sequence_number{ from_reply.sequence_number }
    , partition_id{ partition_id_ }
    , bucket_name{ std::move(bucket_name_) }
  {
  }

  std::uint64_t partition_uuid{ 0 };
  std::uint64_t sequence_number{ 0 };
  std::uint16_t partition_id{ 0 };
  std::string bucket_name{};
};
} // namespace tarnwick::core
