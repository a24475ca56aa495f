/*
 * Drives the HTTP component against a two-node test server and checks that a request's callback
 * runs once, with the right result, and that its connection ends up pooled or closed. The fixture
 * opens a cluster without a configuration, so requests queue until a test calls configure(); from
 * then on they go through the same session manager whose idle, busy and pending counts the tests
 * read. Results come back through probes that the test thread waits on while the I/O thread runs
 * the callbacks. The server's own connection records, filtered by a baseline id taken in set-up,
 * give the other side of each check. Later tests steer the order of events through log lines, or
 * let timeouts, cancels and shutdown race.
 */
#include "http_fixture.hxx"

#include <asio/post.hpp>

#include "core/cluster.hxx"
#include "core/error_codes.hxx"
#include "core/http_component.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/logger/logger.hxx"
#include "core/origin.hxx"
#include "core/pending_operation_connection_info.hxx"
#include "tests/support/log_capture.hxx"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using core::io::http_session_manager;

using buffered_result = std::pair<core::buffered_http_response, std::error_code>;
using streamed_result = std::pair<core::http_response, core::bootstrap_result>;

// Each test starts with an open but unconfigured cluster, so it chooses itself when bootstrap
// ends: by configure(), by a bootstrap error or by closing. Anything sent before that point stays
// queued.
class HttpComponentTest : public http_cluster_test<2>
{
protected:
  HttpComponentTest()
    : http_cluster_test("client-c")
  {
  }

  void SetUp() override
  {
    // Has to come first: the lines below change options_ and use manager_ and cluster_, which the
    // base class provides.
    http_cluster_test::SetUp();
    // 200 ms for a connect is far below the 10 s dispatch timeout and the default request timeout,
    // so an attempt that hangs ends while the request still has time for another one.
    options_.connect_timeout = std::chrono::milliseconds(200);
    options_.idle_http_connection_timeout = std::chrono::seconds(30);
    options_.dispatch_timeout = std::chrono::seconds(10);
    // the fixture's own manager gives way to the cluster's
    manager_->close_all_sessions();
    open_held(db_);
    // From here manager_ is the manager that component_ works through. The idle, busy and pending
    // counts in the tests therefore describe the sessions of the requests under test.
    manager_ = db_.http_session_manager().second;
    component_ = std::make_unique<core::http_component>(io_.ctx(), db_);
    // Taken last, so that connections made during set-up are not counted. Tests pass it to
    // connections() and open_connections() to see just their own.
    baseline_ = last_connection_id(*cluster_);
  }

  void TearDown() override { close_cluster(db_); }

  // Builds an analytics request whose id appears in the body and in client_context_id. A test uses
  // the same id later to find the request in the server's records and counters, so ids should
  // differ within a test that looks them up.
  static core::http_request quellar(const std::string& statement,
                                    const std::string& id,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10))
  {
    core::http_request request{};
    request.type = core::service_type::analytics;
    request.method = "POST";
    request.path = "/api/v1/request";
    request.headers["connection"] = "keep-alive";
    request.headers["content-type"] = "application/json";
    // Differs from `id`, so the header the server receives tells which of the two values was sent.
    request.headers["client-context-id"] = "caller-value";
    request.body = nlohmann::json{ { "statement", statement }, { "client_context_id", id } }.dump();
    request.client_context_id = id;
    request.timeout = timeout;
    return request;
  }

  // The callback keeps a reference to `probe`, so the probe has to outlive the request: callers
  // wait on it before it leaves scope. A request that is refused at once records a test failure
  // and yields a null handle, so this helper suits only requests expected to be accepted.
  std::shared_ptr<core::pending_operation> buffered(const core::http_request& request,
                                                    once_probe<buffered_result>& probe)
  {
    auto op = component_->do_http_request_buffered(request,
                                                   [&probe](core::buffered_http_response response, std::error_code ec) {
                                                     probe.set({ std::move(response), ec });
                                                   });
    EXPECT_TRUE(op.has_value());
    return op ? *op : nullptr;
  }

  // Streamed counterpart of buffered(), with the same lifetime rule for `probe`. The callback runs
  // when the head is there, not the body. Its result is a variant: index 0 means success and index
  // 2 holds a bootstrap_error; error_code_of() reduces it to a plain error code.
  std::shared_ptr<core::pending_operation> streamed(const core::http_request& request,
                                                    once_probe<streamed_result>& probe)
  {
    auto op =
      component_->do_http_request(request, [&probe](core::http_response response, core::bootstrap_result result) {
        probe.set({ std::move(response), std::move(result) });
      });
    EXPECT_TRUE(op.has_value());
    return op ? *op : nullptr;
  }

  // Pulls the body one chunk at a time, waiting for each before asking for the next. An empty
  // chunk, an error and a wait that runs out all end the loop and return what was collected, so
  // the error itself is lost here. Tests that need it ask the response for one more chunk
  // afterwards, which works because this copy and the caller's response read the same body.
  static std::string read_all(core::http_response response)
  {
    std::string body;
    for (;;) {
      once_probe<std::pair<std::string, std::error_code>> piece;
      response.next_body_chunk([&piece](std::string data, std::error_code ec) { piece.set({ std::move(data), ec }); });
      auto got = piece.wait();
      if (!got || got->second || got->first.empty()) {
        return body;
      }
      body += got->first;
    }
  }

  // Gives the address in the host:port form that dispatched_to() reports and that request.endpoint
  // takes.
  std::string analytics_endpoint(std::size_t node) const
  {
    return "127.0.0.1:" + std::to_string(cluster_->port(node, "tzan"));
  }

  // Declared before component_, which is built from it: members are destroyed in reverse order, so
  // the component goes first.
  core::cluster db_{ io_.ctx() };
  std::unique_ptr<core::http_component> component_{};
  // Holds -1 until SetUp() has run. A test that repeats its scenario moves it forward, so that
  // each pass counts its own connections.
  std::int64_t baseline_{ -1 };
};

