#pragma once

#include "core/topology/error_map.hxx"
#include "core/utils/json_access.hxx"

namespace tarnwick::core {
// The key-value server's error map (version 2 document), as a complete record with a fresh id.
// Unknown attributes are skipped with a warning; any malformed part refuses the whole document by
// throwing (utils::json::type_error, std::out_of_range, std::logic_error, std::invalid_argument).
error_map
error_map_from_json(const utils::json::value& v);
} // namespace tarnwick::core
