#pragma once

#include "core/management/management_request.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct change_password_response
{
  http_error_context ctx{};
};

// Sets a new password for the user the connection authenticates as. The connection keeps the
// credentials it was opened with: later requests still send the old password.
struct change_password_request : core::management::management_request<change_password_request, change_password_response>
{
  static constexpr std::string_view operation_name{ "manager_users_change_password" };
  static constexpr std::string_view method{ "POST" };
  static constexpr bool body_is_secret = true;

  std::string new_password{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] change_password_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
