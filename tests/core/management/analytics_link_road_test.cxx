// The analytics link requests through the session manager against the test cluster's link
// model: a link's whole life (create, list, connect, disconnect, replace, drop) with what the
// node took, a create whose secret stays out of every log, the analytics row's deadline, and a
// deadline that fires after its command's answer leaving the session alone.

#include "../../support/log_capture.hxx"
#include "../app_telemetry/prometheus_text.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/management/analytics_link_connect.hxx"
#include "core/operations/management/analytics_link_create.hxx"
#include "core/operations/management/analytics_link_drop.hxx"
#include "core/operations/management/analytics_link_get_all.hxx"
#include "core/utils/uuid.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::analytics;
using namespace std::chrono_literals;

// The tests build an operation request, run it with execute against the test cluster and wait for
// the typed response. They then read back through link_requests what the cluster recorded, so both
// the decoded answer and the sent form can be checked. That record grows during a test, so an
// expected count depends on the requests made earlier in the same body. A rule installed with
// control has to be in place before the request it is meant for. The last test goes without
// execute and drives a checked-out session by hand.
class AnalyticsLinkRoadTest : public http_cluster_test<1>
{
protected:
  AnalyticsLinkRoadTest()
    : http_cluster_test("client-links")
  {
  }

  void SetUp() override
  {
    // The base has to be set up first, because the lines below already work on its options,
    // manager and cluster.
    http_cluster_test::SetUp();
    options_.connect_timeout = 500ms;
    // This is far above the 200ms that single tests give a request, so a timeout seen there comes
    // from the request's own deadline.
    manager_->set_dispatch_timeout(10s);
    configure(make_config(*cluster_, { 0 }));
  }

  // Each call returns a fresh copy by value, so a vector taken earlier does not grow with later
  // requests.
  std::vector<test::http_request_record> link_requests() { return cluster_->http_requests({ {}, "analytics" }); }
};

// The dataverse has one part, so both names travel in the form and the path stays plain
// /analytics/link.
s3_external_link
s3_link()
{
  s3_external_link link{};
  link.dataverse = "Default";
  link.name = "sales";
  link.access_key_id = "TWAK1";
  link.secret_access_key = "s3cr3t-key";
  link.region = "tarn-north-1";
  return link;
}

// The dataverse has two parts, so the names move into the path. The password starts with the text
// that the log test searches for, so changing it here would make that search pass without proving
// anything.
tarnwick_remote_link
remote_link()
{
  tarnwick_remote_link link{};
  link.dataverse = "tundra/ironworks";
  link.name = "east";
  // The colon is there to be escaped: in the form it has to arrive as %3A.
  link.hostname = "10.1.1.1:8091";
  link.encryption = encryption_level::full;
  link.certificate = "CA";
  link.username = "admin";
  link.password = "s3cr3t-pass";
  return link;
}

