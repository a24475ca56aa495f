/*
 * Drives the HTTP session manager's pool against a three-node test cluster: picking a node,
 * handing a session out, taking it back, and dropping it on an idle timeout, a server close, a new
 * cluster map or shutdown. The usual path is to apply a map, check a session out, connect it, run
 * an exchange and check it in. Checking out does not connect, so a new session counts as pending
 * first; after use it is either pooled as idle or stopped. The tests compare the manager's idle,
 * busy and pending counts with the connection records kept by the cluster itself.
 */
#include "http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using core::io::http_session;
using core::io::http_session_manager;

// Three nodes, because turn-taking, avoiding a node and shrinking the map all need something to
// choose between. Tests that want a single target list only node 0 in the map they configure.
class HttpSessionManagerTest : public http_cluster_test<3>
{
protected:
  HttpSessionManagerTest()
    : http_cluster_test("client-m")
  {
  }

  void SetUp() override
  {
    // Must come first: the base assigns fresh default options, which would overwrite the timeouts
    // set below.
    http_cluster_test::SetUp();
    // These values reach the manager only when configure passes options_ along, so a test that
    // changes them has to do it before that call.
    options_.connect_timeout = std::chrono::milliseconds(300);
    // Longer than the ten seconds or so that eventually polls, so a pooled session that vanishes
    // within one such wait did not run into this timer.
    options_.idle_http_connection_timeout = std::chrono::seconds(30);
    // Connection ids above this one belong to the running test. With no record yet the value is
    // -1, which lets every id from 0 on through.
    baseline_ = last_connection_id(*cluster_);
  }

  // Reports an error as a non-fatal failure, since the fatal assertions of GoogleTest cannot be
  // used in a function that returns a value. The result may therefore be null, and tests that
  // expect an error call the manager directly.
  std::shared_ptr<http_session> check_out(const std::string& preferred = {}, const std::string& undesired = {})
  {
    auto [ec, session] =
      manager_->check_out(core::service_type::analytics, credentials_of(*cluster_), preferred, undesired);
    EXPECT_FALSE(ec) << ec.message();
    return session;
  }

  // One keep-alive exchange; true when the response came.
  static bool exchange(const std::shared_ptr<http_session>& session, const std::string& statement = "SELECT 1")
  {
    auto request = quellar_request(statement);
    once_probe<std::error_code> done;
    session->write_and_subscribe(request, [&done](std::error_code ec, core::io::http_response&& response) {
      EXPECT_EQ(response.status_code, 200U);
      done.set(ec);
    });
    auto ec = done.wait();
    // False both when nothing arrived within the probe's 15 seconds and when the answer carried an
    // error. A status other than 200 fails the test from inside the callback but does not change
    // this result.
    return ec && !*ec;
  }

  // The host:port form by which check_out names a node. It uses the plain analytics port, the same
  // one make_config puts in the map, so it does not fit a node whose port is overridden.
  std::string endpoint_of(std::size_t node) const
  {
    return "127.0.0.1:" + std::to_string(cluster_->port(node, "tzan"));
  }
};

TEST_F(HttpSessionManagerTest, WithoutConfigurationNoNodeIsFound)
{
  // The fixture's manager starts without a map. The direct call lets the error be compared, where
  // the check_out helper would record it as a failure.
  auto [ec, session] = manager_->check_out(core::service_type::analytics, credentials_of(*cluster_), "");
  EXPECT_EQ(ec, errc::make_error_code(errc::common::service_not_available));
  EXPECT_EQ(session, nullptr);
}

TEST_F(HttpSessionManagerTest, RoundRobinVisitsEveryNodeInTurn)
{
  configure(make_config(*cluster_, { 0, 1, 2 }));
  std::vector<std::string> order;
  std::vector<std::shared_ptr<http_session>> sessions;
  // The sessions stay checked out, so no round can be served from the idle pool and each one has
  // to choose a node.
  for (int i = 0; i < 6; ++i) {
    auto session = check_out();
    ASSERT_NE(session, nullptr);
    order.push_back(session->hostname() + ":" + session->port());
    sessions.push_back(session);
  }
  // The starting node is left open: only three different nodes in a row and the same order again
  // are required, so B, C, A, B, C, A passes as well as A, B, C, A, B, C.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3).size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(order[i], order[i + 3]);
  }
  EXPECT_EQ(manager_->pending_count(core::service_type::analytics), 6U);
  // never connected: given back, they are stopped and leave the lists
  for (auto& session : sessions) {
    manager_->check_in(core::service_type::analytics, session);
  }
  EXPECT_TRUE(eventually([&]() { return manager_->pending_count(core::service_type::analytics) == 0; }));
  for (auto& session : sessions) {
    EXPECT_TRUE(session->is_stopped());
  }
}

