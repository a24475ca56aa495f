#pragma once

#include "core/management/management_request.hxx"
#include "core/topology/collections_manifest.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct scope_get_all_response
{
  http_error_context ctx{};
  // empty unless the listing succeeded
  topology::collections_manifest manifest{};
};

// Lists the scopes of a bucket with their collections: the bucket's collections manifest.
struct scope_get_all_request : core::management::management_request<scope_get_all_request, scope_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_collections_get_all_scopes" };
  static constexpr std::string_view method{ "GET" };

  std::string bucket_name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/buckets/" }.name(bucket_name).text("/scopes")) };
  }
  [[nodiscard]] scope_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
