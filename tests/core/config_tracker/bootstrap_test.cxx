// The tracker's first bootstrap against the test cluster: the handler's map and options, the
// session set the first map builds, the network it detects, and a failed attempt.

#include "tracker_harness.hxx"

#include "core/error_codes.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
std::string
address(const std::string& host, std::uint16_t port)
{
  return host + ":" + std::to_string(port);
}

// Key-value connection records per node.
std::vector<std::vector<nlohmann::json>>
connections_per_node(const test::test_cluster& cluster)
{
  // Sized by the node count up front, so a node without connections has an empty entry instead of
  // none. Closed connections are listed beside open ones.
  std::vector<std::vector<nlohmann::json>> out(cluster.node_count());
  for (const auto& c : test::kv_connections(cluster)) {
    out.at(c.at("node").get<std::size_t>()).push_back(c);
  }
  return out;
}

// One three-node cluster serves the whole suite and is reset before each test. The trackers are
// locals of the test bodies, so they are gone when TearDown runs, and TearDown then waits for each
// node's count of live connections to fall to 0. A test that leaks a session therefore fails
// itself and not the next one.
class ConfigTrackerBootstrap : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }
  void TearDown() override
  {
    EXPECT_TRUE(test::eventually([] {
      return test::live_kv_per_node(*cluster_) == std::vector<int>{ 0, 0, 0 };
    }))
      << "connections left open after close";
  }

  static std::unique_ptr<test::test_cluster> cluster_;
};
std::unique_ptr<test::test_cluster> ConfigTrackerBootstrap::cluster_{};

TEST_F(ConfigTrackerBootstrap, FirstMapBuildsOneSessionPerNode)
{
  struct row
  {
    const char* name;
    std::string bootstrap_host;
    // Whether the session that fetched the first map stays in the set. It stays only when the
    // address it was opened with is one that the map gives for a node.
    bool first_session_kept;
  };
  // the map names the nodes 127.0.0.1; "localhost" reaches node 0 but is no node's address
  const std::vector<row> rows{
    { "bootstrap address is a node address", "127.0.0.1", true },
    { "bootstrap address is no node address", "localhost", false },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row needs its own reset, because the connection records are compared by exact number
    // and those of the row before would be counted too.
    cluster_control(cluster_->control_url(), "reset");
    test::log_capture logs;
    auto options = test::tracker_options();
    // "localhost" may also resolve to an IPv6 address, while the nodes are reached on 127.0.0.1.
    // With IPv4 forced, both rows take the same way to node 0.
    options.use_ip_protocol = core::ip_protocol::force_ipv4;
    {
      test::tracker_under_test t(
        test::tracker_origin(*cluster_, "tarnwick://" + address(r.bootstrap_host, cluster_->port(0, "kv")), options));
      const auto outcome = t.open_and_wait();
      ASSERT_FALSE(outcome.ec) << outcome.ec.message();
      EXPECT_EQ(outcome.config.nodes.size(), 3U);
      EXPECT_EQ(outcome.options.network, "default");
      // Each success is recorded as the id of the bootstrapped session; the log checks further
      // down look for that id. The sessions added from the map are not reported here, so there is
      // one entry for three sessions.
      ASSERT_EQ(t.subscriber().successes().size(), 1U);
      EXPECT_TRUE(t.subscriber().errors().empty());
      ASSERT_TRUE(t.tracker().config().has_value());
      EXPECT_EQ(t.tracker().config()->rev_str(), outcome.config.rev_str());

      EXPECT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 1, 1, 1 }; }));
      ASSERT_TRUE(test::each_session_polled(*cluster_, 3));
      // every session was granted the same features
      EXPECT_FALSE(t.tracker().supported_features().empty());
      EXPECT_FALSE(logs.contains("Supported features mismatch between sessions."));
      const auto per_node = connections_per_node(*cluster_);
      // a dropped first session leaves its closed record on node 0 beside the new one
      EXPECT_EQ(per_node.at(0).size(), r.first_session_kept ? 1U : 2U);
      EXPECT_EQ(per_node.at(1).size(), 1U);
      EXPECT_EQ(per_node.at(2).size(), 1U);

      // Taken while the tracker is still open, so the lines its close writes are not among those
      // counted.
      const auto records = logs.take();
      EXPECT_EQ(test::lines_with(records, "initialize configuration rev=" + outcome.config.rev_str()).size(), 1U);
      const auto first_id = t.subscriber().successes().front();
      EXPECT_EQ(test::lines_with(records, "preserve cluster session=\"" + first_id + "\"").size(),
                r.first_session_kept ? 1U : 0U);
      EXPECT_EQ(test::lines_with(records, "drop cluster session=\"" + first_id + "\"").size(),
                r.first_session_kept ? 0U : 1U);
      // A kept first session already covers node 0, so only nodes 1 and 2 are added. A dropped one
      // leaves all three nodes to add.
      EXPECT_EQ(test::lines_with(records, "add cluster session=").size(), r.first_session_kept ? 2U : 3U);
    }
    // close stops every session of the set
    EXPECT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 0, 0, 0 }; }));
  }
}

