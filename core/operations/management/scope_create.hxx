#pragma once

#include "core/management/management_request.hxx"

#include <cstdint>
#include <string>

namespace tarnwick::core::operations::management {
struct scope_create_response
{
  http_error_context ctx{};
  // the manifest's uid after the change; 0 unless it succeeded
  std::uint64_t uid{ 0 };
};

// Creates a scope in a bucket.
struct scope_create_request : core::management::management_request<scope_create_request, scope_create_response>
{
  static constexpr std::string_view operation_name{ "manager_collections_create_scope" };
  static constexpr std::string_view method{ "POST" };

  std::string bucket_name{};
  std::string scope_name{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] scope_create_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