TEST_F(HttpComponentTest, BufferedAndStreamedRequestsReachTheService)
{
  configure(make_config(*cluster_, { 0 }));
  once_probe<buffered_result> first;
  // The comment inside the statement is an instruction to the test server: "rows":3 makes it
  // answer with three results, which the parsed body is checked against below.
  auto op = buffered(quellar(R"(/*tw:{"rows":3}*/ SELECT 1)", "id-buffered"), first);
  auto got = first.wait();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->second) << got->second.message();
  EXPECT_EQ(got->first.status_code(), 200U);
  EXPECT_EQ(nlohmann::json::parse(got->first.body()).at("results").size(), 3U);
  // The handle reports no id of its own, although the request was sent with "id-buffered".
  EXPECT_TRUE(op->client_context_id().empty());
  auto info = std::dynamic_pointer_cast<core::pending_operation_connection_info>(op);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dispatched_to(), analytics_endpoint(0));
  EXPECT_EQ(info->dispatched_to_host(), analytics_endpoint(0));
  // rfind() with position 0 matches at the start alone, which makes this a prefix test. The local
  // port is picked by the system and cannot be predicted, so just the address is compared.
  EXPECT_EQ(info->dispatched_from().rfind("127.0.0.1:", 0), 0U);

  // the session goes back to the pool right after the callback has returned
  ASSERT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 1; }));
  once_probe<streamed_result> second;
  auto streamed_op = streamed(quellar(R"(/*tw:{"rows":50,"rowPadding":1000}*/ SELECT 1)", "id-streamed"), second);
  auto head = second.wait();
  ASSERT_TRUE(head);
  ASSERT_EQ(head->second.index(), 0U);
  EXPECT_EQ(head->first.status_code(), 200U);
  // The body is read to its end before the connection is looked at again, because a streamed
  // exchange keeps its session until then.
  EXPECT_EQ(nlohmann::json::parse(read_all(head->first)).at("results").size(), 50U);
  EXPECT_EQ(first.calls(), 1);
  EXPECT_EQ(second.calls(), 1);

  // both went over one kept-alive connection; the record's id replaced the caller's header
  auto records = connections(*cluster_, "analytics", baseline_);
  ASSERT_EQ(records.size(), 1U);
  ASSERT_EQ(records[0].at("requests").size(), 2U);
  EXPECT_EQ(records[0].at("requests")[0].at("headers").at("client-context-id"), "id-buffered");
  EXPECT_EQ(records[0].at("requests")[1].at("headers").at("client-context-id"), "id-streamed");
  EXPECT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 1; }));
}

// A caller that lets go of the operation handle at once still has every session given back:
// after 200 sequential requests of each kind nothing is busy or connecting, and every connection
// the server still holds open is an idle session of the pool.
TEST_F(HttpComponentTest, DroppedHandlesStillGiveEverySessionBack)
{
  configure(make_config(*cluster_, { 0 }));
  constexpr int requests = 200;
  // Both kinds run against the same pool, so sessions left behind by the buffered pass would also
  // show in the counts of the streamed one.
  for (bool use_stream : { false, true }) {
    SCOPED_TRACE(use_stream ? "streamed" : "buffered");
    for (int i = 0; i < requests; ++i) {
      const auto id = std::string{ use_stream ? "dropped-s-" : "dropped-b-" } + std::to_string(i);
      if (use_stream) {
        once_probe<streamed_result> head;
        auto op = component_->do_http_request(quellar("SELECT 1", id), [&head](auto response, auto result) {
          head.set({ std::move(response), std::move(result) });
        });
        ASSERT_TRUE(op.has_value());
        // Gives up the caller's reference while the request may still be running. From here the
        // operation has to be kept alive by the component's side until the callback has run.
        op->reset();
        auto got = head.wait();
        ASSERT_TRUE(got);
        ASSERT_EQ(got->second.index(), 0U);
        // Without this the exchange would still own its session, and the count of busy sessions
        // could not be expected to reach zero.
        read_all(got->first);
      } else {
        once_probe<std::error_code> done;
        auto op = component_->do_http_request_buffered(quellar("SELECT 1", id),
                                                       [&done](auto, std::error_code ec) { done.set(ec); });
        ASSERT_TRUE(op.has_value());
        op->reset();
        auto got = done.wait();
        ASSERT_TRUE(got);
        ASSERT_FALSE(*got) << got->message();
      }
    }
    EXPECT_TRUE(eventually([&]() {
      // Both counts have to be zero in the same poll, so a session that merely moves from
      // connecting to busy does not pass.
      return manager_->busy_count(core::service_type::analytics) == 0 &&
             manager_->pending_count(core::service_type::analytics) == 0;
    }))
      << "busy " << manager_->busy_count(core::service_type::analytics);
    // Compares the server's view with the pool's. A connection that the client has lost track of
    // would still be open at the server but missing from the idle count, and the two numbers would
    // never meet.
    EXPECT_TRUE(eventually([&]() {
      return open_connections(*cluster_, "analytics", baseline_) == manager_->idle_count(core::service_type::analytics);
    }))
      << "open " << open_connections(*cluster_, "analytics", baseline_) << ", idle "
      << manager_->idle_count(core::service_type::analytics);
  }
}

TEST_F(HttpComponentTest, PerRequestCredentialsGetTheirOwnSessions)
{
  configure(make_config(*cluster_, { 0 }));
  once_probe<buffered_result> good;
  buffered(quellar("SELECT 1", "a"), good);
  ASSERT_EQ(good.wait()->first.status_code(), 200U);

  auto request = quellar("SELECT 1", "b");
  request.username = cluster_->username();
  // The server's refusal is an ordinary response with status 401, so the error code stays empty.
  // The second connection shows that the session opened with the cluster's own credentials was not
  // used for this request.
  request.password = "wrong";
  once_probe<buffered_result> bad;
  buffered(request, bad);
  auto got = bad.wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->second);
  EXPECT_EQ(got->first.status_code(), 401U);
  EXPECT_EQ(connections(*cluster_, "analytics", baseline_).size(), 2U);
}

