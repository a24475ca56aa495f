#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tarnwick::core {
// The point one mutation reached in its partition's history: the partition's uuid and the
// sequence number the server gave the mutation, with the partition and bucket the client knows.
struct mutation_token
{
  mutation_token() = default;

  // As the reply carries it: the partition and bucket are not on the wire.
  mutation_token(std::uint64_t uuid, std::uint64_t seqno)
    : partition_uuid{ uuid }
    , sequence_number{ seqno }
  {
  }

  mutation_token(const mutation_token& from_reply, std::uint16_t partition, std::string bucket)
    : partition_uuid{ from_reply.partition_uuid }
    , sequence_number{ from_reply.sequence_number }
    , partition_id{ partition }
    , bucket_name{ std::move(bucket) }
  {
  }

  std::uint64_t partition_uuid{ 0 };
  std::uint64_t sequence_number{ 0 };
  std::uint16_t partition_id{ 0 };
  std::string bucket_name{};
};
} // namespace tarnwick::core
