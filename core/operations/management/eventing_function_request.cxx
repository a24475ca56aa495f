/*
 * Builds the path shared by the requests on a single eventing function, the upsert included.
 */
#include "core/operations/management/eventing_function_request.hxx"

namespace tarnwick::core::operations::management {
segment_path
eventing_function_path(std::string_view name,
                       std::string_view suffix,
                       const std::optional<std::string>& bucket,
                       const std::optional<std::string>& scope)
{
  segment_path path{ "/api/v1/functions/" };
  path.name(name).text(suffix);
  // One without the other adds no query: "f" with "/pause" and only a bucket gives
  // "/api/v1/functions/f/pause".
  if (bucket && scope) {
    path.query("bucket", *bucket).query("scope", *scope);
  }
  return path;
}
} // namespace tarnwick::core::operations::management
