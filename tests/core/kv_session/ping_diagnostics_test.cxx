// Ping, the diagnostics record, granted features and the collection cache of a key-value session.

#include "session_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
// Checks what a session on a one-node cluster tells about itself: ping results, diagnostics,
// granted features and collection uids. Pings deliver to a ping_recorder, which stores reports
// under a mutex and wakes the test thread waiting for the first one. Tests script the node through
// its control URL before sending the request that the script should affect. Where reports are
// counted, the session is stopped first, so that a second report caused by the stop would be
// counted too.
class ping_recorder : public core::diag::ping_reporter
{
public:
  void report(core::diag::endpoint_ping_info&& info) override
  {
    {
      std::scoped_lock lock(mutex_);
      reports_.emplace_back(std::move(info));
    }
    // Notifies after the inner scope has released the mutex, so the woken thread does not run
    // straight into a held lock.
    changed_.notify_all();
  }

  // Waits for the first report (a generous bound: every ping has a deadline of its own).
  core::diag::endpoint_ping_info wait_for_report()
  {
    std::unique_lock lock(mutex_);
    // The predicate covers a report that came in before the wait began, as well as spurious
    // wakeups.
    changed_.wait_for(lock, std::chrono::seconds(20), [this]() { return !reports_.empty(); });
    // After 20 seconds without a report a placeholder is returned, so the test fails on its
    // expectations instead of calling front() on an empty vector. Later reports do not change the
    // result; count() is what reveals them.
    return reports_.empty() ? core::diag::endpoint_ping_info{ {}, "no report" } : reports_.front();
  }

  std::size_t count()
  {
    std::scoped_lock lock(mutex_);
    return reports_.size();
  }

private:
  std::mutex mutex_{};
  std::condition_variable changed_{};
  std::vector<core::diag::endpoint_ping_info> reports_{};
};

class KvSessionPing : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  // Builds the session without bootstrapping it, which lets tests look at the state before the
  // first connection.
  core::io::mcbp_session make_session(core::cluster_options options = {})
  {
    return core::io::mcbp_session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_), options),
      nullptr,
      std::string{ "default" });
  }

  core::io::mcbp_session open_session()
  {
    auto session = make_session();
    const auto outcome = test::bootstrap_and_wait(session);
    // A function returning a value cannot use ASSERT_*, so a failed bootstrap is recorded and the
    // caller still gets the session.
    EXPECT_FALSE(outcome.ec) << outcome.ec.message();
    return session;
  }

  std::string kv_address() const { return "127.0.0.1:" + std::to_string(cluster_->port(0, "kv")); }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionPing::cluster_{};

std::string
timeout_text()
{
  // The number and message are taken from the error code itself, so the expected text follows the
  // error category instead of repeating its values.
  const std::error_code timeout{ errc::common::unambiguous_timeout };
  return fmt::format("code={}, message={}, reason=do_not_retry", timeout.value(), timeout.message());
}

