// The eventing requests through the session manager against the test cluster's eventing service:
// a function's whole life with the service's refusals as codes, the upsert as sent with its
// secrets kept out of every log, actions that tell a failed status even without a body, and the
// eventing row's deadline, service and telemetry.

#include "../../support/log_capture.hxx"
#include "../app_telemetry/prometheus_text.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/management/eventing_deploy_function.hxx"
#include "core/operations/management/eventing_drop_function.hxx"
#include "core/operations/management/eventing_get_all_functions.hxx"
#include "core/operations/management/eventing_get_function.hxx"
#include "core/operations/management/eventing_get_status.hxx"
#include "core/operations/management/eventing_pause_function.hxx"
#include "core/operations/management/eventing_resume_function.hxx"
#include "core/operations/management/eventing_undeploy_function.hxx"
#include "core/operations/management/eventing_upsert_function.hxx"
#include "core/utils/uuid.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
namespace eventing = tarnwick::core::management::eventing;
using namespace std::chrono_literals;

// A map whose nodes run the eventing service as well.
core::topology::configuration
eventing_config(const test::test_cluster& cluster, const std::vector<std::size_t>& nodes)
{
  auto config = make_config(cluster, nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The index i counts places in the map while nodes[i] names a cluster node, so this relies on
    // make_config listing the nodes in the order given. With nodes { 1 }, entry 0 of the map gets
    // the port of cluster node 1.
    config.nodes[i].services_plain.eventing = cluster.port(nodes[i], "eventingAdminPort");
  }
  return config;
}

// A definition that fills bindings, settings and both kinds of curl secret, so that a stored
// function can be compared member by member. The tests search the logs for "s3cr3t" and "b3arer";
// if the secrets here change, those searches must change too, or they pass without checking
// anything.
eventing::function
hovel_watcher(const std::string& name)
{
  eventing::function f{};
  f.name = name;
  f.code = "function OnUpdate(doc, meta) { log(meta.id); }";
  // Source and metadata must name different keyspaces: the refusal table copies this one over the
  // metadata and expects the identical-keyspace code.
  f.source_keyspace = { "default", "ironworks", "hovels" };
  f.metadata_keyspace = { "default", {}, {} };
  f.bucket_bindings = { { "abalones", { "default", "ironworks", "abalones" }, eventing::bucket_access::read_only } };
  f.curl_bindings = { { "api", "https://api.example", false, true, eventing::curl_basic_auth{ "u", "s3cr3t-pa55" } },
                      { "tok", "https://tok.example", true, false, eventing::curl_bearer_auth{ "b3arer-k3y" } } };
  f.constant_bindings = { { "limit", "10" } };
  f.settings.worker_count = 2;
  f.settings.log_level = eventing::log_level::debug;
  // A value under one second, so that a loss of precision on the way to the service and back would
  // show when it is read again.
  f.settings.tick_duration = 500ms;
  return f;
}

// A fixture over a two-node cluster. Tests install a map with configure, build requests with on
// and send them with run; a test calls execute directly where it wants the raw optional result.
class EventingRoadTest : public http_cluster_test<2>
{
protected:
  EventingRoadTest()
    : http_cluster_test("client-eventing")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    manager_->set_dispatch_timeout(10s);
  }

  // The request type can't be deduced and must be spelled by the caller; it needs name, bucket and
  // scope members. With scoped false, bucket and scope stay unset, which addresses a function
  // stored outside any scope, even if a scoped one has the same name.
  template<typename Request>
  Request on(const std::string& name, bool scoped = true)
  {
    Request r{};
    r.name = name;
    if (scoped) {
      r.bucket = "default";
      r.scope = "ironworks";
    }
    return r;
  }

  // Blocks until the answer arrives. An empty result is reported with EXPECT, because ASSERT can't
  // be used in a function that returns a value; the caller then gets a default response, so later
  // checks may add failures of their own.
  template<typename Request>
  typename Request::response_type run(Request request)
  {
    auto got = execute(std::move(request))->wait();
    EXPECT_TRUE(got);
    return got ? std::move(*got) : typename Request::response_type{};
  }
};

// A dash stands for no problem, which lets the tables compare plain strings and prints readably
// when a check fails.
std::string
problem_name(const std::optional<core::management::eventing_problem>& problem)
{
  return problem ? problem->name : std::string{ "-" };
}

