// The user, group and role requests on their own: what each writes (method, path with its names
// escaped, content type, body, secrecy, idempotency) and what each makes of a (status, body).

#include "management_encoder.hxx"

#include "core/error_codes.hxx"
#include "core/operations/management/change_password.hxx"
#include "core/operations/management/group_drop.hxx"
#include "core/operations/management/group_get.hxx"
#include "core/operations/management/group_get_all.hxx"
#include "core/operations/management/group_upsert.hxx"
#include "core/operations/management/role_get_all.hxx"
#include "core/operations/management/user_drop.hxx"
#include "core/operations/management/user_get.hxx"
#include "core/operations/management/user_get_all.hxx"
#include "core/operations/management/user_upsert.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::rbac;
using test::management::reply;

// The codes the tables compare with. A default std::error_code means success, so in the "already"
// column ok says that nothing had failed before the reply was decoded.
const auto ok = std::error_code{};
const auto invalid = errc::make_error_code(errc::common::invalid_argument);
const auto parsing = errc::make_error_code(errc::common::parsing_failure);
const auto internal = errc::make_error_code(errc::common::internal_server_failure);
const auto rate = errc::make_error_code(errc::common::rate_limited);
const auto quota = errc::make_error_code(errc::common::quota_limited);
const auto feature = errc::make_error_code(errc::common::feature_not_available);
const auto no_user = errc::make_error_code(errc::management::user_not_found);
const auto no_group = errc::make_error_code(errc::management::group_not_found);
const auto timeout = errc::make_error_code(errc::common::unambiguous_timeout);

// Lets a table row build its request in place. The request type has to be spelled out in the call,
// because it cannot be deduced from a lambda passed for a std::function.
template<typename Request>
Request
with(std::function<void(Request&)> fill)
{
  Request request{};
  fill(request);
  return request;
}

