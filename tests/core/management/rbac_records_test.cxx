// The access-control records: the readers over user, group and role documents (origins,
// external groups, the password change date, every wrong shape), the domain's text, and the
// writers of the upsert forms with the escapes each endpoint gets.

#include "../../support/log_capture.hxx"
#include "management_encoder.hxx"

#include "core/management/form_body.hxx"
#include "core/management/json_record.hxx"
#include "core/management/rbac.hxx"
#include "core/management/rbac_form.hxx"
#include "core/management/rbac_json.hxx"
#include "core/operations/management/change_password.hxx"
#include "core/operations/management/group_upsert.hxx"
#include "core/operations/management/user_upsert.hxx"
#include "core/utils/json.hxx"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::management::rbac;
using core::management::reply_shape_error;

// A present text is put in quotes, so an empty one shows as '' and stays apart from an absent one,
// shown as a bare dash. The tables lean on this: a change date of "" is expected as '' and a
// missing one as "-".
std::string
text_or_dash(const std::optional<std::string>& text)
{
  return text ? "'" + *text + "'" : "-";
}

// "name[bucket:scope:collection]" with "-" for what is absent.
std::string
describe(const role& r)
{
  return r.name + "[" + text_or_dash(r.bucket) + ":" + text_or_dash(r.scope) + ":" + text_or_dash(r.collection) + "]";
}

// Takes the sets of group names as well as the vectors of role texts. The groups arrive sorted and
// without repeats, which is why "b", "a", "b" in the first user document are expected as {a,b}. No
// texts give "{}".
template<typename Texts>
std::string
joined(const Texts& texts)
{
  std::string out{};
  for (const auto& t : texts) {
    out += (out.empty() ? "" : ",") + t;
  }
  return "{" + out + "}";
}

// Puts a whole user on one line, so one string comparison covers the record. An effective role
// carries its origins between angle brackets, as in hold_admin['b1':-:-]<{group/'ops'}>. The
// password is printed to show that it stays absent even when the document holds one.
std::string
describe(const user_and_metadata& u)
{
  std::vector<std::string> own{};
  for (const auto& r : u.roles) {
    own.push_back(describe(r));
  }
  std::vector<std::string> effective{};
  for (const auto& r : u.effective_roles) {
    std::vector<std::string> origins{};
    for (const auto& o : r.origins) {
      origins.push_back(o.type + "/" + text_or_dash(o.name));
    }
    effective.push_back(describe(r) + "<" + joined(origins) + ">");
  }
  return fmt::format("{} {} name={} changed={} groups={} external={} roles={} effective={} password={}",
                     u.domain,
                     u.username,
                     text_or_dash(u.display_name),
                     text_or_dash(u.password_changed),
                     joined(u.groups),
                     joined(u.external_groups),
                     joined(own),
                     joined(effective),
                     text_or_dash(u.password));
}

std::string
describe(const group& g)
{
  std::vector<std::string> roles{};
  for (const auto& r : g.roles) {
    roles.push_back(describe(r));
  }
  return g.name + " description=" + text_or_dash(g.description) + " ldap=" + text_or_dash(g.ldap_group_reference) +
         " roles=" + joined(roles);
}

std::string
describe(const role_and_description& r)
{
  // The cast picks the overload for the plain role. Without it the call would choose this same
  // function again and recurse without end.
  return describe(static_cast<const role&>(r)) + " '" + r.display_name + "' '" + r.description + "'";
}

// One document and the text its record should give through describe. An empty text can mark a
// refusal because no overload of describe returns one: even a role with every text empty prints as
// "[-:-:-] '' ''".
struct document_case
{
  std::string json;
  // empty: refused
  std::string read;
};

template<typename Record>
void
run_reader_table(const std::vector<document_case>& cases)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Parsing stands outside the expectation below, so a row whose JSON is broken cannot pass as a
    // refused record.
    const auto value = core::utils::json::parse_json_text(c.json);
    if (c.read.empty()) {
      // Only reply_shape_error, or a type derived from it, passes. An exception of the JSON
      // library's own for a wrong type would fail the row.
      EXPECT_THROW((void)value.get<Record>(), reply_shape_error);
    } else {
      EXPECT_EQ(describe(value.get<Record>()), c.read);
    }
  }
}