// The steps build on each other and cannot be reordered. The repeated create needs the first one,
// connect and disconnect need the remote link, replace needs the S3 link, and the last listing is
// empty only because both links were dropped before it.
TEST_F(AnalyticsLinkRoadTest, ALinksWholeLifeAgainstTheService)
{
  analytics_link_create_request<s3_external_link> create_s3{};
  create_s3.link = s3_link();
  auto created = execute(create_s3)->wait();
  // The result is an optional, so it is asserted before it is dereferenced; with ASSERT the test
  // ends here instead of reading an empty value.
  ASSERT_TRUE(created);
  ASSERT_FALSE(created->ctx.ec) << created->ctx.ec.message() << " " << created->ctx.http_body;
  EXPECT_EQ(created->ctx.path, "/analytics/link");

  analytics_link_create_request<tarnwick_remote_link> create_remote{};
  create_remote.link = remote_link();
  auto remote = execute(create_remote)->wait();
  ASSERT_TRUE(remote);
  ASSERT_FALSE(remote->ctx.ec) << remote->ctx.ec.message() << " " << remote->ctx.http_body;

  // what the node took: the form in key order, the names of two parts in the path
  const auto sent = link_requests();
  // Only the two successful creates have been sent so far, and the indexing below relies on that
  // count.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/analytics/link");
  EXPECT_EQ(sent[0].body,
            "accessKeyId=TWAK1&dataverse=Default&name=sales&region=tarn-north-1&secretAccessKey=s3cr3t-key&type=s3");
  // The slash inside the dataverse becomes %2F, which keeps "tundra/ironworks" one path segment.
  // Since the path now carries both names, dataverse and name are missing from the form checked
  // next.
  EXPECT_EQ(sent[1].path, "/analytics/link/tundra%2Fironworks/east");
  EXPECT_EQ(sent[1].body,
            "certificate=CA&encryption=full&hostname=10.1.1.1%3A8091&password=s3cr3t-pass&type=tarnwick&"
            "username=admin");

  // the service answers an existing link in plain text
  auto again = execute(create_s3)->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ctx.ec, errc::make_error_code(errc::analytics::link_exists)) << again->ctx.ec.message();
  EXPECT_EQ(again->ctx.http_status, 409U);
  // Even a plain-text refusal yields one problem entry, holding the server code that stands for an
  // existing link.
  ASSERT_EQ(again->errors.size(), 1U);
  EXPECT_EQ(again->errors[0].code, 24055U);

  // Only the dataverse differs from the request that just got link_exists, so the new error can
  // come from nothing else.
  auto missing_dataverse = create_s3;
  missing_dataverse.link.dataverse = "Nowhere";
  EXPECT_EQ(execute(missing_dataverse)->wait()->ctx.ec, errc::make_error_code(errc::analytics::dataverse_not_found));

  auto listed = execute(analytics_link_get_all_request{})->wait();
  ASSERT_TRUE(listed);
  ASSERT_FALSE(listed->ctx.ec) << listed->ctx.ec.message();
  // One link of each kind shows that the two refused creates above left nothing behind.
  ASSERT_EQ(listed->s3_links.size(), 1U);
  ASSERT_EQ(listed->remote_links.size(), 1U);
  EXPECT_TRUE(listed->azure_blob_links.empty());
  EXPECT_EQ(listed->s3_links[0].name, "sales");
  EXPECT_EQ(listed->s3_links[0].access_key_id, "TWAK1");
  // A listing does not hand secrets back. This field is a plain string and is therefore empty,
  // while the remote link's password is an optional and is unset.
  EXPECT_TRUE(listed->s3_links[0].secret_access_key.empty());
  EXPECT_EQ(listed->remote_links[0].dataverse, "tundra/ironworks");
  EXPECT_EQ(listed->remote_links[0].hostname, "10.1.1.1:8091");
  EXPECT_EQ(listed->remote_links[0].encryption, encryption_level::full);
  EXPECT_FALSE(listed->remote_links[0].password);

  analytics_link_get_all_request by_kind{};
  // The kind goes into the query and the two names into the path, as the expected path below
  // shows.
  by_kind.link_type = "tarnwick";
  by_kind.dataverse_name = "tundra/ironworks";
  by_kind.link_name = "east";
  auto narrowed = execute(by_kind)->wait();
  ASSERT_TRUE(narrowed);
  ASSERT_FALSE(narrowed->ctx.ec) << narrowed->ctx.ec.message();
  EXPECT_EQ(narrowed->ctx.path, "/analytics/link/tundra%2Fironworks/east?type=tarnwick");
  EXPECT_TRUE(narrowed->s3_links.empty());
  EXPECT_EQ(narrowed->remote_links.size(), 1U);

  analytics_link_connect_request connect{};
  connect.dataverse_name = "tundra/ironworks";
  connect.link_name = "east";
  // The flag adds the WITH clause to the statement, which is checked below on the first recorded
  // statement.
  connect.force = true;
  auto connected = execute(connect)->wait();
  ASSERT_TRUE(connected);
  EXPECT_FALSE(connected->ctx.ec) << connected->ctx.ec.message() << " " << connected->ctx.http_body;
  EXPECT_EQ(connected->status, "success");
  // The request is reused with force still set, so this becomes the second of the three statements
  // counted further down.
  connect.link_name = "west";
  auto unknown = execute(connect)->wait();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->ctx.ec, errc::make_error_code(errc::analytics::link_not_found));
  // The status text of the reply is kept next to the mapped code, also when the request failed.
  EXPECT_EQ(unknown->status, "fatal");

  analytics_link_disconnect_request disconnect{};
  disconnect.dataverse_name = "tundra/ironworks";
  disconnect.link_name = "east";
  auto disconnected = execute(disconnect)->wait();
  ASSERT_TRUE(disconnected);
  EXPECT_FALSE(disconnected->ctx.ec) << disconnected->ctx.ec.message();
  const auto statements = cluster_->http_requests({ {}, "analytics", "POST", "/analytics/service" });
  // The method and path filter leaves out the requests to the link endpoint. What remains is
  // connect east, connect west and disconnect east, in that order.
  ASSERT_EQ(statements.size(), 3U);
  // Each part of the dataverse gets its own backticks, and the quotes around force are escaped
  // because the statement is itself a JSON string.
  EXPECT_EQ(statements[0].body, R"({"statement":"CONNECT LINK `tundra`.`ironworks`.`east` WITH {\"force\": true}"})");
  EXPECT_EQ(statements[2].body, R"({"statement":"DISCONNECT LINK `tundra`.`ironworks`.`east`"})");

  analytics_link_replace_request<s3_external_link> replace{};
  replace.link = s3_link();
  replace.link.region = "tarn-south-2";
  auto replaced = execute(replace)->wait();
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->ctx.ec) << replaced->ctx.ec.message();
  // Replace does not create: a name that no link has is answered with link_not_found.
  replace.link.name = "nothing";
  EXPECT_EQ(execute(replace)->wait()->ctx.ec, errc::make_error_code(errc::analytics::link_not_found));

  analytics_link_drop_request drop{};
  drop.dataverse_name = "Default";
  drop.link_name = "sales";
  auto dropped = execute(drop)->wait();
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->ctx.ec) << dropped->ctx.ec.message();
  // The same drop a second time has to fail, which proves that the first one removed the link.
  EXPECT_EQ(execute(drop)->wait()->ctx.ec, errc::make_error_code(errc::analytics::link_not_found));
  drop.dataverse_name = "tundra/ironworks";
  drop.link_name = "east";
  EXPECT_FALSE(execute(drop)->wait()->ctx.ec);

  // With no links left a listing still succeeds; the lists are empty and no error is raised.
  auto empty = execute(analytics_link_get_all_request{})->wait();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ctx.ec);
  EXPECT_TRUE(empty->s3_links.empty());
  EXPECT_TRUE(empty->remote_links.empty());
}

