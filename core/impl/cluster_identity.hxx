#pragma once

#include "core/topology/configuration.hxx"

#include <optional>
#include <string>
#include <utility>

namespace tarnwick::core::impl {
// Takes the cluster name and uuid a configuration carries. A configuration without one of them
// says nothing about it, so a value once known is only ever replaced, never cleared.
inline void
update_cluster_identity(std::optional<std::string>& cluster_name,
                        std::optional<std::string>& cluster_uuid,
                        topology::configuration& config)
{
  if (config.cluster_uuid) {
    cluster_uuid = std::move(config.cluster_uuid);
  }
  if (config.cluster_name) {
    cluster_name = std::move(config.cluster_name);
  }
}
} // namespace tarnwick::core::impl