// Against the model, no scripted answers: stored, read, listed by scope, deployed, paused,
// resumed, undeployed and dropped, with each refusal as the code callers test for.
TEST_F(EventingRoadTest, AFunctionsWholeLifeAgainstTheService)
{
  // Both nodes carry the eventing port, and the status report further down counts on that when it
  // expects two eventing nodes.
  configure(eventing_config(*cluster_, { 0, 1 }));
  eventing_upsert_function_request upsert{};
  upsert.function = hovel_watcher("watcher");
  upsert.bucket = "default";
  upsert.scope = "ironworks";
  // The request is passed as a copy, so the same object can be altered and sent again below.
  auto stored = run(upsert);
  ASSERT_FALSE(stored.ctx.ec) << stored.ctx.ec.message() << " " << problem_name(stored.error);
  // Just the bucket is cleared; the scope still says "ironworks". The function must then turn up
  // in the listing that names neither, so a scope without its bucket doesn't place a function in
  // that scope.
  upsert.bucket.reset();
  upsert.function.name = "cluster-wide";
  ASSERT_FALSE(run(upsert).ctx.ec);

  auto got = run(on<eventing_get_function_request>("watcher"));
  ASSERT_FALSE(got.ctx.ec) << got.ctx.ec.message();
  EXPECT_EQ(got.function.name, "watcher");
  EXPECT_EQ(got.function.source_keyspace.collection, "hovels");
  ASSERT_EQ(got.function.curl_bindings.size(), 2U);
  // Secrets don't come back: the password is read as empty and the bearer key as a mask. A
  // function that was read and is stored again therefore needs its secrets filled in anew.
  EXPECT_TRUE(std::get<eventing::curl_basic_auth>(got.function.curl_bindings[0].auth).password.empty());
  EXPECT_EQ(std::get<eventing::curl_bearer_auth>(got.function.curl_bindings[1].auth).bearer_key, "*****");
  ASSERT_EQ(got.function.bucket_bindings.size(), 1U);
  EXPECT_EQ(got.function.bucket_bindings[0].access, eventing::bucket_access::read_only);
  EXPECT_EQ(got.function.settings.tick_duration, 500ms);
  EXPECT_EQ(got.function.settings.log_level, eventing::log_level::debug);
  // Storing a function doesn't deploy it, which is why the first step of the table below is a
  // deploy that succeeds.
  EXPECT_EQ(got.function.settings.deployment_status, eventing::deployment_status::undeployed);
  EXPECT_EQ(got.function.function_scope.bucket, "default");
  EXPECT_TRUE(got.function.version);

  eventing_get_all_functions_request all{};
  auto listed = run(all);
  ASSERT_FALSE(listed.ctx.ec) << listed.ctx.ec.message();
  // Two functions are stored by now, so a size of one shows that the listing without a scope
  // leaves out the scoped function. The second listing shows the reverse.
  ASSERT_EQ(listed.functions.size(), 1U);
  EXPECT_EQ(listed.functions[0].name, "cluster-wide");
  all.bucket = "default";
  all.scope = "ironworks";
  listed = run(all);
  ASSERT_EQ(listed.functions.size(), 1U);
  EXPECT_EQ(listed.functions[0].name, "watcher");

  // One action and its expected outcome. The action is kept as a callable so that it runs when the
  // loop reaches it, not while the table is being built.
  struct step
  {
    std::string name;
    std::function<std::pair<std::error_code, std::string>()> run;
    std::error_code ec;
    std::string problem;
  };
  // Generic, since each request has its own response type; they share only the ctx.ec and error
  // members read here.
  const auto outcome = [](auto response) { return std::pair{ response.ctx.ec, problem_name(response.error) }; };
  const auto code = [](auto value) { return errc::make_error_code(value); };
  // The order matters: each step starts from the state the one before it left. The service's name
  // alone doesn't settle the code: ERR_APP_NOT_DEPLOYED becomes eventing_function_paused when a
  // paused function is paused again, but eventing_function_not_deployed when an undeployed one is
  // paused. In the other direction, a second deploy and a drop while deployed have different names
  // and share one code.
  const std::vector<step> steps{
    { "deploy", [&] { return outcome(run(on<eventing_deploy_function_request>("watcher"))); }, {}, "-" },
    { "deploy again",
      [&] { return outcome(run(on<eventing_deploy_function_request>("watcher"))); },
      code(errc::management::eventing_function_deployed),
      "ERR_APP_ALREADY_DEPLOYED" },
    { "drop while deployed",
      [&] { return outcome(run(on<eventing_drop_function_request>("watcher"))); },
      code(errc::management::eventing_function_deployed),
      "ERR_APP_NOT_UNDEPLOYED" },
    { "pause", [&] { return outcome(run(on<eventing_pause_function_request>("watcher"))); }, {}, "-" },
    { "pause again",
      [&] { return outcome(run(on<eventing_pause_function_request>("watcher"))); },
      code(errc::management::eventing_function_paused),
      "ERR_APP_NOT_DEPLOYED" },
    { "resume", [&] { return outcome(run(on<eventing_resume_function_request>("watcher"))); }, {}, "-" },
    { "undeploy", [&] { return outcome(run(on<eventing_undeploy_function_request>("watcher"))); }, {}, "-" },
    { "undeploy again",
      [&] { return outcome(run(on<eventing_undeploy_function_request>("watcher"))); },
      code(errc::management::eventing_function_not_deployed),
      "ERR_APP_NOT_DEPLOYED" },
    { "pause an undeployed one",
      [&] { return outcome(run(on<eventing_pause_function_request>("watcher"))); },
      code(errc::management::eventing_function_not_deployed),
      "ERR_APP_NOT_DEPLOYED" },
    { "deploy in the scope it is not in",
      [&] { return outcome(run(on<eventing_deploy_function_request>("watcher", false))); },
      code(errc::management::eventing_function_not_found),
      "ERR_APP_NOT_FOUND_TS" },
    { "drop", [&] { return outcome(run(on<eventing_drop_function_request>("watcher"))); }, {}, "-" },
    { "get a dropped one",
      [&] { return outcome(run(on<eventing_get_function_request>("watcher"))); },
      code(errc::management::eventing_function_not_found),
      "ERR_APP_NOT_FOUND_TS" },
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto [ec, problem] = s.run();
    EXPECT_EQ(ec, s.ec) << ec.message();
    EXPECT_EQ(problem, s.problem);
    // Matched by the exact step name, so "pause again" doesn't enter. Renaming the step would skip
    // the status checks without a failure. They have to run here, before "resume" ends the paused
    // state.
    if (s.name == "pause") {
      eventing_get_status_request status{};
      status.bucket = "default";
      status.scope = "ironworks";
      auto report = run(status);
      ASSERT_FALSE(report.ctx.ec) << report.ctx.ec.message();
      EXPECT_EQ(report.status.num_eventing_nodes, 2U);
      // The cluster-wide function is still stored, so a single entry also shows that the report
      // keeps to the scope asked for.
      ASSERT_EQ(report.status.functions.size(), 1U);
      EXPECT_EQ(report.status.functions[0].name, "watcher");
      EXPECT_EQ(report.status.functions[0].composite_status, eventing::function_status::paused);
      // A paused function still counts as deployed on both nodes.
      EXPECT_EQ(report.status.functions[0].num_deployed_nodes, 2U);
      EXPECT_EQ(report.status.functions[0].processing_status, eventing::processing_status::paused);
    }
  }

  // Each change spoils one thing in an otherwise valid definition, so the code that comes back can
  // be put down to that change.
  struct refusal
  {
    std::string name;
    std::function<void(eventing::function&)> change;
    std::error_code ec;
  };
  for (const auto& r : std::vector<refusal>{
         { "code that does not compile",
           [](auto& f) { f.code = "function OnUpdate( {"; },
           code(errc::management::eventing_function_compilation_failure) },
         { "a missing collection",
           [](auto& f) { f.source_keyspace.collection = "nowhere"; },
           code(errc::common::collection_not_found) },
         { "a missing bucket",
           [](auto& f) { f.metadata_keyspace.bucket = "nowhere"; },
           code(errc::common::bucket_not_found) },
         { "the source as metadata",
           [](auto& f) { f.metadata_keyspace = f.source_keyspace; },
           code(errc::management::eventing_function_identical_keyspace) },
       }) {
    SCOPED_TRACE(r.name);
    eventing_upsert_function_request refused{};
    refused.function = hovel_watcher("refused");
    r.change(refused.function);
    auto answer = run(refused);
    EXPECT_EQ(answer.ctx.ec, r.ec) << answer.ctx.ec.message();
    // A hard stop, because the next lines dereference the problem.
    ASSERT_TRUE(answer.error);
    EXPECT_FALSE(answer.error->description.empty());
    EXPECT_GT(answer.error->code, 0U);
  }
  // The refused upserts named no scope, so the lookup names none either; a scoped one would find
  // nothing even if a refused definition had been stored.
  EXPECT_EQ(run(on<eventing_get_function_request>("refused", false)).ctx.ec,
            code(errc::management::eventing_function_not_found));
}

