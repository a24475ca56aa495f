#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"
#include "core/operations/management/rbac_paths.hxx"

#include <vector>

namespace tarnwick::core::operations::management {
struct user_get_all_response
{
  http_error_context ctx{};
  // in the order of the reply; empty unless every user was read
  std::vector<core::management::rbac::user_and_metadata> users{};
};

// Reads every user of a domain.
struct user_get_all_request : core::management::management_request<user_get_all_request, user_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_users_get_all_users" };
  static constexpr std::string_view method{ "GET" };

  core::management::rbac::auth_domain domain{ core::management::rbac::auth_domain::local };

  // the service is sent the form content type with the empty body
  [[nodiscard]] core::management::request_parts parts() const { return { users_path(domain), std::string{} }; }
  [[nodiscard]] user_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
