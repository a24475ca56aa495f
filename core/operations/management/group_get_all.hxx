#pragma once

#include "core/management/management_request.hxx"
#include "core/management/rbac.hxx"

#include <vector>

namespace tarnwick::core::operations::management {
struct group_get_all_response
{
  http_error_context ctx{};
  // in the order of the reply; empty unless every group was read
  std::vector<core::management::rbac::group> groups{};
};

// Reads every group of the access control.
struct group_get_all_request : core::management::management_request<group_get_all_request, group_get_all_response>
{
  static constexpr std::string_view operation_name{ "manager_users_get_all_groups" };
  static constexpr std::string_view method{ "GET" };

  // the service is sent the form content type with the empty body
  [[nodiscard]] core::management::request_parts parts() const
  {
    return { segment_path{ "/settings/rbac/groups" }, std::string{} };
  }
  [[nodiscard]] group_get_all_response make_response(http_error_context&& ctx, io::http_response&& encoded) const;
};
} // namespace tarnwick::core::operations::management
