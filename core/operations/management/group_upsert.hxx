#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"

#include <string>
#include <vector>

namespace tarnwick::core::operations::management {
struct group_upsert_response
{
  http_error_context ctx{};
  // "<field>: <message>" of a refusal, in the order of the field names
  std::vector<std::string> errors{};
};

// Creates a group or replaces it whole.
struct group_upsert_request : core::management::management_request<group_upsert_request, group_upsert_response>
{
  static constexpr std::string_view operation_name{ "manager_users_upsert_group" };
  static constexpr std::string_view method{ "PUT" };
  // kept out of the logs like every access-control change
  static constexpr bool body_is_secret = true;

  core::management::rbac::group group{};

  [[nodiscard]] core::management::request_parts parts() const;
  [[nodiscard]] group_upsert_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
