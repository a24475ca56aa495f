// The user, group and role requests through the session manager against the test cluster's
// access control: a user's whole life with a group, a password change after which the old
// credentials no longer pass, what reached the node, and passwords kept out of every log, also
// when a reply that echoes one is no JSON.

#include "../../support/log_capture.hxx"
#include "../cluster/cluster_harness.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/cluster_execute.hxx"
#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/logger/logger.hxx"
#include "core/operations/management/analytics_link_create.hxx"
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
#include "core/utils/uuid.hxx"
#include "tests/support/every_log_capture.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::rbac;
using namespace std::chrono_literals;

// Tests send requests with the cluster's own credentials through execute and with a named user's
// through execute_as, so the access control itself can be put to the test.
class RbacRoadTest : public http_cluster_test<1>
{
protected:
  RbacRoadTest()
    : http_cluster_test("client-rbac")
  {
  }

  void SetUp() override
  {
    // Keep the base's set-up first: the lines below use the manager and the cluster that the base
    // class holds.
    http_cluster_test::SetUp();
    manager_->set_dispatch_timeout(10s);
    configure(make_config(*cluster_, { 0 }));
  }

  // Runs a request with other credentials than the cluster's own.
  template<typename Request>
  std::optional<typename Request::response_type> execute_as(Request request,
                                                            const std::string& username,
                                                            const std::string& password)
  {
    // The probe is shared with the callback and so outlives this call if need be: a response that
    // comes after the wait has ended still has a valid object to write to.
    auto probe = std::make_shared<once_probe<typename Request::response_type>>();
    core::cluster_credentials credentials{};
    credentials.username = username;
    credentials.password = password;
    manager_->execute(
      std::move(request),
      [probe](typename Request::response_type response) { probe->set(std::move(response)); },
      credentials);
    // The result is empty when the wait ended without a response, so callers test it before they
    // look inside.
    return probe->wait();
  }
};

// A role the user has both directly and through a group reads "user;group/road ops;". An origin
// without a name is given as its type alone.
std::string
origins_of(const role_and_origins& r)
{
  std::string text{};
  for (const auto& o : r.origins) {
    text += o.type + (o.name ? "/" + *o.name : "") + ";";
  }
  return text;
}

