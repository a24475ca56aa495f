#pragma once

// The paths of the search service's index management: an index of the whole cluster under
// "/api/index", one of a scope under "/api/bucket/{bucket}/scope/{scope}/index" when both names
// are given (a bucket without a scope, or a scope without a bucket, is not a scope). Every name is
// one escaped segment; an empty name, "." or ".." leaves the path refused.

#include "core/operations/service_path_segment.hxx"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::management {
// The path of the indexes, for listing them.
[[nodiscard]] operations::segment_path
search_indexes_path(const std::optional<std::string>& bucket_name, const std::optional<std::string>& scope_name);

// The path of one index, then `suffix` as it stands ("/count", "/ingestControl/pause", ...).
[[nodiscard]] operations::segment_path
search_index_path(const std::optional<std::string>& bucket_name,
                  const std::optional<std::string>& scope_name,
                  std::string_view index_name,
                  std::string_view suffix = {});

// The index a request addresses: its name and, for an index of a scope, its bucket and scope.
struct search_index_target
{
  std::string index_name{};
  std::optional<std::string> bucket_name{};
  std::optional<std::string> scope_name{};

  // The index's path, then `suffix`.
  [[nodiscard]] operations::segment_path index_path(std::string_view suffix = {}) const
  {
    return search_index_path(bucket_name, scope_name, index_name, suffix);
  }
};
} // namespace tarnwick::core::management
