#pragma once

// The durability a caller can ask of a mutation on the client side: how many copies must have
// persisted it and to how many replicas it must have been replicated, checked by polling the
// copies after the write.

#include <cstddef>
#include <cstdint>

namespace tarnwick::core {
enum class persist_to : std::uint32_t
{
  none = 0,
  // the active copy itself, whatever the replicas did
  active = 1,
  one = 2,
  two = 3,
  three = 4,
  // the active copy and three replicas
  four = 5,
};

enum class replicate_to : std::uint32_t
{
  none = 0,
  one = 1,
  two = 2,
  three = 3,
};

// Copies (active or replica) that must have persisted; 0 for none and for active, which asks
// for the active copy instead. Unknown values ask nothing.
[[nodiscard]] constexpr std::size_t
persisted_copies_required(persist_to requirement) noexcept
{
  switch (requirement) {
    case persist_to::one:
      return 1;
    case persist_to::two:
      return 2;
    case persist_to::three:
      return 3;
    case persist_to::four:
      return 4;
    default:
      return 0;
  }
}

[[nodiscard]] constexpr std::size_t
replicas_required(replicate_to requirement) noexcept
{
  switch (requirement) {
    case replicate_to::one:
      return 1;
    case replicate_to::two:
      return 2;
    case replicate_to::three:
      return 3;
    default:
      return 0;
  }
}

// The replicas a bucket needs for the requirements to be possible at all: four persisted copies
// are the active and three replicas.
[[nodiscard]] constexpr std::size_t
bucket_replicas_required(persist_to persistence, replicate_to replication) noexcept
{
  const std::size_t copies = persisted_copies_required(persistence);
  const std::size_t for_persistence = copies > 3 ? 3 : copies;
  const std::size_t for_replication = replicas_required(replication);
  return for_persistence > for_replication ? for_persistence : for_replication;
}
} // namespace tarnwick::core