// Against the test cluster's own model (no scripted answers): a group and a user made, read,
// listed, the user's password changed under its own credentials, both dropped, and the
// service's refusals as the codes callers test for.
TEST_F(RbacRoadTest, AUsersLifeAgainstTheService)
{
  // The group comes first because the user below names it, and the service refuses a user whose
  // group does not exist, as the refusal further down shows.
  group_upsert_request group_upsert{};
  group_upsert.group = { "road ops", "on call & more", { { "hold_admin", "default" }, { "lookout" } } };
  auto group_upserted = execute(group_upsert)->wait();
  ASSERT_TRUE(group_upserted);
  ASSERT_FALSE(group_upserted->ctx.ec) << group_upserted->ctx.ec.message() << " " << group_upserted->ctx.http_body;

  user_upsert_request user_upsert{};
  // The space, the "+" and the two-byte letter in the username try the path escape. The "&" and
  // "=" in the password would break the form apart if they went out unescaped.
  user_upsert.user = { "road user+\xc3\xa9",
                       "Road User",
                       { "road ops" },
                       { { "lookout" }, { "doc_reader", "default", "in v", "hovels" } },
                       "first pass&=" };
  auto user_upserted = execute(user_upsert)->wait();
  ASSERT_TRUE(user_upserted);
  ASSERT_FALSE(user_upserted->ctx.ec) << user_upserted->ctx.ec.message() << " " << user_upserted->ctx.http_body;
  EXPECT_TRUE(user_upserted->errors.empty());

  user_get_request user_get{};
  user_get.username = user_upsert.user.username;
  auto got = execute(user_get)->wait();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ctx.ec) << got->ctx.ec.message();
  const auto& user = got->user;
  EXPECT_EQ(user.username, "road user+\xc3\xa9");
  EXPECT_EQ(user.domain, auth_domain::local);
  EXPECT_EQ(user.display_name, "Road User");
  EXPECT_EQ(user.groups, std::set<std::string>{ "road ops" });
  // A password is written but not read back, so it is absent here although the upsert set one.
  EXPECT_FALSE(user.password);
  ASSERT_TRUE(user.password_changed);
  EXPECT_FALSE(user.password_changed->empty());
  // Two roles are the user's own, in the order they were sent. The group adds "hold_admin", which
  // makes three effective ones. "lookout" is granted both ways and is listed once with two
  // origins, not twice.
  ASSERT_EQ(user.roles.size(), 2U);
  EXPECT_EQ(user.roles[1].name, "doc_reader");
  EXPECT_EQ(user.roles[1].bucket, "default");
  EXPECT_EQ(user.roles[1].scope, "in v");
  EXPECT_EQ(user.roles[1].collection, "hovels");
  ASSERT_EQ(user.effective_roles.size(), 3U);
  EXPECT_EQ(user.effective_roles[0].name, "lookout");
  EXPECT_EQ(origins_of(user.effective_roles[0]), "user;group/road ops;");
  EXPECT_EQ(user.effective_roles[2].name, "hold_admin");
  EXPECT_EQ(origins_of(user.effective_roles[2]), "group/road ops;");

  user_get_all_request listing{};
  auto listed = execute(listing)->wait();
  ASSERT_TRUE(listed);
  ASSERT_FALSE(listed->ctx.ec) << listed->ctx.ec.message();
  ASSERT_EQ(listed->users.size(), 1U);
  EXPECT_EQ(listed->users[0].username, user.username);
  // The same listing for the other domain is empty, which shows that the domain picks the users
  // and is not just passed along.
  listing.domain = auth_domain::external;
  listed = execute(listing)->wait();
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->ctx.ec);
  EXPECT_TRUE(listed->users.empty());

  auto groups = execute(group_get_all_request{})->wait();
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->groups.size(), 1U);
  EXPECT_EQ(groups->groups[0].description, "on call & more");
  EXPECT_FALSE(groups->groups[0].ldap_group_reference);

  auto roles = execute(role_get_all_request{})->wait();
  ASSERT_TRUE(roles);
  ASSERT_FALSE(roles->ctx.ec) << roles->ctx.ec.message();
  const auto reader =
    std::find_if(roles->roles.begin(), roles->roles.end(), [](const auto& r) { return r.name == "doc_reader"; });
  ASSERT_NE(reader, roles->roles.end());
  EXPECT_EQ(reader->bucket, "*");
  EXPECT_FALSE(reader->display_name.empty());

  // refusals: every faulty field named
  user_upsert_request refused{};
  // Three faults in one request: an unknown group, an unknown role and a password of five
  // characters where six are needed. The service names them together, and the errors come ordered
  // by field: groups, password, roles.
  refused.user = { "nobody", std::nullopt, { "no such group" }, { { "no_such_role" } }, "short" };
  auto refusal = execute(refused)->wait();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  ASSERT_EQ(refusal->errors.size(), 3U);
  EXPECT_EQ(refusal->errors[0], "groups: Groups do not exist: no such group");
  EXPECT_EQ(refusal->errors[1], "password: The password must be at least 6 characters long.");
  // With position 0, rfind tests for a prefix; the rest of the role message is left open.
  EXPECT_EQ(refusal->errors[2].rfind("roles: ", 0), 0U);

  // under the user's own credentials; afterwards the old password no longer passes, the new does
  change_password_request change{};
  // The newline and the percent sign have to survive the form escape. The read with this password
  // further down passes only if the service stored exactly these characters.
  change.new_password = "second pass\n%";
  auto changed = execute_as(change, user.username, "first pass&=");
  ASSERT_TRUE(changed);
  ASSERT_FALSE(changed->ctx.ec) << changed->ctx.ec.message() << " " << changed->ctx.http_body;
  auto with_old = execute_as(user_get, user.username, "first pass&=");
  ASSERT_TRUE(with_old);
  // A 401 has no code of its own and comes as internal_server_failure, so the status is checked as
  // well to tell refused credentials from another failure.
  EXPECT_EQ(with_old->ctx.http_status, 401U);
  EXPECT_EQ(with_old->ctx.ec, errc::make_error_code(errc::common::internal_server_failure));
  auto with_new = execute_as(user_get, user.username, "second pass\n%");
  ASSERT_TRUE(with_new);
  EXPECT_FALSE(with_new->ctx.ec) << with_new->ctx.ec.message();
  // Sent under the credentials that are valid now, so the refusal is about the new password's
  // length and not about who is asking.
  change.new_password = "short";
  changed = execute_as(change, user.username, "second pass\n%");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->ctx.ec, errc::make_error_code(errc::common::invalid_argument));

  group_drop_request group_drop{};
  group_drop.name = "road ops";
  auto group_dropped = execute(group_drop)->wait();
  ASSERT_TRUE(group_dropped);
  EXPECT_FALSE(group_dropped->ctx.ec) << group_dropped->ctx.ec.message();
  // The drop also takes the group out of the user. "hold_admin" came from the group alone and
  // goes, while "lookout" stays through the user's own grant, so three effective roles become two.
  got = execute(user_get)->wait();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->user.groups.empty());
  EXPECT_EQ(got->user.effective_roles.size(), 2U);
  group_get_request group_get{};
  group_get.name = "road ops";
  auto group_got = execute(group_get)->wait();
  ASSERT_TRUE(group_got);
  EXPECT_EQ(group_got->ctx.ec, errc::make_error_code(errc::management::group_not_found));
  // Repeating the drop leaves the same state but not the same answer: the second one reports
  // group_not_found.
  group_dropped = execute(group_drop)->wait();
  ASSERT_TRUE(group_dropped);
  EXPECT_EQ(group_dropped->ctx.ec, errc::make_error_code(errc::management::group_not_found));

  user_drop_request user_drop{};
  user_drop.username = user.username;
  auto user_dropped = execute(user_drop)->wait();
  ASSERT_TRUE(user_dropped);
  EXPECT_FALSE(user_dropped->ctx.ec) << user_dropped->ctx.ec.message();
  got = execute(user_get)->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::management::user_not_found));
  // The response to an unknown user leaves its record empty, so a caller who skips the code finds
  // no user in it.
  EXPECT_TRUE(got->user.username.empty());
  user_dropped = execute(user_drop)->wait();
  ASSERT_TRUE(user_dropped);
  EXPECT_EQ(user_dropped->ctx.ec, errc::make_error_code(errc::management::user_not_found));
}

