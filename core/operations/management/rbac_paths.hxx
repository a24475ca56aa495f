#pragma once

// The paths of the access-control requests: a group or a user is one escaped segment, a domain
// its text.

#include "core/management/rbac.hxx"
#include "core/operations/service_path_segment.hxx"

#include <string_view>

namespace tarnwick::core::operations::management {
[[nodiscard]] inline segment_path
group_path(std::string_view name)
{
  return std::move(segment_path{ "/settings/rbac/groups/" }.name(name));
}

[[nodiscard]] inline segment_path
users_path(core::management::rbac::auth_domain domain)
{
  return std::move(segment_path{ "/settings/rbac/users/" }.text(core::management::rbac::auth_domain_text(domain)));
}

[[nodiscard]] inline segment_path
user_path(core::management::rbac::auth_domain domain, std::string_view username)
{
  return std::move(users_path(domain).text("/").name(username));
}
} // namespace tarnwick::core::operations::management
