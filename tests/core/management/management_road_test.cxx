// The road of the bucket and cluster requests through the session manager, against the test
// cluster: the exact bytes written, deferral, a closed cluster, failover, both deadlines, a
// resend that ends at the deadline, one answer under races, and a secret body kept out of the
// protocol log.

#include "../../support/log_capture.hxx"
#include "../app_telemetry/prometheus_text.hxx"
#include "../http_session/http_fixture.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/crypto/base64.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_command_dispatch.hxx"
#include "core/io/retry_http_request.hxx"
#include "core/logger/logger.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/bucket_describe.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_flush.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/bucket_update.hxx"
#include "core/operations/management/cluster_describe.hxx"
#include "core/operations/management/cluster_developer_preview_enable.hxx"
#include "core/utils/uuid.hxx"
#include "tests/support/protocol_log_capture.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace tarnwick::core::operations::management;
using namespace tarnwick::core::management::bucket;
using namespace std::chrono_literals;

// A flush that asks for a resend whenever the server answers 503.
struct resending_flush_request : bucket_flush_request
{
  using bucket_flush_request::bucket_flush_request;
  // Lets this request type be sent again; make_response asks for the resend by throwing
  // retry_http_request.
  static constexpr bool may_resend = true;
  // Shared through a pointer so that a copy of the request counts into the same number, which the
  // test reads through its own handle once the call is over.
  std::shared_ptr<std::atomic_int> built{ std::make_shared<std::atomic_int>(0) };

  bucket_flush_response make_response(core::http_error_context&& ctx, core::io::http_response&& encoded) const
  {
    // Counts before the status is looked at, so an answer that leads to a resend is counted as
    // well as the final one.
    built->fetch_add(1);
    // The status matters only when the context holds no error. Once a deadline has set ctx.ec, the
    // base class builds the response and no further resend is asked for.
    if (!ctx.ec && encoded.status_code == 503) {
      throw core::priv::retry_http_request{};
    }
    return bucket_flush_request::make_response(std::move(ctx), std::move(encoded));
  }
};

// The same flush with a body that must stay out of the logs.
struct secret_flush_request : core::management::management_request<secret_flush_request, bucket_flush_response>
{
  static constexpr std::string_view operation_name{ "secret_flush" };
  static constexpr std::string_view method{ "POST" };
  static constexpr bool body_is_secret = true;

  [[nodiscard]] core::management::request_parts parts() const
  {
    // The body is 20 bytes, 9 for "password=" and 11 for the value. The log test looks for
    // "buffer_size=20", so a change of length here must be made there too.
    return { core::operations::segment_path{ "/settings/secret" }, std::string{ "password=s3cr3t-pa55" } };
  }
  [[nodiscard]] bucket_flush_response make_response(core::http_error_context&& ctx,
                                                    core::io::http_response&& encoded) const
  {
    // Borrows the plain flush's reading of the answer, so a status gives the same error code
    // whether or not the body is secret.
    return bucket_flush_request{}.make_response(std::move(ctx), std::move(encoded));
  }
};

