#pragma once

#include "core/management/management_request.hxx"

#include <cstdint>
#include <string>

namespace tarnwick::core::operations::management {
struct scope_drop_response
{
  http_error_context ctx{};
  // the manifest's uid after the change; 0 unless it succeeded
  std::uint64_t uid{ 0 };
};

// Drops a scope with its collections.
struct scope_drop_request : core::management::management_request<scope_drop_request, scope_drop_response>
{
  static constexpr std::string_view operation_name{ "manager_collections_drop_scope" };
  static constexpr std::string_view method{ "DELETE" };

  std::string bucket_name{};
  std::string scope_name{};

  [[nodiscard]] core::management::request_parts parts() const
  {
    return { std::move(segment_path{ "/pools/default/buckets/" }.name(bucket_name).text("/scopes/").name(scope_name)) };
  }
  [[nodiscard]] scope_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