TEST(RbacRequests, WhatEachTypeWrites)
{
  struct line_case
  {
    std::string name;
    std::pair<std::error_code, core::io::http_request> encoded;
    std::string method;
    std::string path;
    // empty: no content type
    std::optional<std::string> body;
    // Whether the body is marked secret. The mark does not depend on the content: an upsert that
    // writes nothing but the name carries it too.
    bool secret;
  };
  test::management::encoder e{};
  // The "/" in the username has to reach the path as %2F, or it would add a path segment. The
  // groups go out sorted, so the body has "dev" before "ops".
  user upserted{ "jane/doe", "Jane", { "ops", "dev" }, { { "admin" } }, "s3cret pass" };
  // In a path name a space, "?", ";", "," and "/" are escaped while "&", "+", ":", "=" and "@"
  // stay, unlike in a role's bracketed names, where ":" is escaped. The drops have neither a body
  // nor a content type, while the reads send the content type with an empty body.
  const std::vector<line_case> cases{
    { "group drop",
      e.encode(with<group_drop_request>([](auto& r) { r.name = "ops/admins"; })),
      "DELETE",
      "/settings/rbac/groups/ops%2Fadmins",
      std::nullopt,
      false },
    { "group get",
      e.encode(with<group_get_request>([](auto& r) { r.name = "a b?c;d,e&f+g:h=i@j"; })),
      "GET",
      "/settings/rbac/groups/a%20b%3Fc%3Bd%2Ce&f+g:h=i@j",
      "",
      false },
    { "group get all", e.encode(group_get_all_request{}), "GET", "/settings/rbac/groups", "", false },
    { "group upsert",
      e.encode(with<group_upsert_request>([](auto& r) {
        r.group = { "ops", "on call", { { "lookout" } } };
      })),
      "PUT",
      "/settings/rbac/groups/ops",
      "description=on+call&roles=lookout",
      true },
    { "group upsert, nothing but the name",
      e.encode(with<group_upsert_request>([](auto& r) { r.group.name = "g"; })),
      "PUT",
      "/settings/rbac/groups/g",
      "",
      true },
    { "user drop",
      e.encode(with<user_drop_request>([](auto& r) { r.username = "jane/doe"; })),
      "DELETE",
      "/settings/rbac/users/local/jane%2Fdoe",
      std::nullopt,
      false },
    { "user get, external",
      e.encode(with<user_get_request>([](auto& r) {
        // The last letter is two bytes in UTF-8, and they are escaped one by one, to %C3 and %A9.
        r.username = "cn=x\xc3\xa9";
        r.domain = auth_domain::external;
      })),
      "GET",
      "/settings/rbac/users/external/cn=x%C3%A9",
      "",
      false },
    { "user get, a domain outside the enumeration",
      e.encode(with<user_get_request>([](auto& r) {
        r.username = "u";
        // A value that matches no enumerator still encodes: the path gets "unknown" as its domain,
        // and no error is raised on this side.
        r.domain = static_cast<auth_domain>(9);
      })),
      "GET",
      "/settings/rbac/users/unknown/u",
      "",
      false },
    { "user get all",
      e.encode(with<user_get_all_request>([](auto& r) { r.domain = auth_domain::external; })),
      "GET",
      "/settings/rbac/users/external",
      "",
      false },
    { "user get all, unknown",
      e.encode(with<user_get_all_request>([](auto& r) { r.domain = auth_domain::unknown; })),
      "GET",
      "/settings/rbac/users/unknown",
      "",
      false },
    { "user upsert",
      e.encode(with<user_upsert_request>([&](auto& r) { r.user = upserted; })),
      "PUT",
      "/settings/rbac/users/local/jane%2Fdoe",
      "name=Jane&password=s3cret+pass&groups=dev%2Cops&roles=admin",
      true },
    { "user upsert, nothing but the name",
      e.encode(with<user_upsert_request>([](auto& r) { r.user.username = "jane"; })),
      "PUT",
      "/settings/rbac/users/local/jane",
      "",
      true },
    { "role get all", e.encode(role_get_all_request{}), "GET", "/settings/rbac/roles", "", false },
    { "change password",
      e.encode(with<change_password_request>([](auto& r) { r.new_password = "new pass&more\nline"; })),
      "POST",
      "/controller/changePassword",
      "password=new+pass%26more%0aline",
      true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [ec, encoded] = c.encoded;
    // A failed encode ends the whole test here, since the rest of the row would compare a request
    // that was not made.
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(encoded.method, c.method);
    EXPECT_EQ(encoded.path, c.path);
    EXPECT_EQ(encoded.body, c.body.value_or(""));
    if (c.body) {
      // The whole header map is compared, so an extra header fails the row as much as a missing
      // one.
      EXPECT_EQ(encoded.headers,
                (std::map<std::string, std::string>{ { "content-type", "application/x-www-form-urlencoded" } }));
    } else {
      EXPECT_TRUE(encoded.headers.empty());
    }
    EXPECT_EQ(encoded.secret_body, c.secret);
  }
  const std::vector<std::pair<std::string, bool>> idempotent{
    { "group drop", group_drop_request{}.is_idempotent() },
    { "group get", group_get_request{}.is_idempotent() },
    { "group get all", group_get_all_request{}.is_idempotent() },
    { "group upsert", group_upsert_request{}.is_idempotent() },
    { "user drop", user_drop_request{}.is_idempotent() },
    { "user get", user_get_request{}.is_idempotent() },
    { "user get all", user_get_all_request{}.is_idempotent() },
    { "user upsert", user_upsert_request{}.is_idempotent() },
    { "role get all", role_get_all_request{}.is_idempotent() },
  };
  for (const auto& [name, is] : idempotent) {
    EXPECT_TRUE(is) << name;
  }
  // The password change is the one request type in this test that is not idempotent. Once it has
  // taken effect the old credentials no longer pass, so a second send under them could be refused
  // although the first went through.
  EXPECT_FALSE(change_password_request{}.is_idempotent());
}

// A name that would address another resource is refused before anything is sent.
TEST(RbacRequests, RefusedNames)
{
  test::management::encoder e{};
  // An empty name would leave the path of the whole collection, and "." and ".." are dot segments
  // that a URL's normalisation removes, so "groups/.." leads one level up. Escaping is no way out,
  // because an escaped dot means the same as a plain one.
  for (const std::string name : { "", ".", ".." }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e.encode(with<group_drop_request>([&](auto& r) { r.name = name; })).first, invalid);
    EXPECT_EQ(e.encode(with<group_get_request>([&](auto& r) { r.name = name; })).first, invalid);
    EXPECT_EQ(e.encode(with<group_upsert_request>([&](auto& r) { r.group.name = name; })).first, invalid);
    EXPECT_EQ(e.encode(with<user_drop_request>([&](auto& r) { r.username = name; })).first, invalid);
    EXPECT_EQ(e.encode(with<user_get_request>([&](auto& r) { r.username = name; })).first, invalid);
    auto [ec, encoded] = e.encode(with<user_upsert_request>([&](auto& r) {
      r.user.username = name;
      r.user.password = "secret";
    }));
    EXPECT_EQ(ec, invalid);
    // The password was set in the refused request, so the empty body shows that none of it was
    // written into what is handed back.
    EXPECT_TRUE(encoded.body.empty());
  }
}

