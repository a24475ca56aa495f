#include "core/management/rbac_json.hxx"

#include "core/logger/logger.hxx"
#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace tarnwick::core::management::rbac {
namespace {
// Enough of an unknown domain to tell it in a log line, whatever length the reply gave it.
constexpr std::size_t logged_domain_bytes = 128;

// A member that may be absent, but that must be a text when present.
std::optional<std::string>
member_text(const json_record& record, std::string_view key)
{
  if (const auto* v = record.find(key); v != nullptr) {
    return text_of(*v, key);
  }
  return std::nullopt;
}

// The same, with an empty text read as absent.
std::optional<std::string>
non_empty_text(const json_record& record, std::string_view key)
{
  auto text = member_text(record, key);
  if (text && text->empty()) {
    return std::nullopt;
  }
  return text;
}

void
read_narrowing(const json_record& record, role& read)
{
  read.bucket = non_empty_text(record, "bucket_name");
  read.scope = non_empty_text(record, "scope_name");
  read.collection = non_empty_text(record, "collection_name");
}

role
read_role(const json_record& record)
{
  role read{};
  read.name = record.text("role");
  read_narrowing(record, read);
  return read;
}

void
read_text_set(const json_record& record, std::string_view key, std::set<std::string>& into)
{
  record.each(key, false, [&](const auto& element) { into.insert(text_of(element, key)); });
}

auth_domain
read_domain(const std::string& text)
{
  if (text == "local") {
    return auth_domain::local;
  }
  if (text == "external") {
    return auth_domain::external;
  }
  TW_LOG_ERROR(R"("unexpected domain for user with metadata: "{}")", text.substr(0, logged_domain_bytes));
  return auth_domain::unknown;
}
} // namespace

void
from_json(const utils::json::value& value, group& read)
{
  const json_record record{ value, "group" };
  group g{};
  g.name = record.text("id");
  g.description = non_empty_text(record, "description");
  g.ldap_group_reference = non_empty_text(record, "ldap_group_ref");
  record.each("roles", false, [&](const auto& entry) { g.roles.push_back(read_role(json_record{ entry, "roles" })); });
  read = std::move(g);
}

void
from_json(const utils::json::value& value, role_and_description& read)
{
  const json_record record{ value, "role" };
  role_and_description r{};
  r.name = record.text("role");
  r.display_name = record.text("name");
  r.description = record.text("desc");
  read_narrowing(record, r);
  read = std::move(r);
}

void
from_json(const utils::json::value& value, user_and_metadata& read)
{
  const json_record record{ value, "user" };
  user_and_metadata u{};
  u.domain = read_domain(record.text("domain"));
  u.username = record.text("id");
  u.display_name = non_empty_text(record, "name");
  u.password_changed = member_text(record, "password_change_date");
  read_text_set(record, "external_groups", u.external_groups);
  read_text_set(record, "groups", u.groups);
  record.each("roles", false, [&](const auto& entry) {
    const json_record role_record{ entry, "roles" };
    role_and_origins r{};
    static_cast<role&>(r) = read_role(role_record);
    bool direct = true;
    if (const auto* origins = role_record.find("origins"); origins != nullptr) {
      direct = false;
      for (const auto& element : expect_kind(*origins, json_kind::array, "origins")) {
        const json_record origin_record{ element, "origins" };
        origin o{};
        o.type = origin_record.text("type");
        o.name = member_text(origin_record, "name");
        direct = direct || o.type == "user";
        r.origins.push_back(std::move(o));
      }
    }
    if (direct) {
      u.roles.push_back(r);
    }
    u.effective_roles.push_back(std::move(r));
  });
  read = std::move(u);
}
} // namespace tarnwick::core::management::rbac
