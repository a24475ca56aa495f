#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"
#include "core/operations/management/rbac_paths.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct group_get_response
{
  http_error_context ctx{};
  // empty unless the group was read whole
  core::management::rbac::group group{};
};

// Reads one group of the access control.
struct group_get_request : core::management::management_request<group_get_request, group_get_response>
{
  static constexpr std::string_view operation_name{ "manager_users_get_group" };
  static constexpr std::string_view method{ "GET" };

  std::string name{};

  // the service is sent the form content type with the empty body
  [[nodiscard]] core::management::request_parts parts() const { return { group_path(name), std::string{} }; }
  [[nodiscard]] group_get_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
