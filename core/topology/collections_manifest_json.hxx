#pragma once

#include "core/topology/collections_manifest.hxx"
#include "core/utils/json_access.hxx"

namespace tarnwick::core::topology {
// A bucket's collections manifest, as a complete record with a fresh id. Any malformed part
// refuses the whole document by throwing (utils::json::type_error, std::out_of_range,
// std::logic_error, std::invalid_argument); no partial record is returned.
collections_manifest
collections_manifest_from_json(const utils::json::value& v);
} // namespace tarnwick::core::topology