// The kind of timeout depends on is_read_only alone: a read-only request can be repeated without
// harm and gets unambiguous_timeout, any other gets ambiguous_timeout. That holds for a zero
// timeout too. In the slow cases the head is due after 3000 ms and the deadline after 200 ms, so
// the deadline wins clearly.
TEST_F(HttpComponentTest, TimeoutsReportTheirKind)
{
  configure(make_config(*cluster_, { 0 }));
  struct timeout_case
  {
    std::string name;
    std::string statement;
    std::chrono::milliseconds timeout;
    bool read_only;
    errc::common expected;
  };
  const std::vector<timeout_case> cases{
    { "zero timeout, read-only", "SELECT 1", std::chrono::milliseconds(0), true, errc::common::unambiguous_timeout },
    { "zero timeout", "SELECT 1", std::chrono::milliseconds(0), false, errc::common::ambiguous_timeout },
    { "slow head, read-only",
      R"(/*tw:{"delayHeadersMs":3000}*/ SELECT 1)",
      std::chrono::milliseconds(200),
      true,
      errc::common::unambiguous_timeout },
    { "slow head",
      R"(/*tw:{"delayHeadersMs":3000}*/ SELECT 1)",
      std::chrono::milliseconds(200),
      false,
      errc::common::ambiguous_timeout },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = quellar(c.statement, "t-" + c.name, c.timeout);
    request.is_read_only = c.read_only;
    once_probe<buffered_result> b;
    // The buffered and the streamed request run side by side with the same deadline, so one round
    // of waiting covers both.
    buffered(request, b);
    once_probe<streamed_result> s;
    streamed(request, s);
    auto bg = b.wait();
    auto sg = s.wait();
    ASSERT_TRUE(bg && sg);
    EXPECT_EQ(bg->second, errc::make_error_code(c.expected));
    EXPECT_EQ(core::error_code_of(sg->second), errc::make_error_code(c.expected));
    // Gives a second, unwanted callback time to arrive before the calls are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(b.calls(), 1);
    EXPECT_EQ(s.calls(), 1);
  }
  // a timed-out session is never pooled with its request unanswered
  EXPECT_TRUE(eventually([&]() { return manager_->busy_count(core::service_type::analytics) == 0; }));
  // A session whose reply is still on its way would hand that reply to the next request, so
  // timed-out sessions have to be closed instead of returned.
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 0U);
}

TEST_F(HttpComponentTest, DeferredRequestsWaitForTheFirstConfiguration)
{
  once_probe<buffered_result> b;
  once_probe<streamed_result> s;
  // no timer runs while a request waits: a short timeout does not end it
  buffered(quellar("SELECT 1", "deferred-b", std::chrono::milliseconds(5000)), b);
  streamed(quellar("SELECT 1", "deferred-s", std::chrono::milliseconds(5000)), s);
  // An empty result after a second, together with no connection at the server, shows that the
  // request is held back and not merely slow.
  EXPECT_FALSE(b.wait(std::chrono::seconds(1)));
  EXPECT_EQ(connections(*cluster_, "analytics", baseline_).size(), 0U);
  configure(make_config(*cluster_, { 0 }));
  auto bg = b.wait();
  auto sg = s.wait();
  ASSERT_TRUE(bg && sg);
  EXPECT_FALSE(bg->second);
  EXPECT_EQ(bg->first.status_code(), 200U);
  EXPECT_EQ(sg->second.index(), 0U);
  EXPECT_EQ(sg->first.status_code(), 200U);
}

// A failed bootstrap reaches requests in two ways. Those already queued get it through their
// callbacks; those made later get it as the returned error and their callbacks stay unused.
TEST_F(HttpComponentTest, BootstrapErrorFailsWaitingAndNewRequests)
{
  once_probe<buffered_result> b;
  once_probe<streamed_result> s;
  buffered(quellar("SELECT 1", "e-b"), b);
  streamed(quellar("SELECT 1", "e-s"), s);
  core::impl::bootstrap_error error{
    errc::make_error_code(errc::common::unambiguous_timeout), "Unable to connect in time.", "h", "p"
  };
  // Handed straight to the manager, so the test needs no bootstrap that really fails.
  manager_->notify_bootstrap_error(error);
  auto bg = b.wait();
  auto sg = s.wait();
  ASSERT_TRUE(bg && sg);
  EXPECT_EQ(bg->second, error.ec);
  // The streamed callback receives the whole bootstrap_error, message included, while the buffered
  // one above gets just its error code.
  ASSERT_EQ(sg->second.index(), 2U);
  EXPECT_EQ(std::get<2>(sg->second).message, "Unable to connect in time.");

  // now answered at once, and the callbacks never run
  auto buffered_call =
    component_->do_http_request_buffered(quellar("SELECT 1", "e2"), [](auto, auto) { ADD_FAILURE(); });
  ASSERT_FALSE(buffered_call.has_value());
  EXPECT_EQ(buffered_call.error(), error.ec);
  auto streamed_call = component_->do_http_request(quellar("SELECT 1", "e3"), [](auto, auto) { ADD_FAILURE(); });
  ASSERT_FALSE(streamed_call.has_value());
  EXPECT_EQ(streamed_call.error().index(), 2U);
}

TEST_F(HttpComponentTest, ShutdownAndCancelEndWaitingRequestsOnce)
{
  once_probe<buffered_result> canceled_early;
  auto op = buffered(quellar("SELECT 1", "cancel-early"), canceled_early);
  // No configuration has arrived, so this request is still in the queue. Its callback has to be
  // run by the cancel itself, as there is no session to end.
  op->cancel();
  auto got = canceled_early.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, errc::make_error_code(errc::common::request_canceled));

  once_probe<streamed_result> at_shutdown;
  streamed(quellar("SELECT 1", "at-shutdown"), at_shutdown);
  // the cancelled request is not sent when bootstrap ends
  configure(make_config(*cluster_, { 0 }));
  // Cancelling an operation that has already completed must not run its callback again, which the
  // count on the next line checks.
  op->cancel();
  EXPECT_EQ(canceled_early.calls(), 1);
  EXPECT_TRUE(at_shutdown.wait());
  // The server counts attempts by client context id, so a missing key means that the request never
  // reached it.
  auto stats = control(*cluster_, "stats");
  EXPECT_FALSE(stats.at("quellarAttempts").contains("cancel-early"));

  // a new unconfigured cluster: queued work is cancelled when it closes
  core::cluster cluster(io_.ctx());
  open_held(cluster);
  core::http_component component(io_.ctx(), cluster);
  once_probe<buffered_result> closing;
  auto queued = component.do_http_request_buffered(quellar("SELECT 1", "closing"), [&closing](auto response, auto ec) {
    closing.set({ std::move(response), ec });
  });
  ASSERT_TRUE(queued.has_value());
  // Closing has to answer queued requests itself: no configuration will come to release them, and
  // their callbacks would otherwise never run.
  close_cluster(cluster);
  EXPECT_EQ(closing.wait()->second, errc::make_error_code(errc::common::request_canceled));
  // After the close there is no queue to wait in. The refusal is returned at once with
  // cluster_closed, unlike the request above, which was accepted and then answered with
  // request_canceled.
  auto refused = component.do_http_request_buffered(quellar("SELECT 1", "closed"), [](auto, auto) { ADD_FAILURE(); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), errc::make_error_code(errc::network::cluster_closed));
}

