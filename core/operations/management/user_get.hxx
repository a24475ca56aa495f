#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"
#include "core/operations/management/rbac_paths.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct user_get_response
{
  http_error_context ctx{};
  // empty unless the user was read whole
  core::management::rbac::user_and_metadata user{};
};

// Reads one user of a domain with its roles and their origins.
struct user_get_request : core::management::management_request<user_get_request, user_get_response>
{
  static constexpr std::string_view operation_name{ "manager_users_get_user" };
  static constexpr std::string_view method{ "GET" };

  std::string username{};
  core::management::rbac::auth_domain domain{ core::management::rbac::auth_domain::local };

  // the service is sent the form content type with the empty body
  [[nodiscard]] core::management::request_parts parts() const { return { user_path(domain, username), std::string{} }; }
  [[nodiscard]] user_get_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