// A role or group name holding a separator of its list would grant what the caller did not name.
TEST(RbacRequests, RefusedListEntries)
{
  using core::management::rbac::role;
  test::management::encoder e{};
  // Roles are sent as one comma-separated text with brackets around the bucket part. The form
  // escape is undone when the form is decoded, so "lookout,admin" would then read as two roles.
  // The last row puts the bad name second, which shows that the check goes past the first entry.
  const std::vector<std::pair<std::string, std::vector<role>>> role_cases{
    { "comma", { role{ "lookout,admin" } } },
    { "opening bracket", { role{ "doc_reader[*" } } },
    { "closing bracket", { role{ "admin]" } } },
    { "empty", { role{ "" } } },
    { "second of two", { role{ "lookout" }, role{ "a,b" } } },
  };
  for (const auto& [what, roles] : role_cases) {
    SCOPED_TRACE(what);
    auto [group_ec, group_encoded] = e.encode(with<group_upsert_request>([&](auto& r) {
      r.group.name = "g";
      r.group.roles = roles;
    }));
    EXPECT_EQ(group_ec, invalid);
    EXPECT_TRUE(group_encoded.body.empty());
    auto [user_ec, user_encoded] = e.encode(with<user_upsert_request>([&](auto& r) {
      r.user.username = "u";
      r.user.password = "secret";
      r.user.roles = roles;
    }));
    EXPECT_EQ(user_ec, invalid);
    EXPECT_TRUE(user_encoded.body.empty());
  }
  // Groups travel as a comma-separated list too: "admins,everyone" would read as two groups.
  EXPECT_EQ(e.encode(with<user_upsert_request>([](auto& r) {
               r.user.username = "u";
               r.user.groups = { "admins,everyone" };
             }))
              .first,
            invalid);
  // names of a role's bucket, scope and collection are escaped, not refused
  auto [ec, encoded] = e.encode(with<user_upsert_request>([](auto& r) {
    r.user.username = "u";
    r.user.roles = { role{ "doc_reader", std::string{ "b,1" }, std::string{ "s]" }, std::string{ "c[" } } };
  }));
  EXPECT_FALSE(ec) << ec.message();
  // The bucket "b,1" becomes "b%2C1" as a path segment and "b%252C1" in the form; "s]" and "c[" go
  // the same way. Decoding the form once leaves the names still escaped, so their commas and
  // brackets cannot be taken for those of the list.
  EXPECT_NE(encoded.body.find("doc_reader%5Bb%252C1%3As%255D%3Ac%255B%5D"), std::string::npos) << encoded.body;
}

struct status_case
{
  std::uint32_t status;
  std::string body;
  // The error the context carried before the reply was looked at, such as a timeout. Rows that set
  // it expect it back unchanged, whatever the status and body.
  std::error_code already;
  std::error_code ec;
  // what the response read, as the case's decode tells it
  std::string detail;
};

// The fixed id lets the table check that a response keeps the context it was given.
core::http_error_context
context_with(std::error_code ec)
{
  core::http_error_context ctx{};
  ctx.ec = ec;
  ctx.client_context_id = "rbac";
  return ctx;
}

// Decodes each row with a default request, so the result rests on status, body and earlier error
// alone. The detail callable turns the decoded part into text, which on a failed row shows whether
// anything was left in the response.
template<typename Request, typename Detail>
void
run_status_table(const std::vector<status_case>& cases, Detail&& detail)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    auto got = Request{}.make_response(context_with(c.already), reply(c.status, c.body));
    EXPECT_EQ(got.ctx.ec, c.ec) << got.ctx.ec.message();
    EXPECT_EQ(got.ctx.client_context_id, "rbac");
    EXPECT_EQ(detail(got), c.detail);
  }
}

const auto no_detail = [](const auto&) { return std::string{}; };

