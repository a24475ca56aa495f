#pragma once

#include "core/utils/json.hxx"

namespace tarnwick::core {
struct cluster_options;

// The options as logged and as embedded in the origin's JSON form: the connection settings only
// (durations as "<n>ms"), each text masked as masked_value shows it; never the certificate texts,
// credentials or the shared objects.
[[nodiscard]] utils::json::value
to_json(const cluster_options& options);
} // namespace tarnwick::core