// A connection whose user changes its own password keeps the credentials it was opened with: its
// next request still authenticates with the old password, which the cluster now refuses.
TEST_F(RbacRoadTest, AConnectionKeepsItsCredentialsAfterAPasswordChange)
{
  user_upsert_request upsert{};
  // The admin role lets this user change its password and list the roles, so the refusal further
  // down points at the credentials and not at missing rights.
  upsert.user = { "changer", std::nullopt, {}, { { "admin" } }, "before-1" };
  auto upserted = execute(upsert)->wait();
  ASSERT_TRUE(upserted);
  ASSERT_FALSE(upserted->ctx.ec) << upserted->ctx.http_body;

  core::cluster_credentials credentials{};
  credentials.username = "changer";
  credentials.password = "before-1";
  // A second connection, opened with the user's credentials, apart from the fixture's own.
  test::cluster::cluster_runner runner{};
  ASSERT_EQ(runner.open(test::cluster::origin_of(*cluster_, { 0 }, test::cluster::test_options(), credentials)),
            std::error_code{});
  change_password_request change{};
  change.new_password = "after-22";
  once_probe<change_password_response> changed;
  runner.cluster().execute(change, [&changed](change_password_response r) { changed.set(std::move(r)); });
  // The change has to be answered before the next request goes out. Sent together, the listing
  // could be served while the old password still passed.
  auto change_answer = changed.wait();
  ASSERT_TRUE(change_answer);
  ASSERT_FALSE(change_answer->ctx.ec) << change_answer->ctx.ec.message() << " " << change_answer->ctx.http_body;

  once_probe<role_get_all_response> listed;
  runner.cluster().execute(role_get_all_request{}, [&listed](role_get_all_response r) { listed.set(std::move(r)); });
  auto list_answer = listed.wait();
  ASSERT_TRUE(list_answer);
  EXPECT_EQ(list_answer->ctx.http_status, 401U);
  EXPECT_EQ(list_answer->ctx.ec, errc::make_error_code(errc::common::internal_server_failure));
  // Only GET requests to the management service are asked for, and the last of them is the listing
  // just sent, so its header shows which password the connection used.
  const auto sent = cluster_->http_requests({ std::nullopt, std::string{ "mgmt" }, std::string{ "GET" } });
  ASSERT_FALSE(sent.empty());
  // Basic authentication sends the base64 text of "user:password", so the comparison with the
  // encoded old pair shows exactly which password went out.
  const auto old_authorization = "Basic " + core::base64::encode(std::string{ "changer:before-1" });
  for (const auto& [name, value] : sent.back().headers) {
    if (name == "authorization") {
      EXPECT_EQ(value, old_authorization);
    }
  }
  EXPECT_TRUE(runner.close_and_wait());
}