// The drain takes a waiting request out of the queue and starts it a moment later. A cancel in
// that window (here from a log line of the check-out, which only an unknown network name writes)
// is answered with request_canceled, and the request is never sent.
TEST_F(HttpComponentTest, CancelWhileTheDrainDispatchesIsHonoured)
{
  for (bool use_stream : { false, true }) {
    SCOPED_TRACE(use_stream ? "streamed" : "buffered");
    // Each pass uses a cluster of its own, because the queue is drained when the first
    // configuration arrives and the fixture's cluster would be configured for the second pass.
    core::cluster cluster(io_.ctx());
    open_held(cluster);
    auto manager = cluster.http_session_manager().second;
    core::http_component component(io_.ctx(), cluster);
    const std::string id = use_stream ? "drain-cancel-s" : "drain-cancel-b";
    once_probe<std::error_code> done;
    std::shared_ptr<core::pending_operation> op;
    if (use_stream) {
      auto r =
        component.do_http_request(quellar("SELECT 1", id), [&done](core::http_response, core::bootstrap_result result) {
          done.set(core::error_code_of(result));
        });
      ASSERT_TRUE(r.has_value());
      op = *r;
    } else {
      auto r = component.do_http_request_buffered(
        quellar("SELECT 1", id), [&done](core::buffered_http_response, std::error_code ec) { done.set(ec); });
      ASSERT_TRUE(r.has_value());
      op = *r;
    }
    std::atomic_bool canceled{ false };
    // The handler runs on the thread that writes the line, so the cancel happens in the middle of
    // the check-out and not some time after it. The exchange() keeps it to one cancel even if the
    // line is written again.
    core::logger::set_custom_logger(
      [&op, &canceled](std::string_view message, core::logger::level, core::logger::log_location) {
        if (message.find("is not found, fallback") != std::string_view::npos && !canceled.exchange(true)) {
          op->cancel();
        }
      });
    auto options = options_;
    options.network = "not-a-network";
    // Goes to the manager directly, since the changed network name must apply to this cluster
    // alone.
    manager->apply_cluster_config(make_config(*cluster_, { 0 }), options);
    // The handler refers to `op` and `canceled`, which are local to this pass, so it has to be
    // removed before they go.
    core::logger::clear_custom_logger();
    // Checked without waiting: the line is expected to have been written by the time
    // apply_cluster_config() returns. If it was not, the cancel never hit the window and the
    // checks below would prove nothing.
    ASSERT_TRUE(canceled);
    EXPECT_EQ(done.wait(), errc::make_error_code(errc::common::request_canceled));
    op->cancel();
    EXPECT_EQ(done.calls(), 1);
    EXPECT_FALSE(control(*cluster_, "stats").at("quellarAttempts").contains(id));
    close_cluster(cluster);
  }
}

// A server with a short keep-alive timeout closes the pooled connection: the pool lets it go
// when the server does, so the next request goes out on a fresh connection and succeeds.
TEST_F(HttpComponentTest, RequestAfterTheServersIdleCloseGetsAFreshConnection)
{
  // The server closes a connection after 50 ms without use, far sooner than the 30 s for which the
  // client would keep it.
  control(*cluster_, "setHttpBehaviour", { { "service", "analytics" }, { "idleCloseMs", 50 } });
  configure(make_config(*cluster_, { 0 }));
  for (bool use_stream : { false, true }) {
    SCOPED_TRACE(use_stream ? "streamed" : "buffered");
    once_probe<buffered_result> first;
    buffered(quellar("SELECT 1", "before-idle-close"), first);
    ASSERT_FALSE(first.wait()->second);
    ASSERT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
    // The server's record can show the close before the client has noticed it. Waiting for the
    // pool as well makes sure that the next request cannot be given the dead session.
    ASSERT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 0; }));
    if (use_stream) {
      once_probe<streamed_result> second;
      streamed(quellar("SELECT 1", "after-idle-close"), second);
      auto got = second.wait();
      ASSERT_TRUE(got);
      ASSERT_EQ(got->second.index(), 0U) << core::error_code_of(got->second).message();
      EXPECT_EQ(got->first.status_code(), 200U);
      read_all(got->first);
    } else {
      once_probe<buffered_result> second;
      buffered(quellar("SELECT 1", "after-idle-close"), second);
      auto got = second.wait();
      ASSERT_TRUE(got);
      ASSERT_FALSE(got->second) << got->second.message();
      EXPECT_EQ(got->first.status_code(), 200U);
    }
    ASSERT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
    EXPECT_EQ(connections(*cluster_, "analytics", baseline_).size(), 2U);
    // Starts the next pass from zero. Each pass opens two connections, one before and one after
    // the idle close; with the old baseline the second pass would count four. The wait for zero
    // open connections above keeps a connection of this pass from being carried over.
    baseline_ = last_connection_id(*cluster_);
  }
}

// Watches the core's log lines and acts on some of them on the thread that writes them, so that a
// test can hold that thread at a chosen step. Each watch acts once; the lines stay for the test.
class log_steps
{
public:
  using action = std::function<void()>;

