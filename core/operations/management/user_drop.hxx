#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"
#include "core/operations/management/rbac_paths.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct user_drop_response
{
  http_error_context ctx{};
};

// Deletes a user of a domain.
struct user_drop_request : core::management::management_request<user_drop_request, user_drop_response>
{
  static constexpr std::string_view operation_name{ "manager_users_drop_user" };
  static constexpr std::string_view method{ "DELETE" };

  std::string username{};
  core::management::rbac::auth_domain domain{ core::management::rbac::auth_domain::local };

  [[nodiscard]] core::management::request_parts parts() const { return { user_path(domain, username) }; }
  [[nodiscard]] user_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