TEST_F(KvSessionPing, OneReportPerPingOfABootstrappedSession)
{
  struct row
  {
    const char* name;
    // An empty initializer gives a null json value, which the loop tests with is_null() to decide
    // whether to add a rule.
    nlohmann::json rule; // for the NOOP, empty: answered normally
    std::optional<std::chrono::milliseconds> timeout;
    bool stop_before;
    bool stop_while_waiting;
    core::diag::ping_state state;
    std::optional<std::string> error; // substring of the report's error text
  };
  // The rows expecting a timeout silence the node, so no answer can beat the deadline. The max()
  // and min() rows guard the deadline arithmetic: turning milliseconds::max() into nanoseconds
  // multiplies it by 1,000,000, which does not fit in 64 bits, yet the ping must still be answered
  // normally.
  const std::vector<row> rows{
    { "answered", {}, {}, false, false, core::diag::ping_state::ok, {} },
    { "not answered in time",
      { { "noReply", true } },
      std::chrono::milliseconds{ 1 },
      false,
      false,
      core::diag::ping_state::timeout,
      timeout_text() },
    { "answered with a failure status",
      { { "status", 0x86 } },
      {},
      false,
      false,
      core::diag::ping_state::error,
      "code=" },
    // deadlines at the ends of the clock's range
    { "timeout beyond the clock's range",
      {},
      std::chrono::milliseconds::max(),
      false,
      false,
      core::diag::ping_state::ok,
      {} },
    { "timeout far in the past",
      { { "noReply", true } },
      std::chrono::milliseconds::min(),
      false,
      false,
      core::diag::ping_state::timeout,
      timeout_text() },
    { "session already stopped", {}, {}, true, false, core::diag::ping_state::error, "reason=" },
    { "session stops while waiting",
      { { "noReply", true } },
      std::chrono::seconds{ 30 },
      false,
      true,
      core::diag::ping_state::error,
      fmt::format("code={}", std::error_code{ errc::common::request_canceled }.value()) },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cluster_control(cluster_->control_url(), "reset");
    // The bootstrap is finished before the rule is added, so the rule meets the ping's NOOP and
    // not the opening exchange.
    auto session = open_session();
    if (!r.rule.is_null()) {
      // The row is const, so the opcode and the count are added to a copy.
      auto rule = r.rule;
      rule["opcode"] = 0x0a;
      rule["times"] = 1;
      cluster_control(cluster_->control_url(), "addKvRule", rule);
    }
    if (r.stop_before) {
      session.stop(retry_reason::do_not_retry);
    }
    auto recorder = std::make_shared<ping_recorder>();
    // An empty optional leaves the choice of the deadline to the session.
    session.ping(recorder, r.timeout);
    if (r.stop_while_waiting) {
      // the NOOP has reached the node before the session stops
      for (int attempt = 0; attempt < 500; ++attempt) {
        if (cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0x0a", 0) > 0) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      session.stop(retry_reason::do_not_retry);
    }
    const auto report = recorder->wait_for_report();
    EXPECT_EQ(report.state, r.state) << report.error.value_or("");
    EXPECT_EQ(report.type, core::service_type::kv);
    EXPECT_EQ(report.id, session.id());
    // This holds for the row stopped before the ping as well, so the session has to keep its
    // remote and local addresses after stop().
    EXPECT_EQ(report.remote, kv_address());
    EXPECT_NE(report.local, "0.0.0.0:0");
    EXPECT_EQ(report.bucket, std::optional<std::string>{ "default" });
    // A substring is enough here: "reason=" or "code=" shows which form the text has without tying
    // the row to the complete message.
    if (r.error) {
      ASSERT_TRUE(report.error.has_value());
      EXPECT_NE(report.error->find(*r.error), std::string::npos) << *report.error;
    } else {
      // The streamed dereference is evaluated only when the expectation fails, which is when the
      // error has a value.
      EXPECT_FALSE(report.error.has_value()) << *report.error;
    }
    // In the two stop rows this is a second stop(), which must not produce another report. In the
    // others it would expose a ping handler left pending after its report.
    session.stop(retry_reason::do_not_retry);
    EXPECT_EQ(recorder->count(), 1U);
  }
}

TEST_F(KvSessionPing, SecondPingDoesNotTakeAwayTheFirstPingsDeadline)
{
  auto session = open_session();
  // With "times" at 1 the rule swallows the first NOOP and lets the second through, so the order
  // of the two pings below matters.
  cluster_control(cluster_->control_url(), "addKvRule", { { "opcode", 0x0a }, { "noReply", true }, { "times", 1 } });
  auto first = std::make_shared<ping_recorder>();
  auto second = std::make_shared<ping_recorder>();
  session.ping(first, std::chrono::milliseconds{ 200 });
  // The deadline is longer than the recorder's 20-second wait. If this ping replaced the first
  // one's 200 ms timer, the first report would not arrive within that wait and the test would
  // fail.
  session.ping(second, std::chrono::seconds{ 30 });
  EXPECT_EQ(second->wait_for_report().state, core::diag::ping_state::ok);
  const auto report = first->wait_for_report();
  EXPECT_EQ(report.state, core::diag::ping_state::timeout);
  EXPECT_EQ(report.error, std::optional<std::string>{ timeout_text() });
  session.stop(retry_reason::do_not_retry);
  EXPECT_EQ(first->count(), 1U);
  EXPECT_EQ(second->count(), 1U);
}

TEST_F(KvSessionPing, PingBeforeBootstrapReportsTheStoredErrorOrThatBootstrapIsIncomplete)
{
  {
    auto session = make_session();
    auto recorder = std::make_shared<ping_recorder>();
    session.ping(recorder);
    const auto report = recorder->wait_for_report();
    EXPECT_EQ(report.state, core::diag::ping_state::error);
    // Zero latency goes with a ping that was turned down without a round trip to the node.
    EXPECT_EQ(report.latency, std::chrono::microseconds{ 0 });
    EXPECT_EQ(report.error, std::optional<std::string>{ "Bootstrap incomplete, cannot perform ping." });
    session.stop(retry_reason::do_not_retry);
  }
  {
    // the bucket is never ready: every attempt fails and the session keeps the last error
    cluster_control(cluster_->control_url(), "addKvRule", { { "opcode", 0x89 }, { "status", 0x01 } });
    core::cluster_options options{};
    // Well above the 5 seconds that the loop below can take (1000 times 5 ms), so the bootstrap
    // deadline does not fall within the polling.
    options.bootstrap_timeout = std::chrono::seconds{ 30 };
    auto session = make_session(options);
    // The handler is empty because the test watches last_bootstrap_error() instead of waiting for
    // the bootstrap to end.
    session.bootstrap([](std::error_code, const core::topology::configuration&) {});
    for (int attempt = 0; attempt < 1000 && !session.last_bootstrap_error(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto last = session.last_bootstrap_error();
    // Guards the dereference of the optional further down.
    ASSERT_TRUE(last.has_value());
    auto recorder = std::make_shared<ping_recorder>();
    session.ping(recorder);
    const auto report = recorder->wait_for_report();
    EXPECT_EQ(report.state, core::diag::ping_state::error);
    EXPECT_EQ(report.latency, std::chrono::microseconds{ 0 });
    EXPECT_EQ(report.error, std::optional<std::string>{ last->message });
    session.stop(retry_reason::do_not_retry);
  }
}

TEST_F(KvSessionPing, DiagnosticsFollowTheSessionsLife)
{
  auto session = make_session();
  {
    const auto fresh = session.diag_info();
    EXPECT_EQ(fresh.type, core::service_type::kv);
    EXPECT_EQ(fresh.id, session.id());
    // There has been no traffic yet, so the time is absent and not zero. It must be set once the
    // bootstrap has exchanged frames.
    EXPECT_FALSE(fresh.last_activity.has_value());
    EXPECT_EQ(fresh.state, core::io::endpoint_state::disconnected);
    EXPECT_EQ(fresh.bucket, std::optional<std::string>{ "default" });
    EXPECT_FALSE(fresh.details.has_value());
  }
  ASSERT_FALSE(test::bootstrap_and_wait(session).ec);
  {
    const auto connected = session.diag_info();
    EXPECT_TRUE(connected.last_activity.has_value());
    EXPECT_EQ(connected.state, core::io::endpoint_state::connected);
    EXPECT_EQ(connected.remote, kv_address());
    // the node sees the session's local address as its peer
    const auto connections = cluster_control(cluster_->control_url(), "listConnections");
    ASSERT_FALSE(connections.empty());
    // Takes the last listed connection. A missing field reads as "" and shows up as a mismatch
    // instead of an exception.
    EXPECT_EQ(connected.local, connections.back().value("remote", ""));
  }
  session.stop(retry_reason::do_not_retry);
  EXPECT_EQ(session.diag_info().state, core::io::endpoint_state::disconnected);
}

TEST_F(KvSessionPing, GrantedFeaturesAreThoseTheNodeGranted)
{
  // collections (0x12) asked for but refused
  cluster_control(cluster_->control_url(), "setHello", { { "refuse", { 0x12 } } });
  // Features are settled in the HELLO exchange during bootstrap, so the refusal has to be in place
  // before the session opens.
  auto session = open_session();
  EXPECT_FALSE(session.supports_feature(core::protocol::hello_feature::collections));
  // Refusing one feature must not cost the session the others.
  EXPECT_TRUE(session.supports_feature(core::protocol::hello_feature::xerror));
  const auto granted = cluster_control(cluster_->control_url(), "listConnections").back().at("grantedFeatures");
  const auto features = session.supported_features();
  // Must hold before the loop indexes both lists by the same position. The comparison is also one
  // of order: the session keeps the features in the sequence in which the node granted them.
  ASSERT_EQ(features.size(), granted.size());
  for (std::size_t i = 0; i < features.size(); ++i) {
    EXPECT_EQ(static_cast<int>(features[i]), granted.at(i).get<int>());
  }
  EXPECT_TRUE(session.supports_gcccp());
  session.stop(retry_reason::do_not_retry);
}

TEST_F(KvSessionPing, CollectionCacheLearnsUntilTheSessionStops)
{
  auto session = open_session();
  // The default collection is known as uid 0 without having been learned.
  EXPECT_EQ(session.get_collection_uid("_default._default"), std::optional<std::uint32_t>{ 0 });
  EXPECT_EQ(session.get_collection_uid("ironworks.hovels"), std::nullopt);
  session.update_collection_uid("ironworks.hovels", 8);
  // A later update replaces the earlier one, so the lookup gives 9 and not 8.
  session.update_collection_uid("ironworks.hovels", 9);
  EXPECT_EQ(session.get_collection_uid("ironworks.hovels"), std::optional<std::uint32_t>{ 9 });
  // An empty path is ignored, so its lookup stays empty.
  session.update_collection_uid("", 7);
  EXPECT_EQ(session.get_collection_uid(""), std::nullopt);

  session.stop(retry_reason::do_not_retry);
  // After the stop neither a new path nor a changed uid is taken in, while lookups still answer
  // with what was learned before: 9, not 11.
  session.update_collection_uid("ironworks.abalones", 10);
  session.update_collection_uid("ironworks.hovels", 11);
  EXPECT_EQ(session.get_collection_uid("ironworks.abalones"), std::nullopt);
  EXPECT_EQ(session.get_collection_uid("ironworks.hovels"), std::optional<std::uint32_t>{ 9 });
}
} // namespace