// Gives the tests a two-node cluster, short connect limits and the means to rebuild the expected
// bytes of a request. Tests compare only traffic newer than baseline_, and those that renew the
// manager must set its dispatch timeout and configuration again.
class ManagementRoadTest : public http_cluster_test<2>
{
protected:
  ManagementRoadTest()
    : http_cluster_test("client-mgmt")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    options_.idle_http_connection_timeout = 30s;
    options_.connect_timeout = 500ms;
    // This is set on the current manager object and not in options_, which is why tests that call
    // renew_manager set it again.
    manager_->set_dispatch_timeout(10s);
    // Taken last, after the base class has set up the cluster, so that connections made until then
    // are left out of every count and byte comparison.
    baseline_ = last_connection_id(*cluster_);
  }

  // The bytes the nodes took on the management connections opened since the test began, in
  // the order the connections were opened.
  std::string written_bytes()
  {
    // The node's record keeps the raw bytes in base64. Joining the decoded pieces in connection
    // order lets a test compare several requests with one string.
    std::string bytes{};
    for (const auto& record : connections(*cluster_, "mgmt", baseline_, true)) {
      bytes += core::base64::decode_to_string(record.at("raw").get<std::string>());
    }
    return bytes;
  }

  // Each session names itself in its user agent.
  std::string user_agent(std::size_t connection)
  {
    // The index counts management connections since baseline_, starting at 0. A connection that
    // was never opened, or has no request yet, makes at() throw and the test fail.
    auto records = connections(*cluster_, "mgmt", baseline_);
    return records.at(connection).at("requests").at(0).at("headers").at("user-agent").get<std::string>();
  }

  // Builds the expected request head up to and including the blank line. Host comes first and the
  // other headers follow in name order. The port is that of node 0, so it fits only requests sent
  // to that node. The user agent is read back from the node's record, so a comparison checks where
  // that header stands and not which value it has.
  std::string head(std::size_t connection,
                   const std::string& method,
                   const std::string& path,
                   const std::string& id,
                   std::size_t length)
  {
    std::string text =
      method + " " + path + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(cluster_->port(0, "mgmt")) +
      "\r\nauthorization: Basic " + core::base64::encode(cluster_->username() + ":" + cluster_->password()) +
      "\r\nclient-context-id: " + id + "\r\n";
    // A request without a body has neither of these two headers, so a length of 0 leaves both out.
    if (length > 0) {
      text += "content-length: " + std::to_string(length) + "\r\ncontent-type: application/x-www-form-urlencoded\r\n";
    }
    return text + "user-agent: " + user_agent(connection) + "\r\n\r\n";
  }
};

// Fills the settings that the golden test expects to see in the form bodies. The same value serves
// create and update, which shows what each of them leaves out.
bucket_settings
every_setting()
{
  bucket_settings s{};
  // The space shows both encodings: "my+bucket" in the form body of the create and "my%20bucket"
  // in the path of the update.
  s.name = "my bucket";
  s.ram_quota_mb = 256;
  s.bucket_type = bucket_type::ephemeral;
  s.max_expiry = 60;
  s.compression_mode = compression_mode::passive;
  s.minimum_durability_level = core::protocol::durability_level::majority;
  s.num_replicas = 1;
  // Appears as "replicaIndex=0" in the update body only; the create body for this ephemeral bucket
  // does not have the field.
  s.replica_indexes = false;
  s.flush_enabled = true;
  s.eviction_policy = eviction_policy::no_eviction;
  // Written as "lww" in the create body and left out of the update body.
  s.conflict_resolution_type = conflict_resolution_type::timestamp;
  s.history_retention_collection_default = true;
  s.history_retention_bytes = 2048;
  s.history_retention_seconds = 3600;
  s.num_vbuckets = 64;
  s.storage_backend = storage_backend::basalt;
  return s;
}

// What reaches the node, byte for byte: request line, host, the header lines in name order,
// the blank line and the form body in its field order.
TEST_F(ManagementRoadTest, GoldenCreateAndUpdateRequests)
{
  configure(make_config(*cluster_, { 0 }));
  // The rule names no path, so it answers both the create and the update with 202 and an empty
  // body.
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "status", 202 }, { "body", "" } });
  const std::string create_body =
    "name=my+bucket&bucketType=ephemeral&ramQuotaMB=256&replicaNumber=1&maxTTL=60"
    "&historyRetentionCollectionDefault=true&historyRetentionBytes=2048&historyRetentionSeconds=3600"
    "&flushEnabled=1&numVBuckets=64&evictionPolicy=noEviction&compressionMode=passive"
    "&conflictResolutionType=lww&durabilityMinLevel=majority&storageBackend=basalt";
  // The leading "&" belongs to the expected bytes. Name, bucket type, conflict resolution and
  // storage backend are absent, because the path names the bucket and an update does not send the
  // other three.
  const std::string update_body =
    "&ramQuotaMB=256&replicaNumber=1&maxTTL=60&historyRetentionCollectionDefault=true"
    "&historyRetentionBytes=2048&historyRetentionSeconds=3600&replicaIndex=0&flushEnabled=1&numVBuckets=64"
    "&evictionPolicy=noEviction&compressionMode=passive&durabilityMinLevel=majority";
  bucket_create_request create{};
  create.bucket = every_setting();
  create.client_context_id = "golden-create";
  auto created = execute(create)->wait();
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->ctx.ec) << created->ctx.ec.message();
  EXPECT_EQ(created->ctx.path, "/pools/default/buckets");
  EXPECT_EQ(created->ctx.client_context_id, "golden-create");
  // without "connection: keep-alive" the session is not pooled: the update opens its own
  ASSERT_TRUE(eventually([&]() { return manager_->busy_count(core::service_type::mgmt) == 0; }));
  // Checked once nothing is busy any more: a session that is neither busy nor idle has been
  // dropped and not kept for reuse.
  EXPECT_EQ(manager_->idle_count(core::service_type::mgmt), 0U);

  bucket_update_request update{};
  update.bucket = every_setting();
  update.client_context_id = "golden-update";
  auto updated = execute(update)->wait();
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->ctx.ec);
  // The update must be on connection 1. Had it reused the first connection, head(1, ...) would
  // find no second record and throw.
  EXPECT_EQ(written_bytes(),
            head(0, "POST", "/pools/default/buckets", "golden-create", create_body.size()) + create_body +
              head(1, "POST", "/pools/default/buckets/my%20bucket", "golden-update", update_body.size()) + update_body);
}