TEST_F(HttpSessionManagerTest, ChoosesNamedAndAvoidsUndesiredNodes)
{
  configure(make_config(*cluster_, { 0, 1, 2 }));
  for (std::size_t node = 0; node < 3; ++node) {
    auto session = check_out(endpoint_of(node));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->port(), std::to_string(cluster_->port(node, "tzan")));
    EXPECT_EQ(session->node_uuid(), cluster_->description().at("nodes").at(node).at("nodeUUID").get<std::string>());
  }
  // Taking turns over three nodes would land on node 1 within any three rounds, so twenty rounds
  // show that it is really skipped.
  for (int i = 0; i < 20; ++i) {
    auto session = check_out({}, endpoint_of(1));
    ASSERT_NE(session, nullptr);
    EXPECT_NE(session->port(), std::to_string(cluster_->port(1, "tzan")));
  }
  // A well-formed endpoint that the map lacks is reported as an unavailable service, while a port
  // that is no number, as in the next call, is an invalid argument. The pool is empty here, so no
  // idle session can influence the answer.
  auto [ec, session] = manager_->check_out(core::service_type::analytics, credentials_of(*cluster_), "127.0.0.1:1", "");
  EXPECT_EQ(ec, errc::make_error_code(errc::common::service_not_available));
  std::tie(ec, session) =
    manager_->check_out(core::service_type::analytics, credentials_of(*cluster_), "127.0.0.1:notaport", "");
  EXPECT_EQ(ec, errc::make_error_code(errc::common::invalid_argument));
  // no node offers eventing at all
  std::tie(ec, session) = manager_->check_out(core::service_type::eventing, credentials_of(*cluster_), "", "");
  EXPECT_EQ(ec, errc::make_error_code(errc::common::service_not_available));
}

TEST_F(HttpSessionManagerTest, OnlyNodeWithTheServiceIsChosenEvenWhenUndesired)
{
  configure(make_config(*cluster_, { 0 }));
  // The undesired node is a preference and not a ban: with no alternative in the map it is still
  // handed out.
  auto session = check_out({}, endpoint_of(0));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->port(), std::to_string(cluster_->port(0, "tzan")));
}

TEST_F(HttpSessionManagerTest, SplitsHostAndPort)
{
  struct split_case
  {
    std::string text;
    std::string host;
    std::uint16_t port;
  };
  // The split is at the last colon, so a bracketed IPv6 host keeps its inner colons and its
  // brackets. Without a port the host comes back empty too. A port above 65535 keeps its low 16
  // bits: 70000 - 65536 = 4464.
  for (const auto& c : std::vector<split_case>{ { "10.0.0.1:8095", "10.0.0.1", 8095 },
                                                { "[::1]:18095", "[::1]", 18095 },
                                                { "node:", "", 0 },
                                                { "node", "", 0 },
                                                { "", "", 0 },
                                                { "host:70000", "host", 4464 } }) {
    auto [host, port] = http_session_manager::split_host_port(c.text);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  // Text that is no number throws, and so does a number too large to convert, unlike 70000 above,
  // which is converted and then narrowed.
  EXPECT_THROW((void)http_session_manager::split_host_port("host:x1"), std::invalid_argument);
  EXPECT_THROW((void)http_session_manager::split_host_port("host:99999999999"), std::out_of_range);
}

TEST_F(HttpSessionManagerTest, ReusesKeptAliveSessionsAndDropsClosedOnes)
{
  configure(make_config(*cluster_, { 0 }));
  auto first = check_out();
  ASSERT_TRUE(connect(first));
  ASSERT_TRUE(exchange(first));
  manager_->check_in(core::service_type::analytics, first);
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 1U);
  EXPECT_EQ(manager_->pending_count(core::service_type::analytics), 0U);

  for (int i = 0; i < 3; ++i) {
    auto again = check_out();
    ASSERT_EQ(again, first);
    // A reused session is already connected, so it goes straight to busy and never counts as
    // pending.
    EXPECT_EQ(manager_->busy_count(core::service_type::analytics), 1U);
    ASSERT_TRUE(exchange(again));
    manager_->check_in(core::service_type::analytics, again);
  }
  auto records = connections(*cluster_, "analytics", baseline_);
  EXPECT_EQ(records.size(), 1U);
  // One exchange before the loop and three inside it, all on the single connection counted above.
  EXPECT_EQ(request_count(records), 4U);

  // the server closes: the session is not pooled again
  auto closing = check_out();
  ASSERT_EQ(closing, first);
  // The directive in the statement's comment makes the test cluster end the connection after this
  // response. The session then reports that it cannot be kept alive, which is why check-in stops
  // it instead of pooling it.
  ASSERT_TRUE(exchange(closing, R"(/*tw:{"connectionClose":true}*/ SELECT 1)"));
  EXPECT_FALSE(closing->keep_alive());
  manager_->check_in(core::service_type::analytics, closing);
  EXPECT_TRUE(eventually([&]() { return closing->is_stopped(); }));
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 0U);
  auto fresh = check_out();
  // The test still holds the old session, so its address cannot have been reused and comparing the
  // pointers is meaningful.
  EXPECT_NE(fresh, first);
}