// The header block each link request puts on the wire, in wire order: the link endpoint's
// requests ask for JSON and name the form's content type with a body or without one; a statement
// (connect) sends its JSON content type alone.
TEST_F(AnalyticsLinkRoadTest, HeaderBlocksOnTheWire)
{
  analytics_link_create_request<s3_external_link> create{};
  create.link = s3_link();
  analytics_link_replace_request<s3_external_link> replace{};
  replace.link = s3_link();
  analytics_link_drop_request drop_in_form{};
  drop_in_form.dataverse_name = "Default";
  drop_in_form.link_name = "sales";
  analytics_link_drop_request drop_in_path{};
  drop_in_path.dataverse_name = "tundra/ironworks";
  drop_in_path.link_name = "east";
  analytics_link_get_all_request by_kind{};
  by_kind.link_type = "s3";
  analytics_link_connect_request connect{};
  connect.dataverse_name = "Default";
  connect.link_name = "sales";
  // The order of these seven calls has to match the rows of the table below, since they are
  // compared by index. Only the arrival of an answer is asserted, because its outcome does not
  // matter here: the link named in the path, for one, was never created in this test.
  ASSERT_TRUE(execute(create)->wait());
  ASSERT_TRUE(execute(replace)->wait());
  ASSERT_TRUE(execute(drop_in_form)->wait());
  ASSERT_TRUE(execute(drop_in_path)->wait());
  ASSERT_TRUE(execute(analytics_link_get_all_request{})->wait());
  ASSERT_TRUE(execute(by_kind)->wait());
  ASSERT_TRUE(execute(connect)->wait());

  const std::vector<std::string> with_form{ "host",           "accept",       "authorization", "client-context-id",
                                            "content-length", "content-type", "user-agent" };
  // The content type stays although there is no body; only content-length goes away.
  const std::vector<std::string> without_body{ "host",         "accept",    "authorization", "client-context-id",
                                               "content-type", "user-agent" };
  const std::vector<std::string> statement{ "host",           "authorization", "client-context-id",
                                            "content-length", "content-type",  "user-agent" };
  struct block_case
  {
    std::string name;
    std::string method;
    std::vector<std::string> names;
    // An empty optional means that the header has to be absent, which is different from a header
    // with an empty value.
    std::optional<std::string> accept;
    std::string content_type;
  };
  const std::string form{ "application/x-www-form-urlencoded" };
  const std::vector<block_case> cases{
    { "create", "POST", with_form, "application/json", form },
    { "replace", "PUT", with_form, "application/json", form },
    { "drop, names in the form", "DELETE", with_form, "application/json", form },
    { "drop, names in the path", "DELETE", without_body, "application/json", form },
    { "listing", "GET", without_body, "application/json", form },
    { "listing by kind", "GET", without_body, "application/json", form },
    { "connect", "POST", statement, std::nullopt, "application/json" },
  };
  const auto sent = link_requests();
  // This is an ASSERT because the loop indexes the record by the table's size.
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sent[i].method, c.method);
    // The names are kept as a vector beside the map: the vector shows a wrong order or a repeated
    // header, which the map alone would hide.
    std::vector<std::string> names{};
    std::map<std::string, std::string> values{};
    for (const auto& [name, value] : sent[i].headers) {
      names.push_back(name);
      values[name] = value;
    }
    EXPECT_EQ(names, c.names);
    // The count is taken first because operator[] would insert an empty value and make a missing
    // header look like an empty one.
    EXPECT_EQ(values.count("accept") != 0 ? std::optional{ values["accept"] } : std::nullopt, c.accept);
    EXPECT_EQ(values["content-type"], c.content_type);
    // The header has to be there exactly when the request has a body, so an empty body does not
    // come with a length of zero.
    EXPECT_EQ(values.count("content-length") != 0, !sent[i].body.empty());
  }
}

