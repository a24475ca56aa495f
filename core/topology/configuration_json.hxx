#pragma once

#include "core/topology/configuration.hxx"
#include "core/utils/json_access.hxx"

namespace tarnwick::core::topology {
// The cluster map a server sends ("nodesExt", "vBucketServerMap" with "nodes", or bare "nodes"),
// as a complete record with a fresh id. Any malformed part refuses the whole document by throwing
// (utils::json::type_error, std::out_of_range, std::logic_error, std::invalid_argument); no partial
// record is returned.
configuration
configuration_from_json(const utils::json::value& v);
} // namespace tarnwick::core::topology