  // The handler holds its own reference to the shared state and none to this object, so a line
  // that is being handled while the object goes away still finds its lock and lists.
  log_steps()
  {
    core::logger::set_custom_logger(
      [state = state_](std::string_view message, core::logger::level /* lvl */, core::logger::log_location) {
        // Filled under the lock but run after it is released. An action may log, add a watch or
        // call wait_for(), and each of these takes the same mutex, which cannot be locked twice by
        // one thread.
        action act{};
        {
          const std::scoped_lock lock(state->mutex);
          state->lines.emplace_back(message);
          for (auto& watch : state->watches) {
            // The thread has to match as well as the text, so a line with the same words from the
            // I/O thread does not set off a watch meant for the test thread.
            if (watch.act && watch.thread == std::this_thread::get_id() &&
                message.find(watch.text) != std::string_view::npos) {
              // Swapping with the empty `act` disarms the watch, since an empty action is skipped
              // above. The watch stays in the list, and one line sets off at most one action.
              std::swap(act, watch.act);
              break;
            }
          }
        }
        // Comes before the action, because the action may block for seconds while another thread
        // waits for this very line.
        state->arrived.notify_all();
        if (act) {
          act();
        }
      });
  }
  ~log_steps() { core::logger::clear_custom_logger(); }
  log_steps(const log_steps&) = delete;
  log_steps& operator=(const log_steps&) = delete;
  log_steps(log_steps&&) = delete;
  log_steps& operator=(log_steps&&) = delete;

  // Runs `act` inside the first line that contains `text` written by the calling thread.
  void on_own_line(std::string text, action act)
  {
    // The caller's thread id is stored with the watch, so this has to be called from the thread
    // that will write the line.
    const std::scoped_lock lock(state_->mutex);
    state_->watches.push_back({ std::move(text), std::this_thread::get_id(), std::move(act) });
  }

  // Waits until some line contains `text`; false after `limit`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5))
  {
    std::unique_lock lock(state_->mutex);
    // The predicate looks through the lines kept so far, so a line written before the call counts
    // and returns true at once. There is no gap between an event and the start of the wait in
    // which it could be missed.
    return state_->arrived.wait_for(lock, limit, [&]() {
      return std::any_of(state_->lines.begin(), state_->lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      });
    });
  }

private:
  struct watch
  {
    std::string text;
    std::thread::id thread;
    action act;
  };
  struct state
  {
    std::mutex mutex{};
    std::condition_variable arrived{};
    // Grows for the life of the object and is not trimmed, which is what lets wait_for() find
    // earlier lines.
    std::vector<std::string> lines{};
    std::vector<watch> watches{};
  };
  std::shared_ptr<state> state_{ std::make_shared<state>() };
};

// Two closes in a row before the request is written, the first told on the caller's thread and
// that thread held after the move until the I/O thread has moved the request a second time: the
// late end of the first exchange leaves the command's session alone. The request is answered on a
// third connection, which goes back to the pool only once its body has been read.
TEST_F(HttpComponentTest, TwoClosesBeforeTheWriteLeaveTheAnsweringSessionToItsExchange)
{
  configure(make_config(*cluster_, { 0, 1 }));
  // one pooled connection to each node, node 0's first in the pool
  for (std::size_t node : { 0U, 1U }) {
    auto request = quellar(R"(/*tw:{"rows":2}*/ SELECT 1)", "pooled-" + std::to_string(node));
    // Pins the request to one node, so the pool ends up with a connection to each instead of two
    // to the same one.
    request.endpoint = analytics_endpoint(node);
    once_probe<streamed_result> pooled;
    streamed(request, pooled);
    auto got = pooled.wait();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->second.index(), 0U);
    read_all(got->first);
    // The index doubles as the expected count: one idle session after node 0, two after node 1.
    // Waiting here also fixes the order in which they enter the pool.
    ASSERT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == node + 1; }));
  }

  log_steps steps;
  // Two promises set the order between the test thread and the I/O thread. The I/O thread reports
  // that node 1 has closed its connection; the test thread then reports that the first move is
  // posted, which releases the I/O thread to carry it out. The test thread stays held until the
  // log shows the second move.
  std::promise<void> second_close_made;
  auto second_close_ready = second_close_made.get_future().share();
  std::promise<void> first_move_told;
  auto first_move_ready = first_move_told.get_future().share();
  std::atomic_bool first_close_seen{ false };
  std::atomic_bool second_move_seen{ false };
  // Between the check-out of node 0's connection and the write, on this thread: node 0 closes it,
  // and the session hears of it. Then the I/O thread is held while node 1 closes the other pooled
  // connection, so that the move finds that one in the pool with its close not yet told.
  steps.on_own_line(R"(client_context_id="two-closes")", [&]() {
    control(*cluster_, "killConnections", { { "node", 0 }, { "service", "analytics" } });
    first_close_seen = steps.wait_for("IO error while reading from the socket");
    // The log line comes from within the session's handling of the error; the pause gives that
    // handling time to finish before the I/O thread is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::promise<void> holding;
    auto held = holding.get_future();
    asio::post(io_.ctx(), [&holding, second_close_made = &second_close_made, first_move_ready]() mutable {
      holding.set_value();
      control(*cluster_, "killConnections", { { "node", 1 }, { "service", "analytics" } });
      eventually([]() { return open_connections(*cluster_, "analytics") == 0; });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Sent only after the server has closed the connection and a pause has passed, so the close
      // is pending on the client's socket while the blocked I/O thread cannot yet tell the
      // session.
      second_close_made->set_value();
      // Keeps the I/O thread blocked until the first move is told. The limit of 5 s lets a run
      // whose expected line never comes fail instead of hang.
      first_move_ready.wait_for(std::chrono::seconds(5));
    });
    // The test thread goes on to write only once the blocking job is running; otherwise the I/O
    // thread could still handle other work first.
    held.wait();
  });
  // the first move has been posted: this thread waits to end its exchange until the second move
  steps.on_own_line("HTTP request moves to another connection (1 of 3)", [&]() {
    second_close_ready.wait_for(std::chrono::seconds(5));
    first_move_told.set_value();
    // Keeps the first exchange from ending until the request has moved again, which makes its end
    // the late one that must not touch the newer session.
    second_move_seen = steps.wait_for("HTTP request moves to another connection (2 of 3)");
  });

  once_probe<streamed_result> answer;
  // rows 300 ms apart: the body cannot come with the head, so the exchange is still on when the
  // head is answered
  streamed(quellar(R"(/*tw:{"rows":3,"delayRowsMs":300}*/ SELECT 1)", "two-closes"), answer);
  auto got = answer.wait();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->second.index(), 0U) << core::error_code_of(got->second).message();
  // These two flags show that the planned order really happened. Without them the test could pass
  // on a run in which no connection was closed at the critical moment.
  EXPECT_TRUE(first_close_seen);
  EXPECT_TRUE(second_move_seen);
  EXPECT_EQ(got->first.status_code(), 200U);
  // the body is still to be read: its exchange owns the session
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The rows come 300 ms apart and the pause above is 100 ms, so the body is unfinished here. An
  // idle session now would mean that the late end of an earlier exchange had given it back.
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 0U);
  EXPECT_EQ(nlohmann::json::parse(read_all(got->first)).at("results").size(), 3U);
  EXPECT_TRUE(eventually([&]() { return manager_->idle_count(core::service_type::analytics) == 1; }));
  EXPECT_EQ(answer.calls(), 1);

  const auto records = connections(*cluster_, "analytics", baseline_);
  ASSERT_EQ(records.size(), 3U) << describe_connections(records);
  // the two closed connections carried their first request alone; the third the moved one, once
  EXPECT_EQ(records[0].at("requests").size(), 1U) << describe_connections(records);
  EXPECT_EQ(records[1].at("requests").size(), 1U) << describe_connections(records);
  ASSERT_EQ(records[2].at("requests").size(), 1U) << describe_connections(records);
  EXPECT_EQ(records[2].at("requests")[0].at("headers").at("client-context-id"), "two-closes");
}