// What reached the node: request line, the header lines in name order (the content type on the
// reads too, no content length without a body), the form as written.
TEST_F(RbacRoadTest, WhatReachesTheNode)
{
  user_upsert_request upsert{};
  upsert.user = { "jane/doe", "Jane Doe & Co", { "dev", "ops" }, {}, "pa55 word" };
  upsert.client_context_id = "rbac-upsert";
  user_get_request get{};
  get.username = "jane/doe";
  get.client_context_id = "rbac-get";
  group_drop_request drop{};
  drop.name = "ops/admins";
  drop.client_context_id = "rbac-drop";
  // Each request is waited for before the next is sent, since the loop below matches records to
  // expectations by position. Only the arrival of a response is asserted: this test makes no group
  // "ops/admins", so the drop's own result does not matter.
  ASSERT_TRUE(execute(upsert)->wait());
  ASSERT_TRUE(execute(get)->wait());
  ASSERT_TRUE(execute(drop)->wait());

  const auto records = cluster_->http_requests({ std::nullopt, std::string{ "mgmt" } });
  ASSERT_EQ(records.size(), 3U);
  struct sent
  {
    std::string method;
    std::string path;
    std::vector<std::string> header_names;
    std::string client_context_id;
    std::string body;
  };
  // "host" stands first and the names after it are in order. The drop has neither a content type
  // nor a content length.
  const std::vector<sent> expected{
    { "PUT",
      "/settings/rbac/users/local/jane%2Fdoe",
      { "host", "authorization", "client-context-id", "content-length", "content-type", "user-agent" },
      "rbac-upsert",
      "name=Jane+Doe+%26+Co&password=pa55+word&groups=dev%2Cops" },
    { "GET",
      "/settings/rbac/users/local/jane%2Fdoe",
      { "host", "authorization", "client-context-id", "content-type", "user-agent" },
      "rbac-get",
      "" },
    { "DELETE",
      "/settings/rbac/groups/ops%2Fadmins",
      { "host", "authorization", "client-context-id", "user-agent" },
      "rbac-drop",
      "" },
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    const auto& record = records[i];
    EXPECT_EQ(record.method, expected[i].method);
    EXPECT_EQ(record.path, expected[i].path);
    std::vector<std::string> names{};
    std::map<std::string, std::string> headers{};
    for (const auto& [name, value] : record.headers) {
      names.push_back(name);
      headers[name] = value;
    }
    // The names are compared as a list, so order, repeats and missing headers all count. The
    // conditional checks below can therefore skip an absent header: whether it had to be there is
    // settled here.
    EXPECT_EQ(names, expected[i].header_names);
    EXPECT_EQ(headers["client-context-id"], expected[i].client_context_id);
    EXPECT_EQ(record.body, expected[i].body);
    // The count is asked first because operator[] on a map would add an absent header with an
    // empty value.
    if (headers.count("content-length") == 1) {
      EXPECT_EQ(headers["content-length"], std::to_string(expected[i].body.size()));
    }
    if (headers.count("content-type") == 1) {
      EXPECT_EQ(headers["content-type"], "application/x-www-form-urlencoded");
    }
  }
}

// A scope or collection name holding ":" stays one name: the service reads the role back with
// the names as given, not as more parts of the role.
TEST_F(RbacRoadTest, ColonsInARolesNamesStayInTheirNames)
{
  group_upsert_request upsert{};
  // Written without escapes the first role would be "doc_reader[default:in:v:ho:vels]", five names
  // where three are meant. Escaped it is "doc_reader[default:in%3Av:ho%3Avels]".
  upsert.group = { "colons",
                   std::nullopt,
                   { { "doc_reader", "default", "in:v", "ho:vels" }, { "doc_writer", "default", "a:b" } } };
  auto upserted = execute(upsert)->wait();
  ASSERT_TRUE(upserted);
  ASSERT_FALSE(upserted->ctx.ec) << upserted->ctx.ec.message() << " " << upserted->ctx.http_body;
  group_get_request get{};
  get.name = "colons";
  auto got = execute(get)->wait();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ctx.ec) << got->ctx.ec.message();
  ASSERT_EQ(got->group.roles.size(), 2U);
  const auto& reader = got->group.roles[0];
  EXPECT_EQ(reader.name, "doc_reader");
  EXPECT_EQ(reader.bucket, "default");
  EXPECT_EQ(reader.scope, "in:v");
  EXPECT_EQ(reader.collection, "ho:vels");
  const auto& admin = got->group.roles[1];
  EXPECT_EQ(admin.bucket, "default");
  EXPECT_EQ(admin.scope, "a:b");
  // Split at its colon, "a:b" would read as scope "a" with collection "b", a well-formed but
  // different role. The absent collection rules that out.
  EXPECT_FALSE(admin.collection);
}