// The first map goes to the open's handler, and the harness's listener still has an empty list
// after it. Only the map changed later reaches the listeners.
TEST_F(ConfigTrackerBootstrap, ListenersSeeOnlyMapsAcceptedAfterTheyJoin)
{
  test::tracker_under_test t(test::tracker_origin(*cluster_, cluster_->connection_string()));
  const auto outcome = t.open_and_wait();
  ASSERT_FALSE(outcome.ec) << outcome.ec.message();
  ASSERT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 1, 1, 1 }; }));
  EXPECT_TRUE(t.listener().revisions().empty());

  // a second registration of the same listener receives each map twice
  auto late = std::make_shared<test::recording_listener>();
  t.tracker().register_config_listener(late);
  t.tracker().register_config_listener(late);
  const auto changed = cluster_control(cluster_->control_url(), "changeMap", { { "push", true } });
  // Revisions are compared as epoch and number joined by a colon: epoch 1 with rev 5 would read
  // "1:5".
  const auto expected =
    std::to_string(changed.at("revEpoch").get<int>()) + ":" + std::to_string(changed.at("rev").get<int>());
  ASSERT_TRUE(test::eventually([&] { return !t.listener().revisions().empty(); }));
  // every session hears the push and polls bring the same map again: accepted once
  const auto polls_before = cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0xb5", 0);
  // Six more requests are two for each of the three sessions when they take turns evenly. Without
  // this wait the comparisons below could pass before a repeated map had any chance to arrive.
  ASSERT_TRUE(test::eventually([&] {
    return cluster_control(cluster_->control_url(), "stats").at("opcodes").value("0xb5", 0) >= polls_before + 6;
  }));
  EXPECT_EQ(t.listener().revisions(), std::vector<std::string>{ expected });
  // Two entries come from the two registrations and not from two deliveries of the map, as the
  // single entry in the other listener's list shows.
  EXPECT_EQ(late->revisions(), (std::vector<std::string>{ expected, expected }));
}

TEST_F(ConfigTrackerBootstrap, FailedFirstBootstrapLeavesNothingAndCanBeRepeated)
{
  // the first authentication on the cluster fails, the next one passes
  cluster_control(cluster_->control_url(), "addKvRule", { { "opcode", 0x21 }, { "status", 0x20 }, { "times", 1 } });
  test::log_capture logs;
  test::tracker_under_test t(
    test::tracker_origin(*cluster_, "tarnwick://" + address("127.0.0.1", cluster_->port(0, "kv"))));
  // The open ends with the authentication error and does not try again by itself, although the
  // rule would let a second login pass.
  const auto failed = t.open_and_wait();
  EXPECT_EQ(failed.ec, errc::common::authentication_failure) << failed.ec.message();
  EXPECT_FALSE(t.tracker().config().has_value());
  const auto errors = t.subscriber().errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().host, "127.0.0.1");
  EXPECT_EQ(errors.back().port, std::to_string(cluster_->port(0, "kv")));
  EXPECT_TRUE(t.subscriber().successes().empty());
  EXPECT_EQ(
    test::lines_with(logs.take(), "failed to bootstrap cluster session ec=" + failed.ec.message() + "\"").size(), 1U);
  // the failed session is stopped, not kept
  EXPECT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 0, 0, 0 }; }));

  // The same tracker is opened again. The rule was good for one answer and is used up, so this
  // login goes through, and the single success counted below belongs to this attempt.
  const auto repeated = t.open_and_wait();
  ASSERT_FALSE(repeated.ec) << repeated.ec.message();
  EXPECT_EQ(t.subscriber().successes().size(), 1U);
  EXPECT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 1, 1, 1 }; }));
}

