#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"

#include <vector>

namespace tarnwick::core::operations::management {
struct role_get_all_response
{
  http_error_context ctx{};
  // in the order of the reply; empty unless every role was read
  std::vector<core::management::rbac::role_and_description> roles{};
};

// Lists the roles the cluster offers, with their names and descriptions.
struct role_get_all_request : core::management::management_request<role_get_all_request, role_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_users_get_roles" };
  static constexpr std::string_view method{ "GET" };

  // the service is sent the form content type with the empty body
  [[nodiscard]] core::management::request_parts parts() const
  {
    return { segment_path{ "/settings/rbac/roles" }, std::string{} };
  }
  [[nodiscard]] role_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