// A password in an upsert or a change shows as "[hidden]" in the protocol log and in no log line
// of any level, even when the server echoes it in its refusal.
TEST_F(RbacRoadTest, PasswordsStayOutOfEveryLog)
{
  const std::string secret = "s3cr3t-pa55";
  user_upsert_request upsert{};
  upsert.user = { "jane", std::nullopt, {}, {}, secret };
  change_password_request change{};
  change.new_password = secret;
  // A missing response gives the empty code, which none of the cases expects, so a lost answer
  // fails the check instead of slipping through.
  const auto code_of = [](const auto& got) { return got ? got->ctx.ec : std::error_code{}; };
  const std::vector<std::pair<std::string, std::function<std::error_code()>>> cases{
    { "user upsert", [&]() { return code_of(execute(upsert)->wait()); } },
    { "change password", [&]() { return code_of(execute(change)->wait()); } },
  };
  // "password=" has 9 characters and the secret 11, so the protocol line has to say
  // buffer_size=20. This holds because nothing in the secret needs escaping; a character that did
  // would make the body longer.
  const auto body_size = std::string{ "password=" }.size() + secret.size();
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    // Clears what the case before left behind; the count of one sent request below depends on it.
    control(*cluster_, "reset");
    control(*cluster_,
            "addHttpRule",
            { { "service", "mgmt" },
              { "status", 400 },
              { "body", R"({"errors":{"password":")" + secret + R"( is weak"}})" } });
    test::protocol_log_capture protocol{ "rbac" };
    ASSERT_TRUE(protocol.started());
    std::error_code ec{};
    std::vector<test::log_capture::record> lines;
    {
      test::log_capture capture{};
      ec = run();
      lines = capture.take();
    }
    protocol.stop();
    EXPECT_EQ(ec, errc::make_error_code(errc::common::invalid_argument));
    const auto sent = cluster_->http_requests({ std::nullopt, std::string{ "mgmt" } });
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].body, "password=" + secret);

    bool hidden = false;
    for (const auto& line : protocol.lines()) {
      hidden = hidden || line.find("buffer_size=" + std::to_string(body_size) + " [hidden]") != std::string::npos;
      if (line.find("[HTTP, OUT]") != std::string::npos) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        // A hex dump would give the secret away as well: 73 33 63 72 33 74 are the ASCII codes of
        // "s3cr3t". The next line looks for the same bytes written without spaces.
        EXPECT_EQ(line.find("73 33 63 72 33 74"), std::string::npos) << line;
        EXPECT_EQ(line.find("7333637233"), std::string::npos) << line;
      }
    }
    // The checks for absence would also pass on an empty log, so the placeholder with the right
    // size has to be seen too.
    EXPECT_TRUE(hidden);
    bool reply_logged = false;
    for (const auto& line : lines) {
      EXPECT_EQ(line.message.find("s3cr3t"), std::string::npos) << line.message;
      reply_logged = reply_logged || line.message.find("status=400, body=[hidden]") != std::string::npos;
    }
    // For the same reason the reply must have been logged, with its status shown and its body
    // replaced.
    EXPECT_TRUE(reply_logged);
  }
}

