/*
 * Builds the service paths by appending to a segment_path: name() takes the bucket, scope and
 * index names, text() the fixed parts.
 */
#include "core/management/search_index_path.hxx"

namespace tarnwick::core::management {
operations::segment_path
search_indexes_path(const std::optional<std::string>& bucket_name, const std::optional<std::string>& scope_name)
{
  if (bucket_name && scope_name) {
    operations::segment_path path{ "/api/bucket/" };
    path.name(*bucket_name).text("/scope/").name(*scope_name).text("/index");
    return path;
  }
  return operations::segment_path{ "/api/index" };
}

operations::segment_path
search_index_path(const std::optional<std::string>& bucket_name,
                  const std::optional<std::string>& scope_name,
                  std::string_view index_name,
                  std::string_view suffix)
{
  // Starting from the listing path keeps the choice between cluster and scope in one place: index
  // "a" of the cluster gives "/api/index/a".
  auto path = search_indexes_path(bucket_name, scope_name);
  path.text("/").name(index_name).text(suffix);
  return path;
}
} // namespace tarnwick::core::management