// The node ends the first handshake, then refuses the login: subscribers hear of each attempt as
// what it was, the second not as the first's leftover.
TEST_F(ConfigTrackerBootstrap, EachFailedAttemptIsReportedAsWhatItWas)
{
  // The two rules act one after the other within a single open. The connection closed at opcode
  // 0x1f makes the tracker try again, and the refused login at 0x21 on the second try ends the
  // open. This is why one call to open_and_wait yields two reported errors but only the last one
  // as its result.
  cluster_control(cluster_->control_url(),
                  "setKvRules",
                  { { "rules",
                      { { { "opcode", 0x1f }, { "close", true }, { "times", 1 } },
                        { { "opcode", 0x21 }, { "status", 0x20 }, { "times", 1 } } } } });
  const auto port = cluster_->port(0, "kv");
  test::tracker_under_test t(test::tracker_origin(*cluster_, "tarnwick://" + address("127.0.0.1", port)));
  const auto failed = t.open_and_wait();
  EXPECT_EQ(failed.ec, errc::common::authentication_failure) << failed.ec.message();
  const auto errors = t.subscriber().errors();
  ASSERT_EQ(errors.size(), 2U);
  EXPECT_EQ(errors.front().ec, errc::network::end_of_stream) << errors.front().message;
  // Only the start of the message is compared; the reason that follows the colon is left open.
  EXPECT_EQ(errors.front().message.rfind(
              "the connection to " + address("127.0.0.1", port) + " ended during the bootstrap: ", 0),
            0U)
    << errors.front().message;
  EXPECT_EQ(errors.back().ec, errc::common::authentication_failure) << errors.back().message;
  EXPECT_EQ(errors.back().message,
            address("127.0.0.1", port) + " answered sasl_auth (0x21) with auth_error (0x20) during the bootstrap");
  EXPECT_EQ(errors.back().port, std::to_string(port));
}

TEST_F(ConfigTrackerBootstrap, CloseDuringTheFirstBootstrapEndsIt)
{
  // the node never answers, so the handshake is still running at close
  cluster_control(cluster_->control_url(), "setKvBehaviour", { { "silent", true } });
  test::tracker_under_test t(
    test::tracker_origin(*cluster_, "tarnwick://" + address("127.0.0.1", cluster_->port(0, "kv"))));
  // The open is started without waiting for its answer, since with a silent node the answer comes
  // only through the close.
  auto future = t.open();
  // Waits until node 0 counts the connection, so that the close falls into the handshake and not
  // before the connect.
  ASSERT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_).at(0) == 1; }));
  t.close();
  // The wait has a limit, so an open whose handler is never called fails the test at this point; a
  // bare get would block for good.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get().ec, errc::common::request_canceled);
  // the I/O thread's destructor then checks that nothing is left running
}

// A cluster whose nodes can each be reached on a second address with a port of its own, which the
// map lists as the external network. This fixture has no TearDown check for open connections, so
// the test makes that check after each row.
class ConfigTrackerNetwork : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    test::test_cluster_options options{};
    options.extra_arguments = { "--alternate-addresses" };
    cluster_ = std::make_unique<test::test_cluster>(options);
  }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  // Read from the cluster's own description, as the alternate ports are not the ones that port()
  // gives. A missing key throws and so fails the test.
  static std::uint16_t alternate_port(std::size_t node)
  {
    return cluster_->description().at("nodes").at(node).at("alternate").at("ports").at("kv").get<std::uint16_t>();
  }

  static std::unique_ptr<test::test_cluster> cluster_;
};
std::unique_ptr<test::test_cluster> ConfigTrackerNetwork::cluster_{};