TEST(RbacRecords, UserDocuments)
{
  // Five roles that tell the user's own from the inherited ones. "admin" has no origins member and
  // counts as own, while "lookout" with an empty list does not. "hold_admin" comes from a group
  // alone; "doc_reader" comes from a group and the user, so it is in both lists.
  // "statement_reader" has the origin "User", which does not match because case matters. All five
  // are expected among the effective roles.
  const std::string roles = R"("roles":[
      {"role":"admin"},
      {"role":"lookout","origins":[]},
      {"role":"hold_admin","bucket_name":"b1","origins":[{"type":"group","name":"ops"}]},
      {"role":"doc_reader","bucket_name":"","scope_name":"s","collection_name":"c1",
       "origins":[{"type":"group","name":"dev"},{"type":"user"}]},
      {"role":"statement_reader","bucket_name":"b2","origins":[{"type":"User"},{"type":"group","name":""}]}
    ])";
  // An empty bucket or display name is expected as absent, but an origin's empty name as ''. The
  // refused rows break one thing at a time, so a check that gets lost in the reader shows up on
  // its own row.
  run_reader_table<user_and_metadata>({
    // every member: the role without origins and the one with a "user" origin are the user's own
    { R"({"id":"jane","domain":"local","name":"Jane","password_change_date":"2026-12-01T10:00:00.000Z",
         "groups":["b","a","b"],"external_groups":["cn=x","cn=a"],"password":"never read",)" +
        roles + "}",
      "local jane name='Jane' changed='2026-12-01T10:00:00.000Z' groups={a,b} external={cn=a,cn=x} "
      "roles={admin[-:-:-],doc_reader[-:'s':'c1']} "
      "effective={admin[-:-:-]<{}>,lookout[-:-:-]<{}>,hold_admin['b1':-:-]<{group/'ops'}>,"
      "doc_reader[-:'s':'c1']<{group/'dev',user/-}>,statement_reader['b2':-:-]<{User/-,group/''}>} password=-" },
    // only what is required; an empty name reads as absent, an empty change date as present
    { R"({"id":"","domain":"external"})",
      "external  name=- changed=- groups={} external={} roles={} effective={} "
      "password=-" },
    { R"({"id":"u","domain":"local","name":"","password_change_date":""})",
      "local u name=- changed='' groups={} external={} roles={} effective={} password=-" },
    // a domain of another spelling is no failure
    { R"({"id":"u","domain":"LOCAL"})",
      "unknown u name=- changed=- groups={} external={} roles={} effective={} "
      "password=-" },
    { R"({"id":"u","domain":"admin","roles":[]})",
      "unknown u name=- changed=- groups={} external={} roles={} effective={} password=-" },
    // missing what is required
    { R"({"id":"u"})", "" },
    { R"({"domain":"local"})", "" },
    { R"({"id":"u","domain":"local","roles":[{"bucket_name":"b"}]})", "" },
    { R"({"id":"u","domain":"local","roles":[{"role":"r","origins":[{"name":"g"}]}]})", "" },
    // present with another type, null included
    { R"({"id":"u","domain":1})", "" },
    { R"({"id":7,"domain":"local"})", "" },
    { R"({"id":"u","domain":"local","name":null})", "" },
    { R"({"id":"u","domain":"local","password_change_date":1})", "" },
    { R"({"id":"u","domain":"local","groups":"a"})", "" },
    { R"({"id":"u","domain":"local","groups":["a",1]})", "" },
    { R"({"id":"u","domain":"local","external_groups":{}})", "" },
    { R"({"id":"u","domain":"local","roles":{}})", "" },
    { R"({"id":"u","domain":"local","roles":["admin"]})", "" },
    { R"({"id":"u","domain":"local","roles":[{"role":"r","scope_name":false}]})", "" },
    { R"({"id":"u","domain":"local","roles":[{"role":"r","origins":{}}]})", "" },
    { R"({"id":"u","domain":"local","roles":[{"role":"r","origins":["user"]}]})", "" },
    { R"({"id":"u","domain":"local","roles":[{"role":"r","origins":[{"type":"user","name":3}]}]})", "" },
    { R"(["u"])", "" },
    { R"("u")", "" },
  });
}