TEST_F(HttpComponentTest, FailsOverFromARefusingNode)
{
  const auto refused = fixture_port(*cluster_, "refusedPort");
  // Node 0 is announced with a port that refuses connections, while node 1 keeps its real ones. A
  // request that starts at node 0 has to move on within its 10 s.
  configure(make_config(*cluster_, { 0, 1 }, { { 0, { refused, refused } } }));
  // Several requests in a row, so that the outcome does not hang on which node the first one
  // happens to pick.
  for (int i = 0; i < 6; ++i) {
    once_probe<buffered_result> done;
    auto op = buffered(quellar("SELECT 1", "failover-" + std::to_string(i), std::chrono::seconds(10)), done);
    auto got = done.wait();
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->second) << got->second.message();
    EXPECT_EQ(got->first.status_code(), 200U);
    auto info = std::dynamic_pointer_cast<core::pending_operation_connection_info>(op);
    // The handle names the node that served the request, not one that was tried before it.
    EXPECT_EQ(info->dispatched_to(), analytics_endpoint(1));
  }
}

TEST_F(HttpComponentTest, NodeThatNeverAcceptsEndsInTheDeadline)
{
  const auto silent = fixture_port(*cluster_, "neverAcceptPort");
  configure(make_single_port_config(*cluster_, silent));
  once_probe<buffered_result> timed_out;
  // The deadline of 800 ms is longer than the 200 ms for one connect attempt, so a failed attempt
  // alone must not end the request. As it is not marked read-only, the deadline reports
  // ambiguous_timeout.
  buffered(quellar("SELECT 1", "silent", std::chrono::milliseconds(800)), timed_out);
  once_probe<streamed_result> canceled;
  auto op = streamed(quellar("SELECT 1", "silent-cancel", std::chrono::seconds(20)), canceled);
  // Lets the request start to connect, so that the cancel meets a connection attempt and not a
  // request that has yet to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  op->cancel();
  EXPECT_EQ(core::error_code_of(canceled.wait()->second), errc::make_error_code(errc::common::request_canceled));
  EXPECT_EQ(timed_out.wait()->second, errc::make_error_code(errc::common::ambiguous_timeout));
  // Attempts that were under way at the deadline or the cancel may still end in this time; none of
  // them may answer the request again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(timed_out.calls(), 1);
  EXPECT_EQ(canceled.calls(), 1);
}

TEST_F(HttpComponentTest, NoNodeWithTheServiceFailsTheCallback)
{
  configure(make_config(*cluster_, { 0 }));
  auto request = quellar("SELECT 1", "no-service");
  // The configuration is there but offers no node for this service. The request is still accepted,
  // and the failure arrives through the callback, which is why the helpers with their check for a
  // returned handle can be used.
  request.type = core::service_type::eventing;
  once_probe<buffered_result> b;
  buffered(request, b);
  EXPECT_EQ(b.wait()->second, errc::make_error_code(errc::common::service_not_available));
  once_probe<streamed_result> s;
  streamed(request, s);
  EXPECT_EQ(core::error_code_of(s.wait()->second), errc::make_error_code(errc::common::service_not_available));
}

TEST_F(HttpComponentTest, CancelAfterTheHeadEndsTheBody)
{
  configure(make_config(*cluster_, { 0 }));
  once_probe<streamed_result> head;
  // 100000 rows at 20 ms each would take about 2000 seconds, so the body cannot have ended by
  // itself when the cancel comes.
  auto op = streamed(quellar(R"(/*tw:{"rows":100000,"rowPadding":100,"delayRowsMs":20}*/ SELECT 1)", "long"), head);
  auto got = head.wait();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->second.index(), 0U);
  op->cancel();
  // Uses up chunks that had arrived before the cancel and stops at the error. The extra read below
  // then shows that the body keeps reporting request_canceled to later readers.
  read_all(got->first);
  once_probe<std::pair<std::string, std::error_code>> after;
  got->first.next_body_chunk([&after](std::string data, std::error_code ec) { after.set({ std::move(data), ec }); });
  auto last = after.wait();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->first.empty());
  EXPECT_EQ(last->second, errc::make_error_code(errc::common::request_canceled));
  EXPECT_EQ(head.calls(), 1);
  // The rest of the body is still unread on this connection, so it cannot serve another request
  // and has to be closed, not pooled.
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
  EXPECT_EQ(manager_->idle_count(core::service_type::analytics), 0U);
}