// Through cluster::execute: a request issued before the first configuration waits for it; once
// the cluster is closed, one is answered before execute returns, with nothing sent.
TEST_F(ManagementRoadTest, DeferredThenClosed)
{
  // Set before the request is issued, since the node may be asked as soon as the configuration
  // arrives.
  control(
    *cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/pools/default/buckets/b" }, { "status", 404 } });
  core::cluster db(io_.ctx());
  ASSERT_TRUE(open_held(db));
  // This is the manager inside db, not the fixture's manager_. The configuration must go to this
  // one to release the waiting request.
  auto manager = db.http_session_manager().second;
  ASSERT_TRUE(manager);
  bucket_drop_request drop{};
  drop.name = "b";
  drop.client_context_id = "deferred-drop";
  once_probe<bucket_drop_response> waiting;
  db.execute(drop, [&waiting](bucket_drop_response response) { waiting.set(std::move(response)); });
  // A whole second without an answer, together with no connection opened, shows that the request
  // is held back and has not failed.
  EXPECT_FALSE(waiting.wait(1s));
  EXPECT_EQ(connections(*cluster_, "mgmt", baseline_).size(), 0U);
  // Supplies the first configuration by hand; the waiting drop is then sent to node 0 and meets
  // the 404 rule.
  manager->apply_cluster_config(make_config(*cluster_, { 0 }), options_);
  auto got = waiting.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::common::bucket_not_found));
  EXPECT_EQ(got->ctx.http_status, 404U);
  EXPECT_EQ(got->ctx.client_context_id, "deferred-drop");
  EXPECT_EQ(got->ctx.method, "DELETE");
  EXPECT_EQ(got->ctx.path, "/pools/default/buckets/b");
  EXPECT_EQ(waiting.calls(), 1);

  close_cluster(db);
  // Counts requests and not connections, because a request sent over a connection that is already
  // open would leave the number of connections unchanged.
  const auto requests = request_count(connections(*cluster_, "mgmt", baseline_));
  // A plain optional with no lock or wait is enough only because the handler must run inside
  // execute. An answer that came later would fail the assertion that follows the call.
  std::optional<bucket_drop_response> closed;
  db.execute(drop, [&closed](bucket_drop_response response) { closed.emplace(std::move(response)); });
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->ctx.ec, errc::make_error_code(errc::network::cluster_closed));
  // The drop still carries "deferred-drop", but the answer given by a closed cluster does not
  // repeat the id.
  EXPECT_TRUE(closed->ctx.client_context_id.empty());
  EXPECT_EQ(closed->ctx.http_status, 0U);
  EXPECT_EQ(request_count(connections(*cluster_, "mgmt", baseline_)), requests);
}