// The upsert as the node takes it (method, path with the scope, JSON content type, the
// definition); its secrets reach no log line and the protocol log shows its body as
// "[hidden]", even when the service echoes them.
TEST_F(EventingRoadTest, UpsertAsSentWithItsSecretsKeptOutOfTheLogs)
{
  configure(eventing_config(*cluster_, { 0 }));
  // The rule serves one request. The first upsert gets this 400, whose description repeats both
  // secrets, and the second reaches the model and is stored.
  control(*cluster_,
          "addHttpRule",
          { { "service", "eventing" },
            { "method", "POST" },
            { "status", 400 },
            { "times", 1 },
            { "body", R"({"name":"ERR_INVALID_CONFIG","code":20,"description":"s3cr3t-pa55 b3arer-k3y"})" } });
  test::protocol_log_capture protocol{ "eventing" };
  ASSERT_TRUE(protocol.started());
  eventing_upsert_function_request upsert{};
  // The blank in the name has to reach the node as "%20", in the upsert's path and in the
  // deploy's.
  upsert.function = hovel_watcher("f 1");
  upsert.bucket = "default";
  upsert.scope = "ironworks";
  upsert.client_context_id = "golden-upsert";
  std::optional<eventing_upsert_function_response> echoed;
  std::optional<eventing_upsert_function_response> stored;
  std::vector<test::log_capture::record> lines;
  {
    // The capture covers both upserts and ends with the block; the records are taken out first
    // because they are checked after it is gone.
    test::log_capture capture{};
    echoed = execute(upsert)->wait();
    stored = execute(upsert)->wait();
    lines = capture.take();
  }
  // Stopped before the deploy further down, so the lines searched at the end were gathered around
  // the two upserts.
  protocol.stop();
  ASSERT_TRUE(echoed && stored);
  EXPECT_EQ(echoed->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  EXPECT_EQ(problem_name(echoed->error), "ERR_INVALID_CONFIG");
  EXPECT_FALSE(stored->ctx.ec) << stored->ctx.ec.message();

  const auto requests = cluster_->http_requests({ {}, "eventing" });
  // Exactly two: the refused upsert was not sent again by itself, and index 1 is the one that was
  // stored.
  ASSERT_EQ(requests.size(), 2U);
  const auto& sent = requests[1];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/api/v1/functions/f%201");
  EXPECT_EQ(sent.query, "bucket=default&scope=ironworks");
  std::map<std::string, std::string> headers(sent.headers.begin(), sent.headers.end());
  EXPECT_EQ(headers.at("content-type"), "application/json");
  EXPECT_EQ(headers.at("client-context-id"), "golden-upsert");
  EXPECT_EQ(headers.at("content-length"), std::to_string(sent.body.size()));
  // The expected text comes from function_body itself, so this shows that the definition is sent
  // unaltered, not that its layout is right.
  EXPECT_EQ(sent.body,
            core::utils::json::json_to_text(eventing::function_body(upsert.function, upsert.bucket, upsert.scope)));
  // The secret does go out on the wire. Without this check, its absence from the logs could simply
  // mean that it was never sent.
  EXPECT_NE(sent.body.find("s3cr3t-pa55"), std::string::npos);

  // a bodiless action carries no content length and no content type
  auto deploy = on<eventing_deploy_function_request>("f 1");
  deploy.client_context_id = "golden-deploy";
  EXPECT_FALSE(run(deploy).ctx.ec);
  // The filter now names the method as well. Two upserts and one deploy make three, so the deploy
  // is at index 2.
  const auto deployed = cluster_->http_requests({ {}, "eventing", "POST" });
  ASSERT_EQ(deployed.size(), 3U);
  EXPECT_EQ(deployed[2].path, "/api/v1/functions/f%201/deploy");
  EXPECT_EQ(deployed[2].query, "bucket=default&scope=ironworks");
  std::vector<std::string> names{};
  for (const auto& [name, value] : deployed[2].headers) {
    names.push_back(name);
  }
  // Compared as a whole list in order, so an added, dropped or moved header fails here.
  EXPECT_EQ(names, (std::vector<std::string>{ "host", "authorization", "client-context-id", "user-agent" }));
  EXPECT_TRUE(deployed[2].body.empty());

  // At least one line must show the hidden mark. An empty capture would otherwise pass both
  // searches for secrets.
  bool hidden = false;
  for (const auto& line : protocol.lines()) {
    hidden = hidden || line.find(" [hidden]") != std::string::npos;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("b3arer"), std::string::npos) << line;
  }
  EXPECT_TRUE(hidden);
  bool response_logged = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.message.find("s3cr3t"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("b3arer"), std::string::npos) << line.message;
    // This mark belongs to the scripted 400, so it covers the body that came back, while the check
    // above covers the protocol log.
    response_logged = response_logged || line.message.find("status=400, body=[hidden]") != std::string::npos;
  }
  EXPECT_TRUE(response_logged);
}