TEST_F(HttpSessionManagerTest, IdleSessionsOfOtherCredentialsAreNotHandedOut)
{
  configure(make_config(*cluster_, { 0 }));
  auto first = check_out();
  ASSERT_TRUE(connect(first));
  ASSERT_TRUE(exchange(first));
  manager_->check_in(core::service_type::analytics, first);

  auto other = credentials_of(*cluster_);
  // Only the user name differs, which is enough to rule out the idle session. The new session is
  // never connected, so this name does not reach the server.
  other.username = "someone-else";
  auto [ec, session] = manager_->check_out(core::service_type::analytics, other, "");
  ASSERT_FALSE(ec);
  EXPECT_NE(session, first);
  EXPECT_EQ(session->credentials().username, "someone-else");
  // The session that did not match stays in the pool instead of being used up or dropped by the
  // search.
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 1U);

  // with an idle session at hand, a named node gets a new session even when the map lacks it
  auto named = check_out("127.0.0.1:1");
  ASSERT_NE(named, nullptr);
  EXPECT_NE(named, first);
  // With an empty pool the same endpoint is refused as an unavailable service, as
  // ChoosesNamedAndAvoidsUndesiredNodes shows.
  EXPECT_EQ(named->port(), "1");
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 1U);
  // and the idle session is handed out to its own node by name
  EXPECT_EQ(check_out(endpoint_of(0)), first);
}

TEST_F(HttpSessionManagerTest, IdleTimerClosesPooledSessions)
{
  // Set before configure, which hands the options to the manager; the 30 seconds from SetUp would
  // outlast the polling below.
  options_.idle_http_connection_timeout = std::chrono::milliseconds(100);
  configure(make_config(*cluster_, { 0 }));
  auto session = check_out();
  ASSERT_TRUE(connect(session));
  ASSERT_TRUE(exchange(session));
  manager_->check_in(core::service_type::analytics, session);
  EXPECT_TRUE(eventually([&]() { return session->is_stopped(); }));
  EXPECT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 0; }));
  // The last check looks from the server's side: the socket has to be closed as well, not just the
  // session forgotten by the pool.
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
}

// The server closes idle connections before the client's idle timer would: the next exchange on
// the pooled session learns of it only when it reads, fails once with request_canceled, and the
// dead session is not pooled again.
// A server that closes kept-alive connections after a short idle time: the pooled session
// notices the close while it waits, leaves the pool, and the next request gets a fresh
// connection instead of failing on the closed one.
TEST_F(HttpSessionManagerTest, ServerClosedIdleSessionLeavesThePool)
{
  // The server's 50 ms lie far below the client's 30 second idle timeout, so the close seen below
  // comes from the server.
  control(*cluster_, "setHttpBehaviour", { { "service", "analytics" }, { "idleCloseMs", 50 } });
  configure(make_config(*cluster_, { 0 }));
  auto session = check_out();
  ASSERT_TRUE(connect(session));
  ASSERT_TRUE(exchange(session));
  manager_->check_in(core::service_type::analytics, session);
  // Waits for the server's own record of the close first, so that the checks after it look at how
  // the client reacts to a close that has happened.
  ASSERT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
  EXPECT_TRUE(eventually([&]() { return session->is_stopped(); }));
  EXPECT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 0; }));

  auto fresh = check_out();
  EXPECT_NE(fresh, session);
  ASSERT_TRUE(connect(fresh));
  EXPECT_TRUE(exchange(fresh));
  // Exactly two: the connection the server closed and the fresh one.
  EXPECT_EQ(connections(*cluster_, "analytics", baseline_).size(), 2U);
}

