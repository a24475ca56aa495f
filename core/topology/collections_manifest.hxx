#pragma once

#include "core/utils/uuid.hxx"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core::topology {
// A bucket's scopes and their collections, with the manifest's own identifier.
struct collections_manifest
{
  struct collection
  {
    std::uint64_t uid{};
    std::string name{};
    std::int32_t max_expiry{};
    std::optional<bool> history{};
  };

  struct scope
  {
    std::uint64_t uid{};
    std::string name{};
    std::vector<collection> collections{};
  };

  uuid::uuid_t id{};
  std::uint64_t uid{};
  std::vector<scope> scopes{};
};
} // namespace tarnwick::core::topology
