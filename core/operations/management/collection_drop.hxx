/*
 * Describes the HTTP request that drops a collection and what comes back from it. The three names
 * go into the path, which is all that the DELETE supplies, and the reply becomes an error context
 * and a manifest uid.
 */
#pragma once

#include "core/management/management_request.hxx"

#include <cstdint>
#include <string>

namespace tarnwick::core::operations::management {
struct collection_drop_response
{
  http_error_context ctx{};
  // the manifest's uid after the change; 0 unless it succeeded
  std::uint64_t uid{ 0 };
};

// Drops a collection of a scope.
struct collection_drop_request : core::management::management_request<collection_drop_request, collection_drop_response>
{
  static constexpr std::string_view operation_name{ "manager_collections_drop_collection" };
  static constexpr std::string_view method{ "DELETE" };

  std::string bucket_name{};
  std::string scope_name{};
  std::string collection_name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    // The order of the calls is the order of the URL: "b", "s" and "c" give
    // "/pools/default/buckets/b/scopes/s/collections/c". std::move takes the path out of the
    // temporary, which lives until the return statement ends.
    return { std::move(segment_path{ "/pools/default/buckets/" }
                         .name(bucket_name)
                         .text("/scopes/")
                         .name(scope_name)
                         .text("/collections/")
                         .name(collection_name)) };
  }
  [[nodiscard]] collection_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