// The opposite order: a session taken from the pool while its idle read is still open gets its
// response through that read, and stays usable, round after round on one connection.
TEST_F(HttpSessionManagerTest, SessionTakenFromThePoolKeepsItsConnection)
{
  configure(make_config(*cluster_, { 0 }));
  auto session = check_out();
  ASSERT_TRUE(connect(session));
  // Each round ends with the session checked out again, so the next exchange runs on a session
  // just taken from the pool. The last check-out is followed by no exchange, hence five requests
  // and not six.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(exchange(session));
    manager_->check_in(core::service_type::analytics, session);
    // not needed for the outcome: gives the idle read time to open before the session is taken
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto again = check_out();
    ASSERT_EQ(again, session);
  }
  EXPECT_FALSE(session->is_stopped());
  auto records = connections(*cluster_, "analytics", baseline_);
  // A silent reconnect would show up as a second record, even if the session object stayed the
  // same.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].at("requests").size(), 5U);
}

TEST_F(HttpSessionManagerTest, ConfigurationWithoutANodeDropsItsSessions)
{
  configure(make_config(*cluster_, { 0, 1, 2 }));
  std::map<std::size_t, std::shared_ptr<http_session>> by_node;
  for (std::size_t node = 0; node < 3; ++node) {
    auto session = check_out(endpoint_of(node));
    ASSERT_TRUE(connect(session));
    ASSERT_TRUE(exchange(session));
    by_node[node] = session;
  }
  // Nodes 0 and 1 go to the pool while the session of node 2 stays busy, so the map changes below
  // meet both kinds.
  manager_->check_in(core::service_type::analytics, by_node[0]);
  manager_->check_in(core::service_type::analytics, by_node[1]);
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 2U);

  // Passes only a map and leaves the options as configured. make_config gives every map revision
  // 1, so the manager has to accept a map whose revision is not higher.
  manager_->update_config(make_config(*cluster_, { 0, 2 }));
  // Read without polling: the idle session of node 1 has to be out of the pool by the time
  // update_config returns.
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 1U);
  // a busy session whose node left is stopped when it comes back
  manager_->update_config(make_config(*cluster_, { 0 }));
  manager_->check_in(core::service_type::analytics, by_node[2]);
  EXPECT_TRUE(eventually([&]() { return by_node[2]->is_stopped(); }));
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 1U);
  // the round robin now only knows node 0
  for (int i = 0; i < 3; ++i) {
    // Asked three times, because a node left over in the rotation would show its port within a few
    // turns.
    EXPECT_EQ(manager_->next_node_endpoint(core::service_type::analytics).port, cluster_->port(0, "tzan"));
  }
  // a session found in an earlier configuration is looked up again in the new one when it comes back
  auto again = check_out(endpoint_of(0));
  ASSERT_EQ(again, by_node[0]);
  ASSERT_TRUE(exchange(again));
  // Node 2 now stands at index 0, the place node 0 had before. Matching the returning session by
  // position would keep it by mistake, so it has to be recognised by its node.
  manager_->update_config(make_config(*cluster_, { 2 }));
  manager_->check_in(core::service_type::analytics, again);
  EXPECT_TRUE(eventually([&]() { return again->is_stopped(); }));
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 0U);
}

