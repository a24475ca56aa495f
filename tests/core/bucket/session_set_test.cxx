// A bucket over three nodes follows its map: a node joins, leaves and moves to other ports, a
// lost session comes back after a growing pause while its node refuses the login, and newer maps
// (pushed or polled) are applied while older ones are ignored, with exactly one session per data
// node at every step.

#include "bucket_harness.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

using namespace tarnwick;
using namespace tarnwick::test::bucket;

namespace {
class BucketSessions : public bucket_suite
{
protected:
  static nlohmann::json change_map(nlohmann::json change) { return control("changeMap", std::move(change)); }

  static std::int64_t cluster_rev() { return control("stats").at("rev"); }

  static int fetches() { return opcode_total("0xb5"); }

  // Open bucket connections of a node, by the port they came in on.
  static std::set<std::uint16_t> session_ports(std::size_t node)
  {
    std::set<std::uint16_t> out{};
    for (const auto& c : test::kv_connections(*cluster_)) {
      if (c.at("open").get<bool>() && c.value("bucket", "") == "default" && c.at("node") == node) {
        const auto local = c.at("local").get<std::string>();
        out.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.rfind(':') + 1))));
      }
    }
    return out;
  }
};

TEST_F(BucketSessions, NodesJoinLeaveAndMoveWithOneSessionEach)
{
  bucket_under_test b(origin());
  ASSERT_FALSE(b.open_and_wait().ec);
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));

  change_map({ { "addNode", true }, { "push", { { "bucket", "default" } } } });
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1, 1 }));

  change_map({ { "removeNode", 3 }, { "push", { { "bucket", "default" } } } });
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1, 0 }));

  const auto old_port = current_kv_port(*cluster_, 1);
  change_map({ { "moveNode", 1 }, { "push", { { "bucket", "default" } } } });
  const auto new_port = current_kv_port(*cluster_, 1);
  ASSERT_NE(new_port, old_port);
  EXPECT_TRUE(test::eventually([&] { return session_ports(1) == std::set<std::uint16_t>{ new_port }; }));
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1, 0 }));
  const auto moved = b.get().find_session_by_index(1);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->bootstrap_port_number(), new_port);
}

TEST_F(BucketSessions, LostSessionComesBackAfterGrowingPausesWhileLoginFails)
{
  bucket_under_test b(origin());
  ASSERT_FALSE(b.open_and_wait().ec);
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  std::set<int> before{};
  for (const auto& c : test::kv_connections(*cluster_)) {
    before.insert(c.at("id").get<int>());
  }

  // three logins in a row fail, the fourth succeeds
  control("addKvRule", { { "opcode", 0x21 }, { "node", 2 }, { "status", 0x20 }, { "times", 3 } });
  control("killConnections", { { "node", 2 }, { "service", "kv" } });
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));

  std::vector<double> opened{};
  for (const auto& c : test::kv_connections(*cluster_)) {
    if (c.at("node") == 2 && before.count(c.at("id").get<int>()) == 0) {
      opened.push_back(c.at("openedAtMs").get<double>());
    }
  }
  std::sort(opened.begin(), opened.end());
  // one attempt right after the loss, then 500, 1000 and 2000 ms apart (a little timer slack)
  ASSERT_EQ(opened.size(), 4U);
  EXPECT_GE(opened[1] - opened[0], 450.0);
  EXPECT_GE(opened[2] - opened[1], 900.0);
  EXPECT_GE(opened[3] - opened[2], 1800.0);
}

TEST_F(BucketSessions, NewerMapsAreAppliedOlderOnesIgnored)
{
  bucket_under_test b(origin());
  ASSERT_FALSE(b.open_and_wait().ec);
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  const auto rev = cluster_rev();
  const auto current = b.get().config_rev();
  ASSERT_EQ(current, fmt::format("1:{}", rev));

  // an older map without node 0, pushed and then polled: ignored
  change_map({ { "removeNode", 0 }, { "rev", rev - 1 }, { "push", { { "bucket", "default" } } } });
  const auto polled = fetches();
  ASSERT_TRUE(test::eventually([polled] { return fetches() >= polled + 3; }));
  EXPECT_EQ(b.get().config_rev(), current);
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  // the same revision again: ignored as well
  change_map({ { "rev", rev }, { "push", { { "bucket", "default" } } } });
  const auto polled_again = fetches();
  ASSERT_TRUE(test::eventually([polled_again] { return fetches() >= polled_again + 3; }));
  EXPECT_EQ(b.get().config_rev(), current);
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));

  // a newer one, not pushed: the poll brings it
  change_map({ { "rev", rev + 1 } });
  EXPECT_TRUE(test::eventually([&] { return b.get().config_rev() == fmt::format("1:{}", rev + 1); }));
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 0, 1, 1 }));

  // a newer one pushed
  change_map({ { "restoreNode", 0 }, { "push", { { "bucket", "default" } } } });
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  EXPECT_EQ(b.get().config_rev(), fmt::format("1:{}", rev + 2));
  const auto revisions = b.listener().revisions();
  EXPECT_EQ(revisions,
            (std::vector<std::string>{ current, fmt::format("1:{}", rev + 1), fmt::format("1:{}", rev + 2) }));
}
} // namespace

namespace {
// Nodes that also answer on alternate addresses ("external" network).
class BucketAlternateNetwork : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    auto options = bucket_cluster_options();
    options.extra_arguments.emplace_back("--alternate-addresses");
    cluster_ = std::make_unique<test::test_cluster>(options);
  }
  static void TearDownTestSuite() { cluster_.reset(); }
  void TearDown() override { EXPECT_TRUE(no_live_kv(*cluster_)); }

  static inline std::unique_ptr<test::test_cluster> cluster_{};
};

TEST_F(BucketAlternateNetwork, BootstrapThroughAnAlternateAddressKeepsEverySessionOnThatNetwork)
{
  const auto& node = cluster_->description().at("nodes").at(0).at("alternate");
  const auto connection_string = fmt::format(
    "tarnwick://{}:{}", node.at("hostname").get<std::string>(), node.at("ports").at("kv").get<std::uint16_t>());
  bucket_under_test b(test::tracker_origin(*cluster_, connection_string));
  ASSERT_FALSE(b.open_and_wait().ec);
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  for (const auto& c : test::kv_connections(*cluster_)) {
    if (c.at("open").get<bool>()) {
      EXPECT_EQ(c.at("network"), "external") << c.dump();
    }
  }
}
} // namespace
