#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct user_upsert_response
{
  http_error_context ctx{};
  // "<field>: <message>" of a refusal, in the order of the field names
  std::vector<std::string> errors{};
};

// Creates a user of a domain or replaces it whole; the password, when given, never reaches a log.
struct user_upsert_request : core::management::management_request<user_upsert_request, user_upsert_response>
{
  static constexpr std::string_view operation_name{ "manager_users_upsert_user" };
  static constexpr std::string_view method{ "PUT" };
  static constexpr bool body_is_secret = true;

  core::management::rbac::auth_domain domain{ core::management::rbac::auth_domain::local };
  core::management::rbac::user user{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] user_upsert_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