TEST_F(HttpSessionManagerTest, DeferredQueueThroughEveryState)
{
  // Collects which alternative of the result each callback received: 0 for a configuration, 2 for
  // a bootstrap error. The mutex covers callbacks that run on another thread.
  struct outcome
  {
    std::vector<std::size_t> indexes{};
    std::mutex mutex{};
  };
  // The callback keeps a reference to the outcome, which therefore has to outlive its stay in the
  // queue.
  auto add = [this](outcome& out) {
    manager_->add_to_deferred_queue([&out](core::bootstrap_result result) {
      std::scoped_lock lock(out.mutex);
      out.indexes.push_back(result.index());
    });
  };
  outcome failed;
  add(failed);
  // bootstrap error while fast fail is allowed: every waiting callback gets it
  core::impl::bootstrap_error error{ errc::make_error_code(errc::network::cluster_closed), "boom", "h", "1" };
  manager_->notify_bootstrap_error(error);
  // Checked right after the call: the waiting callbacks run before notify_bootstrap_error returns.
  EXPECT_EQ(failed.indexes, std::vector<std::size_t>{ 2 });
  ASSERT_TRUE(manager_->bootstrap_error().has_value());
  EXPECT_EQ(manager_->bootstrap_error()->message, "boom");
  // try_defer reports a known state through its return value and must not invoke the callback as
  // well, so this one fails the test if it ever runs.
  core::io::http_session_manager::deferred_callback probe = [](core::bootstrap_result) { ADD_FAILURE(); };
  std::optional<core::impl::bootstrap_error> stored;
  EXPECT_EQ(manager_->try_defer(probe, stored), http_session_manager::defer_outcome::failed);
  EXPECT_TRUE(stored.has_value());

  // success turns fast fail off for good
  manager_->notify_bootstrap_success("kv-session");
  // Success also clears the stored error, so later callers are no longer turned away because of
  // it.
  EXPECT_FALSE(manager_->bootstrap_error().has_value());
  outcome waiting;
  core::io::http_session_manager::deferred_callback queued = [&waiting](core::bootstrap_result result) {
    std::scoped_lock lock(waiting.mutex);
    waiting.indexes.push_back(result.index());
  };
  EXPECT_EQ(manager_->try_defer(queued, stored), http_session_manager::defer_outcome::queued);
  // The same error that released the first callback now leaves this one waiting, since only a
  // configuration or shutdown may answer it after a success.
  manager_->notify_bootstrap_error(error);
  EXPECT_TRUE(waiting.indexes.empty());

  // the first configuration releases it
  configure(make_config(*cluster_, { 0 }));
  EXPECT_EQ(waiting.indexes, std::vector<std::size_t>{ 0 });
  core::io::http_session_manager::deferred_callback late = [](core::bootstrap_result) { ADD_FAILURE(); };
  // Once a map is there nothing is queued: the caller is told to go ahead on its own, and its
  // callback stays untouched.
  EXPECT_EQ(manager_->try_defer(late, stored), http_session_manager::defer_outcome::configured);

  // shutdown answers what still waits with request_canceled, before any session is touched
  auto session = check_out();
  ASSERT_TRUE(connect(session));
  // Holding the session in the callback lets it check the order: the queue is answered while the
  // session is still running, and the stop is seen only afterwards.
  manager_->add_to_deferred_queue([session](core::bootstrap_result result) {
    EXPECT_EQ(core::error_code_of(result), errc::make_error_code(errc::common::request_canceled));
    EXPECT_FALSE(session->is_stopped());
  });
  manager_->close_all_sessions();
  EXPECT_TRUE(eventually([&]() { return session->is_stopped(); }));
}

TEST_F(HttpSessionManagerTest, FailsOverFromARefusingNodeWithinTheDeadline)
{
  const auto refused = fixture_port(*cluster_, "refusedPort");
  // Node 0 keeps its place in the map, but both its plain and its TLS analytics port refuse
  // connections, which leaves node 1 as the only one that can be reached.
  configure(make_config(*cluster_, { 0, 1 }, { { 0, { refused, refused } } }));
  // Naming the refusing port makes the first attempt fail for certain, where taking turns might
  // have started at node 1.
  auto [ec, session] = manager_->check_out(
    core::service_type::analytics, credentials_of(*cluster_), "127.0.0.1:" + std::to_string(refused), "");
  ASSERT_FALSE(ec);
  once_probe<std::pair<std::error_code, std::shared_ptr<http_session>>> done;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The empty endpoint leaves the choice of the next node to the manager after a failure; naming
  // the refusing one here would tie the retries to it.
  manager_->connect_then_callback(
    session, {}, deadline, deadline, [&done](std::error_code e, std::shared_ptr<http_session> s) {
      done.set({ e, std::move(s) });
    });
  auto got = done.wait();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->first) << got->first.message();
  EXPECT_TRUE(got->second->is_connected());
  EXPECT_EQ(got->second->port(), std::to_string(cluster_->port(1, "tzan")));
  // Failing over replaces the session instead of redirecting it: the first one is stopped, and
  // only the replacement remains, counted as busy.
  EXPECT_TRUE(session->is_stopped());
  EXPECT_EQ(manager_->busy_count(core::service_type::analytics), 1U);
  EXPECT_EQ(manager_->pending_count(core::service_type::analytics), 0U);
}

