#pragma once

// What the user and group upserts send and what a refused upsert answers. The forms use the
// upper-case escapes (form_escapes::upper_case), so each value reaches the service, once it has
// decoded the form, exactly as given.

#include "core/management/rbac.hxx"
#include "core/utils/json.hxx"

#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::core::management::rbac {
// The role's name as it stands, then "[bucket]", "[bucket:scope]" or "[bucket:scope:collection]"
// with each name escaped as a path segment and its ":" as "%3A", so that no name reads as two:
// "reader", "reader[b1]", "reader[b1:s1:c1]", "reader[a%3Ab]". No scope without a bucket, no
// collection without a scope.
[[nodiscard]] std::string
role_spec(const role& r);

// invalid_argument when a role name or a group name of the lists holds a separator of the list
// ("," between entries, "[" and "]" around a role's bucket, scope and collection), which the
// service would read as other roles or groups, or when a role name is empty.
[[nodiscard]] std::error_code
lists_refusal(const std::vector<role>& roles, const std::set<std::string>& groups = {});

// "description", "ldap_group_ref" (each when present, an empty one included) and "roles" (the
// specs joined with ",", when there are any), in this order; empty with none of them.
[[nodiscard]] std::string
group_form(const group& g);

// "name", "password" (each when present, an empty one included), "groups" (joined with "," in
// ascending order) and "roles" (as for a group), in this order. The user name travels in the path
// only.
[[nodiscard]] std::string
user_form(const user& u);

// The messages of a 400 reply to an upsert: one "<name>: <text>" per member of its "errors"
// object, in ascending byte order of the names; none when "errors" is missing or not an object.
// Throws management::reply_shape_error when the reply is not an object or a message not a text.
[[nodiscard]] std::vector<std::string>
read_upsert_errors(const utils::json::value& reply);
} // namespace tarnwick::core::management::rbac
