/*
 * Describes the DELETE of one access-control group. The group's name goes into the path, and the
 * response carries nothing but the error context, so ctx is the only place where the outcome
 * shows.
 */
#pragma once

#include "core/management/management_request.hxx"
#include "core/operations/management/rbac_paths.hxx"

#include <string>

namespace tarnwick::core::operations::management {
struct group_drop_response
{
  http_error_context ctx{};
};

// Deletes a group of the access control.
struct group_drop_request : core::management::management_request<group_drop_request, group_drop_response>
{
  static constexpr std::string_view operation_name{ "manager_users_drop_group" };
  static constexpr std::string_view method{ "DELETE" };

  std::string name{};

  // Gives only the path, unlike the group reads, which add an empty form body.
  [[nodiscard]] core::management::request_parts parts() const { return { group_path(name) }; }
  [[nodiscard]] group_drop_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