// The status 429 does not settle the code by itself; the body's text does. This text gives
// rate_limited, the next one quota_limited, and an empty body falls back to
// internal_server_failure.
const std::string limit = "Limit(s) exceeded";
const std::string collections_limit = "Maximum number of collections has been reached for scope";

// Only 200 counts as success: 201 and 204 are failures here, although HTTP counts them as
// successes. A 200 that comes with an earlier timeout stays a timeout.
TEST(RbacRequests, DropReplies)
{
  const std::vector<status_case> group_cases{
    { 200, "", ok, ok, "" },
    { 404, "\"Group was not found.\"", ok, no_group, "" },
    { 204, "", ok, internal, "" },
    { 201, "", ok, internal, "" },
    { 400, "", ok, internal, "" },
    { 429, limit, ok, rate, "" },
    { 429, collections_limit, ok, quota, "" },
    { 429, "", ok, internal, "" },
    { 0, "", timeout, timeout, "" },
    { 200, "", timeout, timeout, "" },
  };
  run_status_table<group_drop_request>(group_cases, no_detail);
  auto user_cases = group_cases;
  // Row 1 is the 404, the one reply whose code differs between the two types. The index ties this
  // line to the order of the table above.
  user_cases[1].ec = no_user;
  run_status_table<user_drop_request>(user_cases, no_detail);
}

const std::string ops_group = R"({"id":"ops","description":"d","roles":[{"role":"admin"}]})";

TEST(RbacRequests, GroupReadReplies)
{
  // The detail is the name and the number of roles, so "/0" means that nothing was kept. In the
  // third row only the second role is faulty, and still the whole group is refused, not just that
  // role.
  run_status_table<group_get_request>(
    {
      { 200, ops_group, ok, ok, "ops/1" },
      { 200, "not json", ok, parsing, "/0" },
      { 200, R"({"id":"ops","roles":[{"role":"admin"},{}]})", ok, parsing, "/0" },
      { 200, "[" + ops_group + "]", ok, parsing, "/0" },
      { 404, "", ok, no_group, "/0" },
      { 201, ops_group, ok, internal, "/0" },
      { 429, limit, ok, rate, "/0" },
      { 200, ops_group, timeout, timeout, "/0" },
    },
    [](const group_get_response& r) { return r.group.name + "/" + std::to_string(r.group.roles.size()); });
  // A listing names no group, so its 404 is internal_server_failure rather than group_not_found.
  // One unreadable element empties the whole list: in the fourth row the first group is fine and
  // the count is still 0.
  run_status_table<group_get_all_request>(
    {
      { 200, "[" + ops_group + "," + ops_group + "]", ok, ok, "2" },
      { 200, "[]", ok, ok, "0" },
      { 200, ops_group, ok, parsing, "0" },
      { 200, "[" + ops_group + ",{}]", ok, parsing, "0" },
      { 200, "", ok, parsing, "0" },
      { 404, "", ok, internal, "0" },
      { 429, limit, ok, rate, "0" },
      { 200, "[]", timeout, timeout, "0" },
    },
    [](const group_get_all_response& r) { return std::to_string(r.groups.size()); });
}

// The origin "user" makes the role the user's own as well as an effective one, hence the counts in
// "jane/1/1".
const std::string jane = R"({"id":"jane","domain":"local","roles":[{"role":"admin","origins":[{"type":"user"}]}]})";

TEST(RbacRequests, UserReadReplies)
{
  run_status_table<user_get_request>(
    {
      { 200, jane, ok, ok, "jane/1/1" },
      { 200, "not json", ok, parsing, "/0/0" },
      { 200, R"({"id":"jane"})", ok, parsing, "/0/0" },
      { 200, R"({"id":"jane","domain":"local","roles":[{"role":"admin","origins":[{}]}]})", ok, parsing, "/0/0" },
      { 404, "", ok, no_user, "/0/0" },
      { 204, "", ok, internal, "/0/0" },
      { 429, limit, ok, rate, "/0/0" },
      { 0, "", timeout, timeout, "/0/0" },
    },
    [](const user_get_response& r) {
      return r.user.username + "/" + std::to_string(r.user.roles.size()) + "/" +
             std::to_string(r.user.effective_roles.size());
    });
  run_status_table<user_get_all_request>(
    {
      { 200, "[" + jane + "," + jane + "]", ok, ok, "2" },
      { 200, "[]", ok, ok, "0" },
      { 200, jane, ok, parsing, "0" },
      { 200, "[" + jane + R"(,{"id":"x","domain":1}])", ok, parsing, "0" },
      { 404, "", ok, internal, "0" },
      { 500, "", ok, internal, "0" },
      { 200, "[]", timeout, timeout, "0" },
    },
    [](const user_get_all_response& r) { return std::to_string(r.users.size()); });
}

