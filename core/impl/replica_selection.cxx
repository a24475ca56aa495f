/*
 * Maps each copy of a document to a node through the bucket's configuration and gathers the placed
 * copies in one pass, once in full and once limited to the preferred server group. The preference
 * then decides which of the two lists is returned.
 */
#include "core/impl/replica_selection.hxx"

#include "core/logger/logger.hxx"
#include "core/topology/configuration.hxx"

namespace tarnwick::core::impl {
std::vector<readable_node>
effective_nodes(const document_id& id,
                const std::shared_ptr<const topology::configuration>& config,
                read_preference preference,
                const std::string& preferred_server_group)
{
  if (preference == read_preference::server_group && preferred_server_group.empty()) {
    TW_LOG_WARNING("Preferred server group is required for zone-aware replica reads");
    return {};
  }
  std::vector<readable_node> all{};
  std::vector<readable_node> in_group{};
  const std::size_t replicas = config->num_replicas.value_or(0);
  // The bound is inclusive because copy 0 is the active one: 2 replicas give copies 0, 1 and 2,
  // and an unset count still gives copy 0.
  for (std::size_t i = 0; i <= replicas; ++i) {
    // a hole (-1) or a column the map does not have leaves the copy unplaced
    const auto [partition, node] = config->map_key(id.key(), i);
    if (!node || *node >= config->nodes.size()) {
      continue;
    }
    const readable_node copy{ i != 0, i };
    all.push_back(copy);
    if (config->nodes[*node].server_group == preferred_server_group) {
      in_group.push_back(copy);
    }
  }
  switch (preference) {
    case read_preference::server_group:
      return in_group;
    case read_preference::server_group_or_all:
      // Falls back to the full list only when the group holds no placed copy.
      return in_group.empty() ? all : in_group;
    case read_preference::none:
      break;
  }
  return all;
}
} // namespace tarnwick::core::impl
