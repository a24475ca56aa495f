#pragma once

// Reading the access-control records out of the management service's JSON, strictly: a member
// the reader needs that is missing, or any member present with another JSON type than its own
// (null included), throws management::reply_shape_error, which the reply decoder turns into
// parsing_failure. Each is also what `value.get<T>()` calls. An empty bucket, scope, collection,
// group description, LDAP reference or display name reads as absent.

#include "core/management/json_record.hxx"
#include "core/management/rbac.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace tarnwick::core::management::rbac {
// "id", then optional "description", "ldap_group_ref" and "roles".
void
from_json(const utils::json::value& value, group& read);

// "role", "name", "desc" (each may be empty), then the role's optional narrowing.
void
from_json(const utils::json::value& value, role_and_description& read);

// "domain" ("local" or "external"; any other text is logged and read as unknown), "id", then
// optional "name", "password_change_date", "external_groups", "groups" and "roles". A role
// without "origins", or with an origin of type "user", is also one of the user's own roles; every
// role stands in effective_roles.
void
from_json(const utils::json::value& value, user_and_metadata& read);

// The elements of a listing, each read as a Record, in order; `what` names the listing when the
// value is not an array.
template<typename Record>
[[nodiscard]] std::vector<Record>
read_all(const utils::json::value& value, std::string_view what)
{
  const auto& all = expect_kind(value, json_kind::array, what);
  std::vector<Record> records{};
  records.reserve(all.size());
  for (const auto& element : all) {
    records.push_back(element.template get<Record>());
  }
  return records;
}
} // namespace tarnwick::core::management::rbac