// Replies the HTTP parser refuses, from a port that answers with bytes of its own: the request
// fails at once with protocol_error, never with the cancel that a caller would take for its own;
// a warning names llhttp's fault and quotes none of the reply; the connection is closed and the
// next request of the service goes out on a fresh one. A streamed reply whose body breaks after
// its head fails its body the same way.
TEST_F(HttpComponentTest, RepliesTheParserRefusesFailWithProtocolError)
{
  struct refused_case
  {
    const char* name;
    // Either one string or an array of pieces. The array keeps the valid head apart from the
    // broken chunk, so that the head can be delivered before the parser meets the fault.
    nlohmann::json raw;
    const char* fault;
    // the head is whole before the fault: a streamed request gets its head, its body fails
    bool fault_in_body;
  };
  // every reply carries this text; neither the log nor the caller may see it
  const std::string marker = "hush-7f3a";
  // Each case breaks one part of a reply: the protocol name, the status code ("2O0" has a letter O
  // in the middle), a header line without a colon, and a chunk size that starts with "zz". Only
  // the last has a complete head before the fault.
  const std::vector<refused_case> cases{
    { "not HTTP at all", "TWNP/2 " + marker + " ready for frames\r\n", "HPE_INVALID_CONSTANT", false },
    { "a status line that is malformed",
      "HTTP/1.1 2O0 " + marker + "\r\ncontent-length: 2\r\n\r\n{}",
      "HPE_INVALID_STATUS",
      false },
    { "a header line without its colon",
      "HTTP/1.1 200 OK\r\nx-note " + marker + "\r\ncontent-length: 2\r\n\r\n{}",
      "HPE_INVALID_HEADER_TOKEN",
      false },
    { "a chunk size that is not a number, after the head",
      nlohmann::json::array(
        { "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n", "zz" + marker + "\r\n{}\r\n0\r\n\r\n" }),
      "HPE_INVALID_CHUNK_SIZE",
      true },
  };
  configure(make_config(*cluster_, { 0 }));
  // the record of the connection that carried the request of this client context id
  auto connection_of = [this](const std::string& id) -> std::optional<nlohmann::json> {
    for (const auto& record : connections(*cluster_, "analytics", baseline_)) {
      for (const auto& request : record.at("requests")) {
        if (request.at("headers").value("client-context-id", "") == id) {
          return record;
        }
      }
    }
    // The server may not have recorded the request yet, so callers poll or check the result before
    // using it.
    return std::nullopt;
  };
  const auto protocol_error = errc::make_error_code(errc::network::protocol_error);
  int round = 0;
  for (const auto& c : cases) {
    for (bool use_stream : { false, true }) {
      SCOPED_TRACE(std::string{ c.name } + (use_stream ? ", streamed" : ", buffered"));
      const auto id = "refused-" + std::to_string(++round);
      // A new capture for each round, made before the request, so a warning from an earlier round
      // cannot satisfy the search below.
      test::log_capture logs;
      // The rule applies once. The follow-up request later in the round therefore gets a normal
      // answer, although it goes to the same service.
      control(*cluster_, "addHttpRule", { { "service", "analytics" }, { "times", 1 }, { "raw", c.raw } });
      const auto start = std::chrono::steady_clock::now();
      std::error_code ec{};
      bool failed_in_body = false;
      if (use_stream) {
        once_probe<streamed_result> head;
        streamed(quellar("SELECT 1", id), head);
        auto got = head.wait();
        ASSERT_TRUE(got);
        ec = core::error_code_of(got->second);
        // A fault after the head leaves the first callback without an error, and the error is then
        // taken from the body. If the head already failed, `ec` holds that error and goes to the
        // common check below.
        if (!ec && c.fault_in_body) {
          EXPECT_EQ(got->first.status_code(), 200U);
          // read_all() stops at the error without reporting it, so the body is asked once more to
          // learn which error it was.
          read_all(got->first);
          once_probe<std::pair<std::string, std::error_code>> after;
          got->first.next_body_chunk([&after](std::string data, std::error_code e) {
            after.set({ std::move(data), e });
          });
          auto last = after.wait();
          ASSERT_TRUE(last);
          EXPECT_TRUE(last->first.empty());
          ec = last->second;
          failed_in_body = true;
        }
      } else {
        once_probe<buffered_result> done;
        buffered(quellar("SELECT 1", id), done);
        auto got = done.wait();
        ASSERT_TRUE(got);
        ec = got->second;
        // the body tells the caller why, in place of what was collected
        EXPECT_NE(got->first.body().find(c.fault), std::string::npos) << got->first.body();
        EXPECT_NE(got->first.body().find("the analytics service's reply is not HTTP"), std::string::npos)
          << got->first.body();
        EXPECT_EQ(got->first.body().find(marker), std::string::npos) << got->first.body();
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      std::printf("[ refused  ] %s, %s: %s %s in %lld ms\n",
                  c.name,
                  use_stream ? "streamed" : "buffered",
                  ec.message().c_str(),
                  failed_in_body ? "from the body" : "from the request",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      EXPECT_EQ(ec, protocol_error) << ec.message();
      // at once, not at the 10 s deadline
      EXPECT_LT(elapsed, std::chrono::seconds(3));

      const auto warnings = logs.at(core::logger::level::warn);
      // Other warnings may be written in the same round, so the parser's line is searched for by
      // its text and not by position.
      const auto line = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("response refused by the HTTP parser") != std::string::npos;
      });
      ASSERT_NE(line, warnings.end());
      EXPECT_NE(line->find(std::string{ "(" } + c.fault + ")"), std::string::npos) << *line;
      // The marker is looked for in each captured record, whatever its level, and not just in the
      // warning found above.
      for (const auto& record : logs.take()) {
        EXPECT_EQ(record.message.find(marker), std::string::npos) << record.message;
      }

      // the refused connection is closed, and the next request gets another one
      EXPECT_TRUE(eventually([&]() {
        // No record yet counts as not closed, so the poll goes on until the request is recorded
        // and its connection has ended.
        const auto carried = connection_of(id);
        return carried && !carried->at("open").get<bool>();
      }))
        << "the refused connection stays open";
      const auto next_id = "after-" + id;
      once_probe<buffered_result> next;
      buffered(quellar("SELECT 1", next_id), next);
      auto after = next.wait();
      ASSERT_TRUE(after);
      EXPECT_FALSE(after->second) << after->second.message();
      EXPECT_EQ(after->first.status_code(), 200U);
      const auto refused_on = connection_of(id);
      const auto next_on = connection_of(next_id);
      ASSERT_TRUE(refused_on && next_on);
      EXPECT_NE(refused_on->at("id"), next_on->at("id"));
    }
  }
}

