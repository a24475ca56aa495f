#pragma once

// Which copies of a document a replica read asks: taken from the bucket's configuration, the
// caller's read preference and the preferred server group. Keeps no state; any thread.

#include "core/document_id.hxx"
#include "core/read_preference.hxx"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::core::topology {
struct configuration;
} // namespace tarnwick::core::topology

namespace tarnwick::core::impl {
struct readable_node
{
  // false for the active copy
  bool is_replica{ false };
  // the copy's column: 0 the active copy, n the n-th replica
  std::size_t index{ 0 };

  [[nodiscard]] bool operator==(const readable_node& other) const
  {
    return is_replica == other.is_replica && index == other.index;
  }
};

// The copies whose node the configuration knows, in ascending copy number, filtered by server
// group as the preference asks. `config` must not be empty.
[[nodiscard]] std::vector<readable_node>
effective_nodes(const document_id& id,
                const std::shared_ptr<const topology::configuration>& config,
                read_preference preference,
                const std::string& preferred_server_group);
} // namespace tarnwick::core::impl
