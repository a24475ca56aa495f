// The session set follows the map: nodes added and removed by pushed maps, a lost connection
// replaced, a node whose login fails retried at a bounded pace, and close while sessions are
// still bootstrapping.

#include "tracker_harness.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
bool
all_closed(const test::test_cluster& cluster)
{
  const auto live = test::live_kv_per_node(cluster);
  return std::all_of(live.begin(), live.end(), [](int n) { return n == 0; });
}

// The text between `key="` and the next quote of the first line that has every fragment.
std::string
quoted_value(const std::vector<test::log_capture::record>& records,
             const std::string& key,
             const std::vector<std::string>& fragments)
{
  for (const auto& r : records) {
    const bool all = std::all_of(
      fragments.begin(), fragments.end(), [&r](const auto& f) { return r.message.find(f) != std::string::npos; });
    const auto start = r.message.find(key + "=\"");
    if (all && start != std::string::npos) {
      const auto begin = start + key.size() + 2;
      return r.message.substr(begin, r.message.find('"', begin) - begin);
    }
  }
  return {};
}

class ConfigTrackerSessions : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }
  void TearDown() override
  {
    EXPECT_TRUE(test::eventually([] { return all_closed(*cluster_); }));
  }

  static bool live_is(const std::vector<int>& expected)
  {
    return test::eventually([&expected] { return test::live_kv_per_node(*cluster_) == expected; });
  }

  static std::string node_address(std::size_t node)
  {
    return "127.0.0.1:" + std::to_string(cluster_->port(node, "kv"));
  }

  static std::unique_ptr<test::test_cluster> cluster_;
};
std::unique_ptr<test::test_cluster> ConfigTrackerSessions::cluster_{};

TEST_F(ConfigTrackerSessions, KilledConnectionIsReplacedByANewSession)
{
  test::log_capture logs;
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  ASSERT_FALSE(t.open_and_wait().ec);
  // bootstrapped sessions only: a handshake cut short is resumed by the session itself
  ASSERT_TRUE(test::each_session_polled(*cluster_, 3));
  logs.take();

  cluster_control(cluster_->control_url(), "killConnections", { { "node", 1 }, { "service", "kv" } });
  ASSERT_TRUE(test::eventually([&] { return logs.contains("restart cluster session="); }));
  EXPECT_TRUE(live_is({ 1, 1, 1 }));
  const auto records = logs.take();
  const auto removed = quoted_value(records, "id", { "removed cluster session", node_address(1) });
  const auto restarted = quoted_value(records, "session", { "restart cluster session", node_address(1) });
  EXPECT_FALSE(removed.empty());
  EXPECT_FALSE(restarted.empty());
  EXPECT_NE(removed, restarted);
  // only the lost node's session was replaced
  EXPECT_EQ(test::lines_with(records, "restart cluster session=").size(), 1U);
}

TEST_F(ConfigTrackerSessions, NodeWhoseLoginFailsIsRetriedEvery500ms)
{
  test::log_capture logs;
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  ASSERT_FALSE(t.open_and_wait().ec);
  ASSERT_TRUE(test::each_session_polled(*cluster_, 3));

  // node 2 now refuses every login at once
  cluster_control(cluster_->control_url(), "addKvRule", { { "opcode", 0x21 }, { "node", 2 }, { "status", 0x20 } });
  const auto node2_records = [] {
    std::size_t n = 0;
    for (const auto& c : test::kv_connections(*cluster_)) {
      n += c.at("node").get<int>() == 2 ? 1 : 0;
    }
    return n;
  };
  const auto before = node2_records();
  const auto killed = std::chrono::steady_clock::now();
  cluster_control(cluster_->control_url(), "killConnections", { { "node", 2 }, { "service", "kv" } });
  // the first replacement is immediate, each later one waits for the delay
  constexpr std::size_t attempts = 4;
  ASSERT_TRUE(test::eventually([&] { return node2_records() >= before + attempts; }));
  EXPECT_GE(std::chrono::steady_clock::now() - killed, (attempts - 1) * std::chrono::milliseconds{ 500 });
  // the failed sessions are released: at most the current attempt is open
  EXPECT_LE(test::live_kv_per_node(*cluster_).at(2), 1);

  // once logins pass again the node gets its session back
  cluster_control(cluster_->control_url(), "setKvRules", { { "rules", nlohmann::json::array() } });
  EXPECT_TRUE(live_is({ 1, 1, 1 }));
}

TEST_F(ConfigTrackerSessions, CloseStopsSessionsStillBootstrapping)
{
  test::log_capture logs;
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  ASSERT_FALSE(t.open_and_wait().ec);
  ASSERT_TRUE(test::each_session_polled(*cluster_, 3));

  // node 2's next handshake never gets an answer
  cluster_control(cluster_->control_url(), "setKvBehaviour", { { "node", 2 }, { "silent", true } });
  cluster_control(cluster_->control_url(), "killConnections", { { "node", 2 }, { "service", "kv" } });
  ASSERT_TRUE(test::eventually([&] { return logs.contains("restart cluster session="); }));
  ASSERT_TRUE(live_is({ 1, 1, 1 }));
  t.close();
  EXPECT_TRUE(test::eventually([] { return all_closed(*cluster_); }));
  // the I/O thread's destructor checks that no timer or socket is left
}

// Nodes added to the map stay with the cluster after reset, so this suite has its own.
class ConfigTrackerTopology : public ConfigTrackerSessions
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(); }
};

TEST_F(ConfigTrackerTopology, SessionsFollowAddedAndRemovedNodes)
{
  test::log_capture logs;
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  ASSERT_FALSE(t.open_and_wait().ec);
  ASSERT_TRUE(test::each_session_polled(*cluster_, 3));
  logs.take();

  cluster_control(cluster_->control_url(), "changeMap", { { "addNode", true }, { "push", true } });
  EXPECT_TRUE(live_is({ 1, 1, 1, 1 }));
  const auto description = cluster_control(cluster_->control_url(), "description");
  const auto node3 =
    "127.0.0.1:" + std::to_string(description.at("nodes").at(3).at("ports").at("kv").get<std::uint16_t>());
  auto records = logs.take();
  EXPECT_FALSE(quoted_value(records, "session", { "add cluster session=", node3 }).empty());
  EXPECT_EQ(test::lines_with(records, "preserve cluster session=").size(), 3U);

  cluster_control(cluster_->control_url(), "changeMap", { { "removeNode", 3 }, { "push", true } });
  EXPECT_TRUE(live_is({ 1, 1, 1, 0 }));
  records = logs.take();
  EXPECT_FALSE(quoted_value(records, "session", { "drop cluster session=", node3 }).empty());
  EXPECT_EQ(test::lines_with(records, "preserve cluster session=").size(), 3U);
  // a dropped node is not opened again: a few polls later it still has no session
  const auto polls = cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0xb5", 0);
  ASSERT_TRUE(test::eventually(
    [&] { return cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0xb5", 0) >= polls + 3; }));
  EXPECT_EQ(test::live_kv_per_node(*cluster_), (std::vector<int>{ 1, 1, 1, 0 }));
  EXPECT_TRUE(test::lines_with(logs.take(), "restart cluster session=").empty());
}
} // namespace