// An action hears a failed status even when the body says nothing; a refusal by name wins over
// any status.
TEST_F(EventingRoadTest, ActionsTellAFailedStatusWithoutABody)
{
  configure(eventing_config(*cluster_, { 0 }));
  struct answer_case
  {
    int status;
    std::string body;
    std::error_code ec;
  };
  // An empty 404 is an internal_server_failure, not a function that wasn't found, because that
  // code needs the service's name for the problem. The last row is the opposite case: the status
  // is 200, yet the name in the body makes the action fail.
  for (const auto& c : std::vector<answer_case>{
         { 500, "", errc::make_error_code(errc::common::internal_server_failure) },
         { 404, "", errc::make_error_code(errc::common::internal_server_failure) },
         { 429, "Limit(s) exceeded", errc::make_error_code(errc::common::rate_limited) },
         { 200, "", {} },
         { 200,
           R"({"name":"ERR_APP_NOT_BOOTSTRAPPED","code":6,"description":"wait"})",
           errc::make_error_code(errc::management::eventing_function_not_bootstrapped) },
       }) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    control(*cluster_, "reset");
    // Two uses: one for the undeploy and one for the drop below.
    control(*cluster_,
            "addHttpRule",
            { { "service", "eventing" }, { "status", c.status }, { "body", c.body }, { "times", 2 } });
    EXPECT_EQ(run(on<eventing_undeploy_function_request>("f")).ctx.ec, c.ec);
    auto dropped = run(on<eventing_drop_function_request>("f"));
    EXPECT_EQ(dropped.ctx.ec, c.ec);
    // The status is kept as received, even in the row where a 200 ends in an error.
    EXPECT_EQ(dropped.ctx.http_status, static_cast<std::uint32_t>(c.status));
  }
}