// Each row pairs a network option with a bootstrap address. With "auto" the network is found by
// looking up the bootstrap address in the map; a network named in the options is taken as it is,
// wherever the bootstrap went.
TEST_F(ConfigTrackerNetwork, NetworkFollowsTheBootstrapAddress)
{
  struct row
  {
    const char* name;
    std::string network_option;
    std::string bootstrap;
    std::string network;
    std::string detection_line; // empty: none
    bool nodes_replaced;
    // False in the last row only: the bootstrap used node 0's own address, but the selected
    // network lists that node under its alternate one. The first session then matches no address,
    // is dropped, and node 0 gets a second connection.
    bool first_session_kept;
  };
  // Written out as the log prints it: a JSON array without spaces, in node order.
  const auto alternate_nodes = "[\"" + address("127.0.0.2", alternate_port(0)) + "\",\"" +
                               address("127.0.0.2", alternate_port(1)) + "\",\"" +
                               address("127.0.0.2", alternate_port(2)) + "\"]";
  const std::vector<row> rows{
    { "auto on an alternate address",
      "auto",
      address("127.0.0.2", alternate_port(0)),
      "external",
      "detected network is \"external\"",
      true,
      true },
    { "auto on a node's own address",
      "auto",
      address("127.0.0.1", cluster_->port(0, "kv")),
      "default",
      "detected network is \"default\"",
      false,
      true },
    { "external configured, bootstrapped on the own address",
      "external",
      address("127.0.0.1", cluster_->port(0, "kv")),
      "external",
      "",
      true,
      false },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cluster_control(cluster_->control_url(), "reset");
    test::log_capture logs;
    auto options = test::tracker_options();
    options.network = r.network_option;
    {
      test::tracker_under_test t(test::tracker_origin(*cluster_, "tarnwick://" + r.bootstrap, options));
      const auto outcome = t.open_and_wait();
      ASSERT_FALSE(outcome.ec) << outcome.ec.message();
      EXPECT_EQ(outcome.options.network, r.network);
      ASSERT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 1, 1, 1 }; }));

      const auto records = logs.take();
      const auto detected = test::lines_with(records, "detected network is");
      if (r.detection_line.empty()) {
        EXPECT_TRUE(detected.empty());
      } else {
        ASSERT_EQ(detected.size(), 1U);
        EXPECT_NE(detected.front().find(r.detection_line), std::string::npos) << detected.front();
        // The matching lines found above are plain text, so the record itself is looked up again
        // for its level. The assertion that there is exactly one such line comes first because the
        // iterator is dereferenced without a check.
        const auto level = std::find_if(records.begin(), records.end(), [](const auto& rec) {
                             return rec.message.find("detected network is") != std::string::npos;
                           })->level;
        // The default network is logged at debug level, any other detected one at info.
        EXPECT_EQ(level, r.network == "default" ? core::logger::level::debug : core::logger::level::info);
      }
      const auto replaced = test::lines_with(
        records, "replace list of bootstrap nodes with addresses of alternative network \"" + r.network + "\": ");
      if (r.nodes_replaced) {
        ASSERT_EQ(replaced.size(), 1U);
        EXPECT_EQ(replaced.front(),
                  "replace list of bootstrap nodes with addresses of alternative network \"external\": " +
                    alternate_nodes);
      } else {
        EXPECT_TRUE(replaced.empty());
      }

      // the open sessions came in on the selected network's addresses
      std::size_t node0_records = 0;
      for (const auto& c : test::kv_connections(*cluster_)) {
        // Counts closed records as well, since a dropped first session is visible only as a closed
        // one.
        node0_records += c.at("node").get<int>() == 0 ? 1 : 0;
        // Closed records are left out of the network check: in the last row the dropped session
        // came in on the default network while the selected one is external.
        if (c.at("open").get<bool>()) {
          EXPECT_EQ(c.at("network").get<std::string>(), r.network) << c.dump();
        }
      }
      EXPECT_EQ(node0_records, r.first_session_kept ? 1U : 2U);
    }
    // The tracker went out of scope just before, so its sessions must all end. Waiting here also
    // keeps them from running into the next row's reset.
    EXPECT_TRUE(test::eventually([] { return test::live_kv_per_node(*cluster_) == std::vector<int>{ 0, 0, 0 }; }));
  }
}
} // namespace