// A link that fails its check and a listing by name without a dataverse are answered without
// anything reaching the node.
TEST_F(AnalyticsLinkRoadTest, RefusedBeforeSending)
{
  // Dataverse, name and account name are set, and these three alone do not pass the check.
  analytics_link_create_request<azure_blob_external_link> create{};
  create.link.dataverse = "Default";
  create.link.name = "blob";
  create.link.account_name = "acct";
  auto refused = execute(create)->wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  analytics_link_get_all_request by_name{};
  by_name.link_name = "l";
  EXPECT_EQ(execute(by_name)->wait()->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  // The empty record proves that both errors arose on the client and were not the node's answers.
  EXPECT_TRUE(link_requests().empty());
}

// The rule applies once, so the first create gets the echoing refusal and the second reaches the
// ordinary service. Both the protocol log and the captured log records are then searched for the
// secret.
TEST_F(AnalyticsLinkRoadTest, ACreatesSecretsStayOutOfTheLogs)
{
  // a server that echoes the secret in its refusal
  control(*cluster_,
          "addHttpRule",
          { { "service", "analytics" },
            { "times", 1 },
            { "status", 400 },
            { "body", R"({"status":"fatal","errors":[{"code":24000,"msg":"bad password s3cr3t-pass"}]})" } });
  test::protocol_log_capture protocol{ "links" };
  // Without a running capture there would be no lines, and the searches for the secret would pass
  // on nothing.
  ASSERT_TRUE(protocol.started());
  analytics_link_create_request<tarnwick_remote_link> create{};
  create.link = remote_link();
  create.link.client_certificate.reset();
  // The results and lines are declared outside the block so that they outlive the capture, which
  // ends with it.
  std::optional<analytics_link_create_response> refused;
  std::optional<analytics_link_create_response> created;
  std::vector<test::log_capture::record> lines;
  {
    test::log_capture capture{};
    refused = execute(create)->wait();
    created = execute(create)->wait();
    lines = capture.take();
  }
  // The protocol capture stops only after both answers have arrived, so its lines cover both
  // exchanges.
  protocol.stop();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(created);
  // For a link create, code 24000 in a 400 reply ends as internal_server_failure.
  EXPECT_EQ(refused->ctx.ec, errc::make_error_code(errc::common::internal_server_failure));
  EXPECT_FALSE(created->ctx.ec) << created->ctx.ec.message();
  const auto sent = link_requests();
  ASSERT_EQ(sent.size(), 2U);
  // The node did receive the password, so its absence from the logs is not due to it never having
  // been sent.
  EXPECT_NE(sent[1].body.find("password=s3cr3t-pass"), std::string::npos);
  std::size_t hidden = 0;
  for (const auto& line : protocol.lines()) {
    hidden += line.find("[hidden]") != std::string::npos ? 1 : 0;
    // The secret is looked for as plain text and as two digit patterns, one with blanks and one
    // without, so a dump of the bytes would be caught too.
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("73 33 63 72 33 74"), std::string::npos) << line;
    EXPECT_EQ(line.find("7333637233"), std::string::npos) << line;
  }
  // Lines are counted, not occurrences, so two separate lines at least must show the mark.
  EXPECT_GE(hidden, 2U);
  bool response_logged = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.message.find("s3cr3t"), std::string::npos) << line.message;
    // The reply has to be logged with its status and a replaced body; otherwise the search above
    // could pass because nothing was logged at all.
    response_logged = response_logged || line.message.find("status=400, body=[hidden]") != std::string::npos;
  }
  EXPECT_TRUE(response_logged);
}

