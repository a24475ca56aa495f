// Polling of GET_CLUSTER_CONFIG (0xb5) as the cluster counts it per connection: one interval after
// the open, in turn over the sessions, ended by close; and maps pushed by the cluster accepted by
// their revision.

#include "tracker_harness.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
constexpr const char* get_cluster_config = "0xb5";

class ConfigTrackerPolling : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  // GET_CLUSTER_CONFIG count per open key-value connection, by connection id.
  static std::map<int, int> polls_per_connection()
  {
    std::map<int, int> out{};
    for (const auto& c : test::kv_connections(*cluster_)) {
      if (c.at("open").get<bool>()) {
        out[c.at("id").get<int>()] = test::opcode_count(c, get_cluster_config);
      }
    }
    return out;
  }

  static int total_polls()
  {
    return cluster_control(cluster_->control_url(), "stats").at("opcodes").value(get_cluster_config, 0);
  }

  static std::unique_ptr<test::test_cluster> cluster_;
};
std::unique_ptr<test::test_cluster> ConfigTrackerPolling::cluster_{};

TEST_F(ConfigTrackerPolling, FirstPollComesOneIntervalAfterTheOpen)
{
  constexpr std::chrono::milliseconds interval{ 500 };
  test::log_capture logs;
  test::tracker_under_test t(
    test::tracker_origin(*cluster_, cluster_->connection_string(), test::tracker_options(interval)));
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_FALSE(t.open_and_wait().ec);
  // the poll made at the open found no session that had finished its bootstrap
  const auto warnings = logs.at(core::logger::level::warn);
  EXPECT_EQ(std::count(warnings.begin(),
                       warnings.end(),
                       "[tracker-test/-] unable to find connected session with GCCCP support, retry in 500ms"),
            1);
  // every handshake fetches the map once; the first poll is the second 0xb5 of some connection
  ASSERT_TRUE(test::eventually([] {
    const auto polls = polls_per_connection();
    return std::any_of(polls.begin(), polls.end(), [](const auto& p) { return p.second >= 2; });
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, interval);
}

TEST_F(ConfigTrackerPolling, PollsGoToEachSessionInTurnAndEndAtClose)
{
  test::log_capture logs;
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  ASSERT_FALSE(t.open_and_wait().ec);
  // every session has been polled once (beyond its handshake's own fetch)
  ASSERT_TRUE(test::each_session_polled(*cluster_, 3));
  const auto start = polls_per_connection();
  std::map<int, int> delta{};
  ASSERT_TRUE(test::eventually([&] {
    const auto now = polls_per_connection();
    int sum = 0;
    for (const auto& [id, count] : now) {
      delta[id] = count - start.at(id);
      sum += delta[id];
    }
    return sum >= 12;
  }));
  // in turn: any run of polls spreads over the three sessions within one
  const auto [least, most] =
    std::minmax_element(delta.begin(), delta.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_LE(most->second - least->second, 1) << nlohmann::json(delta).dump();

  t.close();
  ASSERT_TRUE(test::eventually([] { return polls_per_connection().empty(); }));
  logs.take();
  const auto after_close = total_polls();
  // five intervals: a polling chain left running would warn of an empty session set
  std::this_thread::sleep_for(std::chrono::milliseconds{ 500 });
  EXPECT_EQ(total_polls(), after_close);
  EXPECT_FALSE(logs.contains("unable to find connected session"));
}

TEST_F(ConfigTrackerPolling, PushedMapsAreAcceptedByRevision)
{
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  ASSERT_FALSE(t.open_and_wait().ec);
  ASSERT_TRUE(test::eventually([] { return polls_per_connection().size() == 3; }));
  const auto rev_of = [](const nlohmann::json& changed) {
    return std::to_string(changed.at("revEpoch").get<int>()) + ":" + std::to_string(changed.at("rev").get<int>());
  };
  const auto push = [](const nlohmann::json& change) {
    auto with_push = change;
    with_push["push"] = true;
    return cluster_control(cluster_->control_url(), "changeMap", with_push);
  };
  // waits until a few polls have brought the cluster's current map back
  const auto settle = [] {
    const auto polls = total_polls();
    return test::eventually([polls] { return total_polls() >= polls + 4; });
  };

  const auto newer = rev_of(push({}));
  ASSERT_TRUE(test::eventually([&] { return !t.listener().revisions().empty(); }));
  const auto current = cluster_control(cluster_->control_url(), "stats");
  // an older rev of the same epoch is pushed and polled: not taken
  push({ { "rev", current.at("rev").get<int>() - 5 } });
  ASSERT_TRUE(settle());
  // a new epoch starts its revs again and wins
  const auto next_epoch = rev_of(push({ { "bumpEpoch", true }, { "rev", 1 } }));
  ASSERT_TRUE(test::eventually([&] { return t.listener().revisions().size() >= 2; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(t.listener().revisions(), (std::vector<std::string>{ newer, next_epoch }));
  EXPECT_EQ(t.tracker().config()->rev_str(), next_epoch);
}
} // namespace