TEST_F(HttpSessionManagerTest, ConnectStepEndsWithoutCallbackOnceADeadlinePassed)
{
  const auto refused = fixture_port(*cluster_, "refusedPort");
  // The only node refuses, so no cycle can succeed and only a deadline can end the step.
  configure(make_config(*cluster_, { 0 }, { { 0, { refused, refused } } }));
  auto session = check_out();
  once_probe<bool> called;
  // The other deadline is set to the maximum, so this one alone has to end the retries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  manager_->connect_then_callback(session,
                                  {},
                                  deadline,
                                  std::chrono::steady_clock::time_point::max(),
                                  [&called](std::error_code, std::shared_ptr<http_session>) { called.set(true); });
  EXPECT_TRUE(eventually([&]() { return manager_->pending_count(core::service_type::analytics) == 0; }));
  // Waits ten times the 200 ms deadline, so a late callback would still be noticed.
  EXPECT_FALSE(called.wait(std::chrono::seconds(2)));

  // a named node the map no longer lists ends the step after the first failed cycle
  auto named = check_out();
  once_probe<std::error_code> result;
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first attempt uses the session's own refusing port. The retry then looks for the named
  // endpoint, does not find it in the map and reports that at once, though the deadline is ten
  // seconds away.
  manager_->connect_then_callback(
    named, "127.0.0.1:1", later, later, [&result](std::error_code e, std::shared_ptr<http_session>) { result.set(e); });
  EXPECT_EQ(result.wait(), errc::make_error_code(errc::common::service_not_available));
}

TEST_F(HttpSessionManagerTest, ShutdownLeavesNoConnectionOpen)
{
  configure(make_config(*cluster_, { 0, 1, 2 }));
  std::vector<std::shared_ptr<http_session>> sessions;
  for (int i = 0; i < 6; ++i) {
    auto session = check_out();
    ASSERT_TRUE(connect(session));
    ASSERT_TRUE(exchange(session));
    // Rounds 0, 2 and 4 give their session back and rounds 1, 3 and 5 keep theirs. A returned
    // session may be handed out again in the next round.
    if (i % 2 == 0) {
      manager_->check_in(core::service_type::analytics, session);
    } else {
      sessions.push_back(session);
    }
  }
  // one connecting session too
  auto never = manager_->open_http_session(core::service_type::analytics,
                                           credentials_of(*cluster_),
                                           "127.0.0.1",
                                           fixture_port(*cluster_, "neverAcceptPort"),
                                           "x");
  once_probe<std::pair<std::error_code, std::shared_ptr<http_session>>> connecting;
  // Far beyond the two seconds waited below, so an answer in that time can only come from the stop
  // and not from a deadline.
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  manager_->connect_then_callback(
    never, {}, far, far, [&connecting](std::error_code e, std::shared_ptr<http_session> s) {
      connecting.set({ e, std::move(s) });
    });
  // Without an open connection at this point, the count of zero after shutdown would prove
  // nothing.
  EXPECT_GT(open_connections(*cluster_, "analytics", baseline_), 0U);
  // TearDown closes the same manager again, so closing has to work on one that is already closed.
  manager_->close_all_sessions();
  never->stop();
  // the connect step answers a stopped session at once, not at its deadlines
  auto answered = connecting.wait(std::chrono::seconds(2));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->first, errc::make_error_code(errc::common::request_canceled));
  // A canceled step hands over no session, so the callback's owner has nothing to check in.
  EXPECT_FALSE(answered->second);
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
  for (auto& session : sessions) {
    EXPECT_TRUE(session->is_stopped());
  }
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 0U);
  // and a closed manager opens nothing more
  auto [ec, late] = manager_->check_out(core::service_type::analytics, credentials_of(*cluster_), "");
  // The map still lists three nodes, so the error names the shutdown and not an unavailable
  // service.
  EXPECT_EQ(ec, errc::make_error_code(errc::common::request_canceled));
  EXPECT_FALSE(late);
  EXPECT_EQ(manager_->pending_count(core::service_type::analytics), 0U);
  EXPECT_EQ(manager_->busy_count(core::service_type::analytics), 0U);
  // Checked last, so that a second answer arriving during the polling above would be counted too.
  EXPECT_EQ(connecting.calls(), 1);
}
} // namespace