// An unknown domain is told once at error level, with its text in quotes, and the user is kept.
TEST(RbacRecords, UnknownDomainIsLogged)
{
  test::log_capture capture{};
  const auto value = core::utils::json::parse_json_text(R"({"id":"u","domain":"LOCAL"})");
  EXPECT_EQ(value.get<user_and_metadata>().username, "u");
  // Comparing the whole list proves that there is exactly one line at this level, not merely that
  // the line is among others.
  EXPECT_EQ(capture.at(core::logger::level::err),
            std::vector<std::string>{ R"("unexpected domain for user with metadata: "LOCAL")" });

  const auto long_domain =
    core::utils::json::parse_json_text(R"({"id":"u","domain":")" + std::string(10000, 'x') + R"("})");
  // Empties the capture, so the line about "LOCAL" is not counted with the one about the long
  // domain.
  capture.take();
  EXPECT_EQ(long_domain.get<user_and_metadata>().domain, auth_domain::unknown);
  const auto lines = capture.at(core::logger::level::err);
  ASSERT_EQ(lines.size(), 1U);
  // The domain alone has 10000 characters, so a line below 200 shows that its text is cut before
  // it is logged.
  EXPECT_LT(lines[0].size(), 200U);
}

// Members this reader does not use do no harm: "members" is ignored, and so is a role's "origins"
// of 7, although the user reader refuses origins that are no list. A member it does use is refused
// when it is null, which is not the same as leaving it out.
TEST(RbacRecords, GroupDocuments)
{
  run_reader_table<group>({
    { R"({"id":"ops","description":"on call","ldap_group_ref":"cn=ops,dc=x",
         "roles":[{"role":"admin"},{"role":"hold_admin","bucket_name":"b","scope_name":"","collection_name":"c"}]})",
      "ops description='on call' ldap='cn=ops,dc=x' roles={admin[-:-:-],hold_admin['b':-:'c']}" },
    { R"({"id":"g","description":"","ldap_group_ref":"","roles":[]})", "g description=- ldap=- roles={}" },
    { R"({"id":"g"})", "g description=- ldap=- roles={}" },
    { R"({"id":"g","members":[1],"roles":[{"role":"r","origins":7}]})", "g description=- ldap=- roles={r[-:-:-]}" },
    { R"({"description":"d"})", "" },
    { R"({"id":"g","description":null})", "" },
    { R"({"id":"g","ldap_group_ref":[]})", "" },
    { R"({"id":"g","roles":null})", "" },
    { R"({"id":"g","roles":[{"name":"admin"}]})", "" },
    { R"({"id":"g","roles":[{"role":"r","bucket_name":1}]})", "" },
    { R"({"id":"g","roles":[[]]})", "" },
    { R"([])", "" },
  });
}

// In a role listing "name" and "desc" are required besides "role", yet they may be empty. The
// wildcard "*" is kept as plain text.
TEST(RbacRecords, RoleDocuments)
{
  run_reader_table<role_and_description>({
    { R"({"role":"doc_reader","bucket_name":"*","scope_name":"*","collection_name":"*","name":"Doc Reader",
         "desc":"Can read data."})",
      "doc_reader['*':'*':'*'] 'Doc Reader' 'Can read data.'" },
    { R"({"role":"","name":"","desc":"","bucket_name":""})", "[-:-:-] '' ''" },
    { R"({"role":"admin","name":"Admin"})", "" },
    { R"({"role":"admin","desc":"d"})", "" },
    { R"({"name":"n","desc":"d"})", "" },
    { R"({"role":"admin","name":"n","desc":null})", "" },
    { R"({"role":"admin","name":"n","desc":"d","collection_name":2})", "" },
    { R"(1)", "" },
  });
}

TEST(RbacRecords, DomainText)
{
  EXPECT_EQ(fmt::format("{}", auth_domain::local), "local");
  EXPECT_EQ(fmt::format("{}", auth_domain::external), "external");
  EXPECT_EQ(fmt::format("{}", auth_domain::unknown), "unknown");
  EXPECT_EQ(fmt::format("{}", static_cast<auth_domain>(7)), "unknown");
}

// Each name inside the brackets is escaped as a path segment, its ":" too; the parts stop at the
// first absent.
TEST(RbacRecords, RoleSpecs)
{
  // A role's members are given in the order name, bucket, scope, collection. With bucket "b1" and
  // no scope the collection "c1" is left out, because written after the bucket it would stand in
  // the scope's place.
  const std::vector<std::pair<role, std::string>> cases{
    { { "reader" }, "reader" },
    { { "reader", "b1" }, "reader[b1]" },
    { { "reader", "b1", "s1", "c1" }, "reader[b1:s1:c1]" },
    { { "reader", "b1", std::nullopt, "c1" }, "reader[b1]" },
    { { "reader", std::nullopt, "s1", "c1" }, "reader" },
    { { "reader", "b1", "s1" }, "reader[b1:s1]" },
    { { "reader", "my bucket", "a/b", "c,d]" }, "reader[my%20bucket:a%2Fb:c%2Cd%5D]" },
    { { "doc_reader", "*", "*" }, "doc_reader[%2A:%2A]" },
    // a ":" inside a name would end it: "a:b" would read as bucket "a" and scope "b"
    { { "reader", "a:b" }, "reader[a%3Ab]" },
    { { "reader", "b", "s:1", ":c:" }, "reader[b:s%3A1:%3Ac%3A]" },
    { { "reader", "$&+=@", "x" }, "reader[$&+=@:x]" },
  };
  for (const auto& [r, spec] : cases) {
    EXPECT_EQ(role_spec(r), spec) << spec;
  }
}