TEST(RbacRequests, UpsertReplies)
{
  // A 200 is accepted without regard to its body. For a 400 the body decides: an object gives
  // invalid_argument with the messages it holds, while text that is no JSON, a list, or a message
  // that is no string gives parsing_failure. In the row with "a" and "b" the good message is not
  // kept either, so a caller does not get half a list.
  const std::vector<status_case> cases{
    { 200, "", ok, ok, "" },
    { 200, "not json", ok, ok, "" },
    { 400, R"({"errors":{"roles":"bad","description":"too long"}})", ok, invalid, "description: too long|roles: bad|" },
    { 400, R"({"errors":{"password":"too short"}})", ok, invalid, "password: too short|" },
    { 400, R"({"errors":[]})", ok, invalid, "" },
    { 400, R"({"summary":"x"})", ok, invalid, "" },
    { 400, "", ok, parsing, "" },
    { 400, "Bad request", ok, parsing, "" },
    { 400, "[]", ok, parsing, "" },
    { 400, R"({"errors":{"a":"x","b":1}})", ok, parsing, "" },
    { 404, "", ok, internal, "" },
    { 201, "", ok, internal, "" },
    { 429, limit, ok, rate, "" },
    { 400, R"({"errors":{"a":"x"}})", timeout, timeout, "" },
  };
  // The "|" after each message keeps a list with one empty message apart from an empty list.
  const auto errors = [](const auto& r) {
    std::string text{};
    for (const auto& e : r.errors) {
      text += e + "|";
    }
    return text;
  };
  run_status_table<group_upsert_request>(cases, errors);
  run_status_table<user_upsert_request>(cases, errors);
}

// The second role's empty collection_name is read as absent, so the detail below shows it as "-".
const std::string two_roles = R"([
  {"role":"admin","name":"Admin","desc":"Everything."},
  {"role":"doc_reader","bucket_name":"*","scope_name":"*","collection_name":"","name":"Doc Reader","desc":"Reads."}
])";

TEST(RbacRequests, RoleListingAndPasswordChangeReplies)
{
  // A status other than 200 settles the matter before the body is used: the 500 carries a readable
  // listing and still leaves no roles.
  run_status_table<role_get_all_request>(
    {
      { 200, two_roles, ok, ok, "admin[-:-:-],doc_reader[*:*:-]," },
      { 200, "[]", ok, ok, "" },
      { 200, "plain text", ok, parsing, "" },
      { 200, R"({"role":"admin","name":"n","desc":"d"})", ok, parsing, "" },
      { 200, R"([{"role":"admin","name":"n"}])", ok, parsing, "" },
      { 500, two_roles, ok, internal, "" },
      { 429, limit, ok, rate, "" },
      { 0, "", timeout, timeout, "" },
    },
    [](const role_get_all_response& r) {
      std::string text{};
      for (const auto& role : r.roles) {
        text += role.name + "[" + role.bucket.value_or("-") + ":" + role.scope.value_or("-") + ":" +
                role.collection.value_or("-") + "],";
      }
      return text;
    });
  // A 400 is feature_not_available when the body holds "Not allowed on this version of cluster" in
  // exactly this case, on its own or inside JSON; the other bodies give invalid_argument. Unlike
  // an upsert's reply it need not be JSON, so an empty body is no parsing failure.
  run_status_table<change_password_request>(
    {
      { 200, "", ok, ok, "" },
      { 200, "anything", ok, ok, "" },
      { 400, "Not allowed on this version of cluster", ok, feature, "" },
      { 400, R"({"errors":{"_":"Not allowed on this version of cluster"}})", ok, feature, "" },
      { 400, "not allowed on this version of cluster", ok, invalid, "" },
      { 400, "", ok, invalid, "" },
      { 400, R"({"errors":{"password":"too short"}})", ok, invalid, "" },
      { 403, "", ok, internal, "" },
      { 404, "", ok, internal, "" },
      { 429, limit, ok, rate, "" },
      { 400, "", timeout, timeout, "" },
    },
    no_detail);
}
} // namespace