// A node that refuses the connection is given up for the next one, with the same command.
TEST_F(ManagementRoadTest, FailoverToTheSecondNode)
{
  auto config = make_config(*cluster_, { 0, 1 });
  // Node 0 gets a port that refuses connections, so only node 1 can give the 200 and the port
  // check below tells which one answered.
  config.nodes[0].services_plain.management = fixture_port(*cluster_, "refusedPort");
  configure(config);
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "status", 200 }, { "body", "" } });
  for (int i = 0; i < 2; ++i) {
    core::operations::management::cluster_developer_preview_enable_request request{};
    request.client_context_id = "failover-" + std::to_string(i);
    auto got = execute(request)->wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ctx.ec) << got->ctx.ec.message();
    EXPECT_EQ(got->ctx.port, cluster_->port(1, "mgmt"));
    // The second round gets a new manager, so nothing the first one learned about the refusing
    // node can help it. The timeout and the configuration belong to the manager and have to be
    // given again.
    manager_->close_all_sessions();
    renew_manager();
    manager_->set_dispatch_timeout(10s);
    configure(config);
  }
}

// The dispatch deadline reports unambiguous_timeout; the overall deadline ambiguous_timeout for
// every management request, an idempotent GET included; a resend that never gets its answer ends
// at the overall deadline, which a resend does not extend.
TEST_F(ManagementRoadTest, DeadlinesAndAResendEndingAtTheDeadline)
{
  // One row for each deadline. The dispatch limit and the port are chosen so that the deadline
  // under test is the first to pass.
  struct deadline_case
  {
    std::string name;
    bool never_accepting;
    std::chrono::milliseconds dispatch_timeout;
    errc::common expected;
  };
  // Each request has 400 ms in all. In the first case the 200 ms dispatch limit passes first, as
  // no connection is accepted and nothing was sent. In the second the connection is made, so the
  // 10 s dispatch limit plays no part and the request ends at 400 ms, when the node may already
  // have acted on it.
  for (const auto& c : std::vector<deadline_case>{
         { "dispatch", true, 200ms, errc::common::unambiguous_timeout },
         { "overall", false, 10s, errc::common::ambiguous_timeout },
       }) {
    SCOPED_TRACE(c.name);
    // Clears the rules of the round before, so that each case runs with its own rule alone.
    control(*cluster_, "reset");
    control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "noReply", true } });
    manager_->close_all_sessions();
    renew_manager();
    manager_->set_dispatch_timeout(c.dispatch_timeout);
    auto config = make_config(*cluster_, { 0 });
    if (c.never_accepting) {
      config.nodes[0].services_plain.management = fixture_port(*cluster_, "neverAcceptPort");
    }
    configure(config);
    bucket_get_request get{};
    get.name = "b";
    get.timeout = 400ms;
    auto got = execute(get)->wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ctx.ec, errc::make_error_code(c.expected));
    EXPECT_TRUE(got->bucket.name.empty());
  }

  control(*cluster_, "reset");
  // Each answer is a 503 after 100 ms, which leaves room for several resends within the 700 ms
  // allowed below.
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "status", 503 }, { "delayMs", 100 } });
  manager_->close_all_sessions();
  renew_manager();
  manager_->set_dispatch_timeout(10s);
  configure(make_config(*cluster_, { 0 }));
  resending_flush_request flush{};
  flush.name = "b";
  flush.timeout = 700ms;
  // Keeps a handle on the counter that any copy of the request also uses.
  auto built = flush.built;
  const auto started = std::chrono::steady_clock::now();
  auto probe = execute(flush);
  auto got = probe->wait();
  ASSERT_TRUE(got);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  // The lower bound leaves 50 ms of slack under the 700 ms timeout and shows that the call did not
  // end at an early 503. The upper bound fails if resends push the deadline back.
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 2s);
  // Three passes through make_response cannot come from one send and its timeout, so at least one
  // resend took place.
  EXPECT_GE(built->load(), 3);
  // Longer than the 100 ms reply delay, so a 503 still on its way at the deadline has time to
  // arrive and would show up as a second call.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe->calls(), 1);
}

