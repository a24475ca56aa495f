#pragma once

// The records of the cluster's role-based access control: roles (possibly narrowed to a bucket, a
// scope and a collection), users with the origins of their roles, groups, and the domain a user
// is authenticated in. Plain values; the user and group requests carry them, rbac_json reads them
// from the management service's replies and rbac_form writes them into upsert forms.

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::management::rbac {
enum class auth_domain : std::uint32_t
{
  unknown = 0,
  local = 1,
  external = 2,
};

// "local", "external"; "unknown" for unknown and any value outside the enumeration. The text a
// user request puts into its path.
[[nodiscard]] constexpr std::string_view
auth_domain_text(auth_domain domain) noexcept
{
  switch (domain) {
    case auth_domain::local:
      return "local";
    case auth_domain::external:
      return "external";
    case auth_domain::unknown:
      break;
  }
  return "unknown";
}

// One grant. A scope only narrows a bucket, a collection only a scope.
struct role
{
  std::string name{};
  std::optional<std::string> bucket{};
  std::optional<std::string> scope{};
  std::optional<std::string> collection{};
};

struct role_and_description : role
{
  std::string display_name{};
  std::string description{};
};

// Where a user's role comes from: type "user" is a grant to the user itself, any other (such as
// "group", with the group's name) one that reaches the user another way.
struct origin
{
  std::string type{};
  std::optional<std::string> name{};
};

struct role_and_origins : role
{
  std::vector<origin> origins{};
};

// A user as an upsert sends it.
struct user
{
  std::string username{};
  std::optional<std::string> display_name{};
  std::set<std::string> groups{};
  // the roles given to the user directly
  std::vector<role> roles{};
  // sent when present; never read from a reply
  std::optional<std::string> password{};
};

// A user as the service describes it.
struct user_and_metadata : user
{
  auth_domain domain{ auth_domain::unknown };
  // every role of the user, direct or through a group, with its origins
  std::vector<role_and_origins> effective_roles{};
  // as the service writes the time
  std::optional<std::string> password_changed{};
  std::set<std::string> external_groups{};
};

struct group
{
  std::string name{};
  std::optional<std::string> description{};
  std::vector<role> roles{};
  std::optional<std::string> ldap_group_reference{};
};
} // namespace tarnwick::core::management::rbac

template<>
struct fmt::formatter<tarnwick::core::management::rbac::auth_domain> : fmt::formatter<std::string_view>
{
  template<typename FormatContext>
  auto format(tarnwick::core::management::rbac::auth_domain domain, FormatContext& ctx) const
  {
    return fmt::formatter<std::string_view>::format(tarnwick::core::management::rbac::auth_domain_text(domain), ctx);
  }
};