// The overall deadline of a link request is ambiguous, the listing's GET included.
TEST_F(AnalyticsLinkRoadTest, OverallDeadlineIsAmbiguous)
{
  // The rule swallows two requests, one for the listing and one for the drop, so each can end only
  // by its own 200ms deadline.
  control(*cluster_, "addHttpRule", { { "service", "analytics" }, { "noReply", true }, { "times", 2 } });
  analytics_link_get_all_request list{};
  list.timeout = 200ms;
  EXPECT_EQ(execute(list)->wait()->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  analytics_link_drop_request drop{};
  drop.dataverse_name = "Default";
  drop.link_name = "l";
  drop.timeout = 200ms;
  EXPECT_EQ(execute(drop)->wait()->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
}

// Link requests count as analytics requests: an answer, a request refused before sending and a
// timeout add to the total, the timeout to its own counter; latency wherever a session reported.
TEST_F(AnalyticsLinkRoadTest, CountedAsAnalyticsRequests)
{
  auto meter = std::make_shared<core::app_telemetry_meter>();
  manager_->set_app_telemetry_meter(meter);
  ASSERT_FALSE(execute(analytics_link_get_all_request{})->wait()->ctx.ec);
  // The link is left at its defaults and fails the check, so this request is counted without
  // having had a session.
  analytics_link_create_request<s3_external_link> refused{};
  EXPECT_EQ(execute(refused)->wait()->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  // The rule is installed only after the listing, which needs a real answer; its single use is
  // meant for the disconnect.
  control(*cluster_, "addHttpRule", { { "service", "analytics" }, { "noReply", true }, { "times", 1 } });
  analytics_link_disconnect_request slow{};
  slow.dataverse_name = "Default";
  slow.link_name = "l";
  slow.timeout = 200ms;
  EXPECT_EQ(execute(slow)->wait()->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));

  std::vector<std::byte> out{};
  meter->generate_report(out);
  std::map<std::string, std::uint64_t> counted;
  for (const auto& sample :
       test::app_telemetry::parse_exposition(std::string{ reinterpret_cast<const char*>(out.data()), out.size() })) {
    // Samples with an "le" label are histogram buckets and those ending in "_sum" add up measured
    // times; both vary from run to run. For "x_sum", rfind gives 1, which equals 5 - 4, so the
    // sample is skipped.
    if (sample.labels.count("le") == 0 && sample.name.rfind("_sum") != sample.name.size() - 4) {
      counted[sample.name] += sample.value;
    }
  }
  // The total of 3 is the listing, the refused create and the timed-out disconnect. The whole map
  // is compared, so an unexpected further counter fails as well.
  EXPECT_EQ(counted,
            (std::map<std::string, std::uint64_t>{
              { "sdk_analytics_r_total", 3 },
              { "sdk_analytics_r_timedout", 1 },
              // the answered listing and the stopped session of the timed-out disconnect
              { "sdk_analytics_duration_milliseconds_count", 2 },
            }));
}

// A deadline that fires after its command's answer finds nothing to complete and leaves the
// session alone: by then the session may serve another command.
TEST_F(AnalyticsLinkRoadTest, ALateDeadlineLeavesTheSessionAlone)
{
  using command_type = core::operations::http_command<analytics_link_get_all_request>;
  auto [ec, session] = manager_->check_out(core::service_type::analytics, credentials_of(*cluster_), "");
  ASSERT_FALSE(ec) << ec.message();
  // A structured binding cannot be captured by its plain name in C++17, hence the session =
  // session. The lambda returns the HTTP status of the answer.
  auto run = [this, session = session](std::shared_ptr<command_type> command) {
    // The probe is shared with the handler, so it stays alive whichever of the two is finished
    // last.
    auto answered = std::make_shared<once_probe<std::uint32_t>>();
    command->start(
      [answered](core::bootstrap_result, core::io::http_response&& response) { answered->set(response.status_code); });
    manager_->attach_and_send(session, command, "");
    return answered->wait();
  };
  // Ten seconds keep the real deadlines from firing during the test, which plays the late deadline
  // by hand instead.
  auto first =
    std::make_shared<command_type>(io_.ctx(), analytics_link_get_all_request{}, nullptr, nullptr, nullptr, 10s, 10s);
  ASSERT_EQ(run(first), 200U);
  // The session has to survive the first answer, since the second command is sent over the same
  // one.
  ASSERT_TRUE(session->is_connected());
  // what the first command's deadline does when it fires now
  EXPECT_FALSE(first->cancel_with_error(errc::make_error_code(errc::common::ambiguous_timeout)));
  EXPECT_FALSE(session->is_stopped());
  auto second =
    std::make_shared<command_type>(io_.ctx(), analytics_link_get_all_request{}, nullptr, nullptr, nullptr, 10s, 10s);
  EXPECT_EQ(run(second), 200U);
  // Now the session has served another command, and the first command, which was attached to it
  // earlier, still must not stop it.
  EXPECT_FALSE(first->cancel_with_error(errc::make_error_code(errc::common::ambiguous_timeout)));
  EXPECT_FALSE(session->is_stopped());
  EXPECT_EQ(link_requests().size(), 2U);
  // The test checked the session out by hand, so it also ends it by hand.
  session->stop();
}
} // namespace