// Answers, deadlines and a shutdown race one another: each caller hears once.
TEST_F(ManagementRoadTest, ExactlyOnceUnderRaces)
{
  configure(make_config(*cluster_, { 0, 1 }));
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "status", 200 }, { "delayMs", 40 }, { "body", "{}" } });
  std::vector<std::shared_ptr<once_probe<bucket_get_response>>> probes{};
  // Guards probes while the four caller threads append to it.
  std::mutex probes_mutex;
  std::vector<std::thread> callers{};
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop goes on changing it. The rest is held by
    // reference and outlives the threads, which are joined below.
    callers.emplace_back([&, t]() {
      for (int i = 0; i < 15; ++i) {
        bucket_get_request get{};
        get.name = "race-" + std::to_string(t) + "-" + std::to_string(i);
        // Timeouts run from 20 ms (i = 0) to 55 ms (i = 7) in steps of 5, around the 40 ms reply
        // delay. Some deadlines pass before the answer, some after it, and i = 4 meets it at 40
        // ms.
        get.timeout = std::chrono::milliseconds(20 + 5 * (i % 8));
        auto probe = execute(get);
        // Taken only after execute has returned, so the lock does not line the requests up one
        // behind another and spoil the race.
        std::scoped_lock lock(probes_mutex);
        probes.push_back(std::move(probe));
      }
    });
  }
  // Puts the shutdown near the shortest deadlines of 20 ms and ahead of the first 40 ms answers,
  // while requests are still under way.
  std::this_thread::sleep_for(30ms);
  manager_->close_all_sessions();
  for (auto& caller : callers) {
    // After the joins nobody appends any more, so the loops below read probes without the lock.
    caller.join();
  }
  for (const auto& probe : probes) {
    auto got = probe->wait();
    ASSERT_TRUE(got);
    // a 200 with "{}" is no bucket: every outcome is an error of some kind
    EXPECT_TRUE(got->ctx.ec);
  }
  // Well past the longest timeout of 55 ms and the 40 ms delay, so a late second answer would have
  // been counted by now.
  std::this_thread::sleep_for(300ms);
  for (const auto& probe : probes) {
    EXPECT_EQ(probe->calls(), 1);
  }
}