// The eventing row: an overall deadline is ambiguous for a GET too; no eventing node is
// service_not_available before anything is sent; every request counts as an eventing one.
TEST_F(EventingRoadTest, DeadlineServiceAndTelemetryOfTheEventingRow)
{
  auto meter = std::make_shared<core::app_telemetry_meter>();
  manager_->set_app_telemetry_meter(meter);
  // This map comes straight from make_config, with no eventing port added, so no node can take the
  // request.
  configure(make_config(*cluster_, { 0 }));
  EXPECT_EQ(run(eventing_get_status_request{}).ctx.ec, errc::make_error_code(errc::common::service_not_available));
  EXPECT_TRUE(cluster_->http_requests({ {}, "eventing" }).empty());

  configure(eventing_config(*cluster_, { 0 }));
  control(*cluster_, "addHttpRule", { { "service", "eventing" }, { "noReply", true } });
  auto get = on<eventing_get_function_request>("f");
  get.timeout = 300ms;
  // Checked first to make the next result meaningful: the request is idempotent, and its timeout
  // is still reported as ambiguous.
  EXPECT_TRUE(get.is_idempotent());
  auto timed_out = run(get);
  EXPECT_EQ(timed_out.ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  EXPECT_FALSE(timed_out.error);

  std::vector<std::byte> out{};
  meter->generate_report(out);
  std::map<std::string, std::uint64_t> counted;
  for (const auto& sample :
       test::app_telemetry::parse_exposition(std::string{ reinterpret_cast<const char*>(out.data()), out.size() })) {
    // Leaves out histogram buckets, which carry an "le" label, and names ending in "_sum". For
    // "x_sum", rfind gives 1 and the size less 4 is also 1, so the sample is skipped.
    if (sample.labels.count("le") == 0 && sample.name.rfind("_sum") != sample.name.size() - 4) {
      // Added up, because one metric name may appear under several sets of labels.
      counted[sample.name] += sample.value;
    }
  }
  // One, though two requests were made: the one refused with service_not_available isn't counted.
  EXPECT_EQ(counted.at("sdk_eventing_r_total"), 1U);
  EXPECT_EQ(counted.at("sdk_eventing_r_timedout"), 1U);
  // The management counter must not appear in the report at all, hence count and not at, which
  // would throw for an absent name.
  EXPECT_EQ(counted.count("sdk_management_r_total"), 0U);
}
} // namespace