// Thousands of requests whose responses race their timeouts, cancels and the shutdown: each
// callback runs exactly once, and nothing stays connected afterwards.
TEST_F(HttpComponentTest, EveryOperationCompletesExactlyOnceUnderRaces)
{
  configure(make_config(*cluster_, { 0, 1 }));
  constexpr int operations = 2000;
  constexpr int threads = 4;
  // One counter for each operation, sized once: atomics cannot be moved, so this vector must not
  // grow.
  std::vector<std::atomic_int> calls(operations);
  std::atomic_int completed{ 0 };
  std::vector<std::shared_ptr<core::pending_operation>> ops(operations);
  std::mutex ops_mutex;

  auto issue = [&](int t) {
    // A fixed seed for each thread (1, 7920, 15839 and 23758) repeats the same delays, timeouts
    // and cancels in each run. The interleaving of the threads still varies.
    std::mt19937 gen(static_cast<unsigned>(t) * 7919U + 1U);
    // The threads share out the indices by stride: thread 1 takes 1, 5, 9 and so on, 500
    // operations each, so no index is issued twice.
    for (int i = t; i < operations; i += threads) {
      const int delay = static_cast<int>(gen() % 15);
      // Timeouts of 0 to 19 ms against delays of 0 to 14 ms let either side win: a delay of 12
      // with a timeout of 5 times out, the reverse will usually be answered.
      const auto timeout = std::chrono::milliseconds(gen() % 20);
      const bool use_stream = gen() % 2 == 0;
      auto request = quellar(
        R"(/*tw:{"delayHeadersMs":)" + std::to_string(delay) + R"(}*/ SELECT 1)", "race-" + std::to_string(i), timeout);
      auto on_done = [&calls, &completed, i]() {
        // `completed` rises on the first call for an index alone, so reaching 2000 means that each
        // operation has been answered. A repeated call shows up in `calls` instead and cannot hide
        // a missing one.
        if (calls[static_cast<std::size_t>(i)].fetch_add(1) == 0) {
          completed.fetch_add(1);
        }
      };
      std::shared_ptr<core::pending_operation> op;
      if (use_stream) {
        auto r = component_->do_http_request(request, [on_done](core::http_response response, core::bootstrap_result) {
          // The body is not going to be read, so the response is closed here; otherwise its
          // exchange could keep the session.
          response.close();
          on_done();
        });
        op = r ? *r : nullptr;
      } else {
        auto r = component_->do_http_request_buffered(
          request, [on_done](core::buffered_http_response, std::error_code) { on_done(); });
        op = r ? *r : nullptr;
      }
      ASSERT_NE(op, nullptr);
      if (gen() % 3 == 0) {
        op->cancel();
      }
      // Locked only to store the handle, after the possible cancel. Until then the slot is null,
      // which the cancelling thread skips.
      std::scoped_lock lock(ops_mutex);
      ops[static_cast<std::size_t>(i)] = op;
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(issue, t);
  }
  // late cancels from another thread while responses arrive
  std::thread canceller([&]() {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::shared_ptr<core::pending_operation>> snapshot;
      {
        std::scoped_lock lock(ops_mutex);
        // Copied under the lock and cancelled outside it, so that callbacks run by a cancel do not
        // hold up the threads that issue requests.
        snapshot = ops;
      }
      // Round 3 takes indices 3, 23, 43 and so on, 100 in each round. Over the 20 rounds each
      // index is visited once, and is cancelled if it has been issued by then.
      for (std::size_t i = static_cast<std::size_t>(round); i < snapshot.size(); i += 20) {
        if (snapshot[i]) {
          snapshot[i]->cancel();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Once the workers and the cancelling thread have ended, `ops` can be read below without the
  // lock.
  for (auto& w : workers) {
    w.join();
  }
  canceller.join();
  ASSERT_TRUE(eventually([&]() { return completed.load() == operations; })) << completed.load();
  // Time for stray second callbacks to show up in the counters before they are compared with 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < operations; ++i) {
    ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "operation " << i;
  }
  manager_->close_all_sessions();
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
  // By now each operation has been answered and its session closed. The final count shows that
  // such a late cancel does not run a callback again.
  for (auto& op : ops) {
    op->cancel();
  }
  for (int i = 0; i < operations; ++i) {
    EXPECT_EQ(calls[static_cast<std::size_t>(i)].load(), 1);
  }
}

// Requests in flight while the manager closes: each still completes exactly once.
TEST_F(HttpComponentTest, ShutdownRacingRequestsCompletesEachOnce)
{
  configure(make_config(*cluster_, { 0, 1 }));
  constexpr int operations = 600;
  std::vector<std::atomic_int> calls(operations);
  std::atomic_int completed{ 0 };
  std::thread closer([&]() {
    // Long enough for requests to be in flight and short enough to land while others are being
    // issued or answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    manager_->close_all_sessions();
  });
  std::mt19937 gen(42);
  for (int i = 0; i < operations; ++i) {
    // Delays of 0 to 19 ms stay well below the timeouts of 50 to 149 ms, so here the shutdown is
    // the main rival of the responses, not the deadline.
    auto request = quellar(R"(/*tw:{"delayHeadersMs":)" + std::to_string(gen() % 20) + R"(}*/ SELECT 1)",
                           "closing-" + std::to_string(i),
                           std::chrono::milliseconds(50 + gen() % 100));
    auto on_done = [&calls, &completed, i]() {
      if (calls[static_cast<std::size_t>(i)].fetch_add(1) == 0) {
        completed.fetch_add(1);
      }
    };
    if (i % 2 == 0) {
      auto r = component_->do_http_request(request, [on_done](core::http_response response, core::bootstrap_result) {
        response.close();
        on_done();
      });
      // Holds for requests made after the closer has run too: closing the sessions does not close
      // the cluster, so new requests are still accepted.
      ASSERT_TRUE(r.has_value());
    } else {
      auto r = component_->do_http_request_buffered(
        request, [on_done](core::buffered_http_response, std::error_code) { on_done(); });
      ASSERT_TRUE(r.has_value());
    }
    if (i % 50 == 0) {
      // Twelve pauses of 2 ms, at 0, 50 and so on up to 550, stretch the issuing over at least 24
      // ms and bring it nearer to the close at 30 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  closer.join();
  ASSERT_TRUE(eventually([&]() { return completed.load() == operations; })) << completed.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < operations; ++i) {
    ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "operation " << i;
  }
  // Requests issued after the first close may have opened new connections and left them in the
  // pool. These have to be closed too before the server can be expected to show none.
  manager_->close_all_sessions();
  EXPECT_TRUE(eventually([&]() { return open_connections(*cluster_, "analytics", baseline_) == 0; }));
}
} // namespace