// A request body declared secret shows as "[hidden]" in the protocol log, its head (the
// authorization masked) as usual; no log line of any level shows the secret, even when the
// server echoes it in an error reply.
TEST_F(ManagementRoadTest, SecretBodyIsHiddenInEveryLog)
{
  configure(make_config(*cluster_, { 0 }));
  // The reply repeats the secret, so the test covers the logging of the answer as well as that of
  // the request.
  control(*cluster_,
          "addHttpRule",
          { { "service", "mgmt" }, { "status", 400 }, { "body", R"({"errors":{"password":"s3cr3t-pa55 is weak"}})" } });
  // Must be running before the request is sent, or the record of the outgoing bytes would be
  // missed.
  test::protocol_log_capture protocol{ "mgmt" };
  ASSERT_TRUE(protocol.started());
  std::optional<bucket_flush_response> got;
  std::vector<test::log_capture::record> lines;
  {
    // The block limits the capture to this one request. The lines are taken out before the capture
    // goes out of scope.
    test::log_capture capture{};
    got = execute(secret_flush_request{})->wait();
    lines = capture.take();
  }
  protocol.stop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  // Shows that the secret really went over the wire, without which its absence from the logs would
  // prove nothing.
  EXPECT_NE(written_bytes().find("password=s3cr3t-pa55"), std::string::npos);
  bool hidden = false;
  bool masked = false;
  for (const auto& line : protocol.lines()) {
    hidden = hidden || line.find("buffer_size=20 [hidden]") != std::string::npos;
    masked = masked || line.find("authorization: ****") != std::string::npos;
    // Only outgoing records are held to this check, as the server's reply carries the secret in
    // its own body.
    if (line.find("[HTTP, OUT]") != std::string::npos) {
      EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
      // nor in the hexadecimal column
      EXPECT_EQ(line.find("73 33 63 72 33 74"), std::string::npos) << line;
      // The first five characters, "s3cr3", as hexadecimal digits without spaces, in case the
      // bytes are written unseparated.
      EXPECT_EQ(line.find("7333637233"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(masked);
  bool response_logged = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.message.find("s3cr3t"), std::string::npos) << line.message;
    // The status stays readable while the body is replaced. Asking for this line also shows that
    // the capture really saw the answer being logged.
    response_logged = response_logged || line.message.find("status=400, body=[hidden]") != std::string::npos;
  }
  EXPECT_TRUE(response_logged);
}

// Every management request adds to the management total, a timeout and a cancel to their own
// counters; latency is recorded whenever a session reported back.
TEST_F(ManagementRoadTest, CountedAsManagementRequests)
{
  auto meter = std::make_shared<core::app_telemetry_meter>();
  // Installed before the configuration and the first request, so that every request of the test is
  // counted.
  manager_->set_app_telemetry_meter(meter);
  configure(make_config(*cluster_, { 0 }));
  control(
    *cluster_, "addHttpRule", { { "service", "mgmt" }, { "path", "/pools/default/buckets/ok" }, { "status", 200 } });
  // Takes each request the rule for "ok" does not match. Those are left without an answer and end
  // by timeout or cancel.
  control(*cluster_, "addHttpRule", { { "service", "mgmt" }, { "noReply", true } });
  bucket_drop_request drop{};
  drop.name = "ok";
  ASSERT_TRUE(execute(drop)->wait());
  // This name is refused before anything is sent, since the node would have left the request
  // unanswered. It adds to the total but records no latency.
  drop.name = "..";
  EXPECT_EQ(execute(drop)->wait()->ctx.ec, errc::make_error_code(errc::common::invalid_argument));
  drop.name = "slow";
  drop.timeout = 300ms;
  EXPECT_EQ(execute(drop)->wait()->ctx.ec, errc::make_error_code(errc::common::ambiguous_timeout));
  // Long enough that the pending drop ends by the shutdown below and not by its own deadline.
  drop.timeout = 20s;
  auto pending = execute(drop);
  // The session has to be in use before the shutdown, so that what is cancelled is a request
  // already under way.
  ASSERT_TRUE(eventually([&]() { return manager_->busy_count(core::service_type::mgmt) == 1; }));
  manager_->close_all_sessions();
  EXPECT_EQ(pending->wait()->ctx.ec, errc::make_error_code(errc::common::request_canceled));

  std::vector<std::byte> out{};
  meter->generate_report(out);
  std::map<std::string, std::uint64_t> counted;
  for (const auto& sample :
       test::app_telemetry::parse_exposition(std::string{ reinterpret_cast<const char*>(out.data()), out.size() })) {
    // Leaves out histogram buckets, which carry an "le" label, and names ending in "_sum", whose
    // values depend on how long the requests took.
    if (sample.labels.count("le") == 0 && sample.name.rfind("_sum") != sample.name.size() - 4) {
      // Adds up samples that share a name and differ in their labels.
      counted[sample.name] += sample.value;
    }
  }
  // Whole maps are compared, so a counter nobody expected fails the test too. The total of 4 is
  // "ok", "..", "slow" and the cancelled drop.
  EXPECT_EQ(counted,
            (std::map<std::string, std::uint64_t>{
              { "sdk_management_r_total", 4 },
              { "sdk_management_r_timedout", 1 },
              { "sdk_management_r_canceled", 1 },
              // the answered drop, the stopped session of the timed-out one and the cancelled one
              { "sdk_management_duration_milliseconds_count", 3 },
            }));
}
} // namespace

// Against the test cluster's own management service (no scripted answers): a bucket made,
// read, listed, changed, flushed, described and dropped, and the service's refusals as the
// codes callers test for.
TEST_F(ManagementRoadTest, ABucketsWholeLifeAgainstTheService)
{
  configure(make_config(*cluster_, { 0 }));
  bucket_settings settings{};
  settings.name = "life-cycle";
  settings.ram_quota_mb = 128;
  settings.bucket_type = bucket_type::ephemeral;
  settings.eviction_policy = eviction_policy::no_eviction;
  // Needed by the flush further down; a bucket without it is refused, as the cluster's own bucket
  // shows there.
  settings.flush_enabled = true;
  settings.num_replicas = 1;

  bucket_create_request create{};
  create.bucket = settings;
  auto created = execute(create)->wait();
  ASSERT_TRUE(created);
  // Stops the test here, because the later steps all work on this bucket.
  ASSERT_FALSE(created->ctx.ec) << created->ctx.ec.message() << " " << created->error_message;

  auto again = execute(create)->wait();
  ASSERT_TRUE(again);
  // The status alone does not settle the code: a 400 becomes bucket_exists here and
  // invalid_argument in the secret body test.
  EXPECT_EQ(again->ctx.ec, errc::make_error_code(errc::management::bucket_exists)) << again->ctx.ec.message();
  EXPECT_EQ(again->ctx.http_status, 400U);

  bucket_get_request get{};
  get.name = settings.name;
  auto got = execute(get)->wait();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ctx.ec) << got->ctx.ec.message();
  EXPECT_EQ(got->bucket.name, "life-cycle");
  EXPECT_EQ(got->bucket.ram_quota_mb, 128U);
  EXPECT_EQ(got->bucket.bucket_type, bucket_type::ephemeral);
  EXPECT_EQ(got->bucket.eviction_policy, eviction_policy::no_eviction);
  EXPECT_EQ(got->bucket.flush_enabled, true);

  bucket_get_all_request get_all{};
  auto listed = execute(get_all)->wait();
  ASSERT_TRUE(listed);
  ASSERT_FALSE(listed->ctx.ec) << listed->ctx.ec.message();
  std::vector<std::string> names{};
  for (const auto& bucket : listed->buckets) {
    names.push_back(bucket.name);
  }
  // Looks for the new bucket and the cluster's first one without fixing the length or order of the
  // list.
  EXPECT_NE(std::find(names.begin(), names.end(), "life-cycle"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), cluster_->buckets().at(0)), names.end());

  bucket_update_request update{};
  // Starts from the settings just read and not from the ones used to create, so the quota, going
  // from 128 to 200, is the only intended change.
  update.bucket = got->bucket;
  update.bucket.ram_quota_mb = 200;
  auto updated = execute(update)->wait();
  ASSERT_TRUE(updated);
  ASSERT_FALSE(updated->ctx.ec) << updated->ctx.ec.message() << " " << updated->error_message;
  // Reads the bucket again, since success of the update call alone does not show that the new
  // quota was stored.
  got = execute(get)->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bucket.ram_quota_mb, 200U);

  bucket_flush_request flush{};
  flush.name = settings.name;
  auto flushed = execute(flush)->wait();
  ASSERT_TRUE(flushed);
  EXPECT_FALSE(flushed->ctx.ec) << flushed->ctx.ec.message();
  // The same request now names the cluster's first bucket, which does not allow flushing.
  flush.name = cluster_->buckets().at(0);
  auto refused = execute(flush)->wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ctx.ec, errc::make_error_code(errc::management::bucket_not_flushable))
    << refused->ctx.ec.message();

  bucket_describe_request describe{};
  describe.name = settings.name;
  auto described = execute(describe)->wait();
  ASSERT_TRUE(described);
  ASSERT_FALSE(described->ctx.ec) << described->ctx.ec.message();
  EXPECT_EQ(described->info.name, "life-cycle");
  EXPECT_FALSE(described->info.server_groups.empty());

  core::operations::management::cluster_describe_request cluster_describe{};
  auto cluster_info = execute(cluster_describe)->wait();
  ASSERT_TRUE(cluster_info);
  ASSERT_FALSE(cluster_info->ctx.ec) << cluster_info->ctx.ec.message();
  EXPECT_FALSE(cluster_info->info.nodes.empty());
  // Either service is enough, so the check holds for clusters that do not run analytics.
  EXPECT_TRUE(cluster_info->info.services.count(core::service_type::analytics) == 1 ||
              cluster_info->info.services.count(core::service_type::mgmt) == 1);

  bucket_drop_request drop{};
  drop.name = settings.name;
  auto dropped = execute(drop)->wait();
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->ctx.ec) << dropped->ctx.ec.message();
  // The earlier get is used again unchanged, so the different result comes from the drop alone.
  got = execute(get)->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ctx.ec, errc::make_error_code(errc::common::bucket_not_found));
  // A second drop of the same name is reported as bucket_not_found and not as a silent success.
  dropped = execute(drop)->wait();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->ctx.ec, errc::make_error_code(errc::common::bucket_not_found));
}
