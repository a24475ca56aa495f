#pragma once

#include "core/protocol/hello_feature.hxx"
#include "core/topology/configuration.hxx"

#include <memory>
#include <vector>

namespace tarnwick::core {
// What a key-value request encoder needs of its session: the session's cluster map and the
// features the node granted, as immutable snapshots (a later map does not change them).
struct mcbp_context
{
  std::shared_ptr<const topology::configuration> config{};
  std::shared_ptr<const std::vector<protocol::hello_feature>> supported_features{};
};
} // namespace tarnwick::core