// A reply that is no JSON and quotes the secret the request sent (a password, a link's key) leaves
// no trace of it in any log at trace: the file and the console of the main logger, the protocol
// log and the custom callback. The line that tells of the unread reply names the kind of failure
// alone; for a request without a secret it also tells where the JSON broke off.
TEST_F(RbacRoadTest, MalformedRepliesQuotingASecretStayOutOfEveryLog)
{
  const std::string secret = "s3cr3t-pa55";
  user_upsert_request upsert{};
  upsert.user = { "jane", std::nullopt, {}, {}, secret };
  group_upsert_request group{};
  group.group.name = "ops";
  // The secret sits in a plain description here: a group upsert's whole body is marked secret, not
  // only a password field.
  group.group.description = secret;
  change_password_request change{};
  change.new_password = secret;
  analytics_link_create_request<core::management::analytics::s3_external_link> link{};
  link.link.dataverse = "Default";
  link.link.name = "sales";
  link.link.access_key_id = "AK";
  link.link.secret_access_key = secret;
  link.link.region = "eu-west-1";
  user_get_request open_get{};
  open_get.username = "jane";
  const auto code_of = [](const auto& got) { return got ? got->ctx.ec : std::error_code{}; };
  struct secret_case
  {
    std::string name;
    std::string service;
    std::uint32_t status;
    // The request is wrapped and not sent here, so that it runs only once the rule and the
    // captures are in place.
    std::function<std::error_code()> run;
    // whether the request sent the secret: the protocol log shows the replies of the others
    bool secret_sent;
    std::error_code ec;
    // the debug line that tells of the unread reply, or none for a reply whose rows never parse
    std::optional<std::string> reason;
  };
  const auto invalid = errc::make_error_code(errc::common::invalid_argument);
  const auto parsing = errc::make_error_code(errc::common::parsing_failure);
  // The password change needs no JSON in a 400, so it gives invalid_argument and no reason line.
  // For the user get the body has 42 bytes: 22 up to the colon after "password", one quote, 11 for
  // the secret and 8 for " is weak". The parser runs into the end there, hence byte 42 and column
  // 43.
  const std::vector<secret_case> cases{
    { "user upsert", "mgmt", 400, [&]() { return code_of(execute(upsert)->wait()); }, true, parsing, ": not JSON" },
    { "group upsert", "mgmt", 400, [&]() { return code_of(execute(group)->wait()); }, true, parsing, ": not JSON" },
    { "change password", "mgmt", 400, [&]() { return code_of(execute(change)->wait()); }, true, invalid, std::nullopt },
    { "link create", "analytics", 400, [&]() { return code_of(execute(link)->wait()); }, true, parsing, std::nullopt },
    // no secret sent: where the text broke off, and still nothing of the text
    { "user get",
      "mgmt",
      200,
      [&]() { return code_of(execute(open_get)->wait()); },
      false,
      parsing,
      ": not JSON at line 1, column 43 (byte 42)" },
  };
  // an unterminated string: a parser's message quotes what it read of it
  const std::string body = R"({"errors":{"password":")" + secret + " is weak";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(*cluster_, "reset");
    // The rule is meant for one answer, in step with the single sent request asserted below.
    control(
      *cluster_, "addHttpRule", { { "service", c.service }, { "times", 1 }, { "status", c.status }, { "body", body } });
    std::error_code ec{};
    std::vector<std::string> texts{};
    {
      test::every_log_capture logs{ "rbac-malformed" };
      ASSERT_TRUE(logs.started());
      ec = c.run();
      texts = logs.finish();
    }
    EXPECT_EQ(ec, c.ec) << ec.message();
    const auto sent = cluster_->http_requests({ std::nullopt, c.service });
    ASSERT_EQ(sent.size(), 1U);
    bool traced = false;
    bool reason_logged = false;
    for (const auto& text : texts) {
      // The protocol log may show the reply to a request that sent no secret, so for the user get
      // only the reason line is searched.
      if (c.secret_sent) {
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(text.find("is weak"), std::string::npos) << text;
        EXPECT_EQ(text.find("73 33 63 72 33 74"), std::string::npos) << text;
        EXPECT_EQ(text.find("7333637233"), std::string::npos) << text;
      }
      traced = traced || text.find("HTTP response") != std::string::npos;
      if (const auto at = text.find("Management reply not read"); at != std::string::npos) {
        reason_logged = true;
        // A text can hold many lines, so the reason line is cut out from its phrase up to the
        // newline. If no newline follows, the length is larger than what is left and substr stops
        // at the end of the text.
        const auto line = text.substr(at, text.find('\n', at) - at);
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("weak"), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason.value_or("?")), std::string::npos) << line;
      }
    }
    // Loggers that did not take trace lines would pass the checks for absence without having
    // tested them.
    EXPECT_TRUE(traced) << "the loggers took the trace lines";
    // Tested both ways: the line has to appear where a reason is expected and be missing where
    // none is.
    EXPECT_EQ(reason_logged, c.reason.has_value());
  }
}
} // namespace
