#include "core/management/rbac_form.hxx"

#include "core/error_codes.hxx"
#include "core/management/form_body.hxx"
#include "core/management/json_record.hxx"
#include "core/utils/join_strings.hxx"
#include "core/utils/url_codec.hxx"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarnwick::core::management::rbac {
namespace {
// A bucket, scope or collection name of a role: escaped as a path segment, and ":" too, which the
// service reads as the end of the name.
std::string
role_part(std::string_view name)
{
  const auto escaped = utils::path_escape(name);
  std::string part{};
  part.reserve(escaped.size());
  for (const char c : escaped) {
    if (c == ':') {
      part.append("%3A");
    } else {
      part.push_back(c);
    }
  }
  return part;
}

std::string
role_specs(const std::vector<role>& roles)
{
  std::vector<std::string> specs{};
  specs.reserve(roles.size());
  for (const auto& r : roles) {
    specs.push_back(role_spec(r));
  }
  return utils::join_strings(specs, ",");
}
} // namespace

std::string
role_spec(const role& r)
{
  std::string spec{ r.name };
  if (!r.bucket) {
    return spec;
  }
  spec.append("[").append(role_part(*r.bucket));
  if (r.scope) {
    spec.append(":").append(role_part(*r.scope));
    if (r.collection) {
      spec.append(":").append(role_part(*r.collection));
    }
  }
  return spec.append("]");
}

std::error_code
lists_refusal(const std::vector<role>& roles, const std::set<std::string>& groups)
{
  const auto refused = errc::make_error_code(errc::common::invalid_argument);
  for (const auto& r : roles) {
    if (r.name.empty() || r.name.find_first_of(",[]") != std::string::npos) {
      return refused;
    }
  }
  for (const auto& name : groups) {
    if (name.find(',') != std::string::npos) {
      return refused;
    }
  }
  return {};
}

std::string
group_form(const group& g)
{
  form_body form{ false, form_escapes::upper_case };
  if (g.description) {
    form.add("description", *g.description);
  }
  if (g.ldap_group_reference) {
    form.add("ldap_group_ref", *g.ldap_group_reference);
  }
  if (!g.roles.empty()) {
    form.add("roles", role_specs(g.roles));
  }
  return form.take();
}

std::string
user_form(const user& u)
{
  form_body form{ false, form_escapes::upper_case };
  if (u.display_name) {
    form.add("name", *u.display_name);
  }
  if (u.password) {
    form.add("password", *u.password);
  }
  if (!u.groups.empty()) {
    form.add("groups", utils::join_strings(std::vector<std::string>{ u.groups.begin(), u.groups.end() }, ","));
  }
  if (!u.roles.empty()) {
    form.add("roles", role_specs(u.roles));
  }
  return form.take();
}

std::vector<std::string>
read_upsert_errors(const utils::json::value& reply)
{
  const json_record record{ reply, "reply" };
  const auto* errors = record.find_if("errors", json_kind::object);
  if (errors == nullptr) {
    return {};
  }
  std::vector<std::string> messages{};
  for (const auto& [name, message] : errors->items()) {
    messages.push_back(name + ": " + text_of(message, name));
  }
  return messages;
}
} // namespace tarnwick::core::management::rbac