TEST(RbacRecords, UpsertForms)
{
  // Names inside a role's brackets are escaped twice: scope "s 1" becomes "s%201" as a path
  // segment and "s%25201" once the form escapes the percent sign. The ":" between two names is
  // escaped once, as %3A, and so stays apart from one inside a name, which would go out as %253A.
  group full_group{ "ops", "a&b=c d", { { "reader" }, { "reader", "b1", "s 1", "c1" } }, "cn=ops,dc=example" };
  EXPECT_EQ(
    group_form(full_group),
    "description=a%26b%3Dc+d&ldap_group_ref=cn%3Dops%2Cdc%3Dexample&roles=reader%2Creader%5Bb1%3As%25201%3Ac1%5D");
  // Absent and empty differ here: an absent description writes nothing, an empty one writes
  // "description=". An empty role list writes no "roles" at all.
  EXPECT_EQ(group_form(group{ "g" }), "");
  EXPECT_EQ(group_form(group{ "g", "", {}, "" }), "description=&ldap_group_ref=");

  // The username is not in the form, as it goes into the path. The groups come out sorted, "dev"
  // before "ops".
  user full_user{ "jane", "Jane Doe & Co", { "ops", "dev" }, { { "admin" } }, "pa ss~*\n" };
  EXPECT_EQ(user_form(full_user), "name=Jane+Doe+%26+Co&password=pa+ss~%2A%0A&groups=dev%2Cops&roles=admin");
  EXPECT_EQ(user_form(user{ "jane" }), "");
  user empty_texts{ "jane", "", {}, {}, "" };
  EXPECT_EQ(user_form(empty_texts), "name=&password=");
  user only_roles{ "jane" };
  only_roles.roles = { { "a" }, { "b", "x" } };
  EXPECT_EQ(user_form(only_roles), "roles=a%2Cb%5Bx%5D");
}

// Which escapes each body is written with: the upserts upper-case, the password change lower-case.
TEST(RbacRecords, FormEscapesOfEachType)
{
  // Holds the characters on which the two kinds of escape part. Upper case leaves "~" and writes
  // "*", the backtick and the newline as %2A, %60 and %0A; lower case writes "~" as %7e and the
  // newline as %0a, and leaves the other two.
  const std::string value = "a~*`\n";
  core::operations::management::group_upsert_request group_upsert{};
  group_upsert.group = { "g", value };
  core::operations::management::user_upsert_request user_upsert{};
  user_upsert.user.username = "u";
  user_upsert.user.password = value;
  core::operations::management::change_password_request change{};
  change.new_password = value;
  test::management::encoder e{};
  const std::vector<std::pair<std::string, std::string>> cases{
    { e.encode(group_upsert).second.body, "description=a~%2A%60%0A" },
    { e.encode(user_upsert).second.body, "password=a~%2A%60%0A" },
    { e.encode(change).second.body, "password=a%7e*`%0a" },
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(body, expected);
  }
  // With true as its first argument the body opens with "&" before its first pair. The lone byte
  // 0xff is escaped although it is no valid UTF-8, and a number is written in decimal.
  core::management::form_body upper{ true, core::management::form_escapes::upper_case };
  upper.add("k e", "\xff").add("n", std::uint64_t{ 7 });
  EXPECT_EQ(upper.take(), "&k+e=%FF&n=7");
}

TEST(RbacRecords, UpsertRefusals)
{
  // Messages come out ordered by field name, so "description" precedes "roles" although the reply
  // has them the other way round. An "errors" that is missing or no object gives an empty list
  // rather than a failure.
  const std::vector<std::pair<std::string, std::vector<std::string>>> read{
    { R"({"errors":{"roles":"bad","description":"too long"}})", { "description: too long", "roles: bad" } },
    { R"({"errors":{"password":"too short"},"other":1})", { "password: too short" } },
    { R"({"errors":{}})", {} },
    { R"({"errors":["x"]})", {} },
    { R"({"errors":"x"})", {} },
    { R"({})", {} },
  };
  for (const auto& [json, messages] : read) {
    EXPECT_EQ(read_upsert_errors(core::utils::json::parse_json_text(json)), messages) << json;
  }
  // Two shapes are refused: a reply that is no object at all, and an error whose message is no
  // string.
  for (const std::string json : { R"([])", R"("errors")", R"({"errors":{"a":1}})", R"({"errors":{"a":null}})" }) {
    EXPECT_THROW((void)read_upsert_errors(core::utils::json::parse_json_text(json)), reply_shape_error) << json;
  }
}
} // namespace
