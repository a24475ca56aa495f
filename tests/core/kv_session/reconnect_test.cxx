// A session walks its bootstrap nodes: when the first one refuses or drops the connection, it
// bootstraps against the next.

#include "session_harness.hxx"

#include "core/error_codes.hxx"
#include "core/utils/connection_string.hxx"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
// Gives a session two addresses in a fixed order and checks how it moves along them. One test
// spoils the first address in a different way per row, then requires the session to be
// bootstrapped on the second node, to serve a request there and to leave no connection behind. The
// other makes both nodes refuse and checks that the bootstrap deadline ends the attempts.
// two_node_origin() builds the origin for both, and the shared cluster is reset before each test.
class KvSessionReconnect : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 2 }); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  // Both nodes, in the order the test gives.
  static core::origin two_node_origin(std::uint16_t first,
                                      std::uint16_t second,
                                      std::chrono::milliseconds bootstrap_timeout = std::chrono::milliseconds{ 5000 })
  {
    core::cluster_options options{};
    // If the order were shuffled, the session could start at the healthy second node and pass
    // without having met the first one's failure.
    options.preserve_bootstrap_nodes_order = true;
    options.bootstrap_timeout = bootstrap_timeout;
    // Shorter than the default bootstrap timeout of 5000 ms, so one connection attempt that hangs
    // leaves time for the next node.
    options.connect_timeout = std::chrono::milliseconds{ 1000 };
    const auto connstr = core::utils::parse_connection_string(
      "tarnwick://127.0.0.1:" + std::to_string(first) + ",127.0.0.1:" + std::to_string(second), options);
    return core::origin{ test::credentials_of(*cluster_), connstr };
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionReconnect::cluster_{};

TEST_F(KvSessionReconnect, FirstNodeUnusableSessionReachesTheNext)
{
  struct row
  {
    const char* name;
    nlohmann::json control;
    std::string operation;
  };
  // The port comes from the cluster's fixtures and belongs to neither node, so this row fails at
  // the address itself and needs no control call.
  const auto refused_port = cluster_->description().at("fixtures").at("refusedPort").get<std::uint16_t>();
  // The third column names the control operation and the second holds its arguments. An empty
  // operation means that nothing is sent and the refused port takes the first node's place.
  const std::vector<row> rows{
    { "first node refuses connections", { { "node", 0 }, { "service", "kv" } }, "refuseConnections" },
    { "first node drops the connection at HELLO",
      { { "opcode", 0x1f }, { "node", 0 }, { "close", true } },
      "addKvRule" },
    { "first node drops the connection at authentication",
      { { "opcode", 0x21 }, { "node", 0 }, { "close", true } },
      "addKvRule" },
    { "first node drops the connection at the cluster map",
      { { "opcode", 0xb5 }, { "node", 0 }, { "close", true } },
      "addKvRule" },
    { "first address refuses (no node there)", nlohmann::json::object(), "" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the previous row's refusal or rule, so each row tests its own failure alone.
    cluster_control(cluster_->control_url(), "reset");
    if (!r.operation.empty()) {
      cluster_control(cluster_->control_url(), r.operation, r.control);
    }
    const auto first = r.operation.empty() ? refused_port : cluster_->port(0, "kv");
    core::io::mcbp_session session(
      "client", "", io_.ctx(), two_node_origin(first, cluster_->port(1, "kv")), nullptr, std::string{ "default" });
    const auto outcome = test::bootstrap_and_wait(session);
    ASSERT_FALSE(outcome.ec) << outcome.ec.message();
    // The rule rows accept the connection before closing it, so the cluster has it on record. A
    // refused connection gives no such evidence, hence the condition.
    if (r.operation == "addKvRule") {
      // the first node was tried and dropped the connection
      bool first_tried = false;
      for (const auto& c : cluster_control(cluster_->control_url(), "listConnections")) {
        // The defaults -1 and "" keep a record that lacks a field from matching node 0.
        first_tried = first_tried || (c.value("node", -1) == 0 && c.value("service", "") == "kv");
      }
      EXPECT_TRUE(first_tried);
    }
    EXPECT_EQ(session.bootstrap_port_number(), cluster_->port(1, "kv"));
    EXPECT_EQ(session.bootstrap_address(), "127.0.0.1:" + std::to_string(cluster_->port(1, "kv")));
    EXPECT_EQ(session.remote_address(), "127.0.0.1:" + std::to_string(cluster_->port(1, "kv")));
    // The index counts from zero, so 1 is the second address of the origin.
    EXPECT_EQ(session.index(), 1U);
    EXPECT_EQ(session.node_uuid(), cluster_->description().at("nodes").at(1).at("nodeUUID").get<std::string>());

    // the session on the second node serves requests
    std::promise<std::error_code> answered;
    // The same opaque goes into the frame and the subscription, because the response is matched to
    // its handler by it.
    const auto opaque = session.next_opaque();
    // The handler captures the promise by reference. That works because get() below blocks until
    // the handler has set the value, while the promise is still in scope.
    session.write_and_subscribe(
      opaque, test::noop_frame(opaque), [&](std::error_code ec, auto, core::io::mcbp_message&&, auto) {
        answered.set_value(ec);
      });
    EXPECT_FALSE(answered.get_future().get());
    session.stop(retry_reason::do_not_retry);
    // nothing is left open on either node
    for (int attempt = 0; attempt < 500; ++attempt) {
      const auto live = cluster_control(cluster_->control_url(), "stats").at("liveConnections");
      if (live.at(0).value("kv", 0) + live.at(1).value("kv", 0) == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read again after the loop, which also ends when its attempts run out. The dump then shows
    // which node still has a connection.
    const auto live = cluster_control(cluster_->control_url(), "stats").at("liveConnections");
    EXPECT_EQ(live.at(0).value("kv", 0) + live.at(1).value("kv", 0), 0) << live.dump();
  }
}

TEST_F(KvSessionReconnect, NoUsableNodeEndsAtTheBootstrapDeadline)
{
  cluster_control(cluster_->control_url(), "refuseConnections", { { "node", 0 }, { "service", "kv" } });
  cluster_control(cluster_->control_url(), "refuseConnections", { { "node", 1 }, { "service", "kv" } });
  // A deadline of 1000 ms keeps the test short, since with both nodes refusing the bootstrap runs
  // until it expires.
  auto origin = two_node_origin(cluster_->port(0, "kv"), cluster_->port(1, "kv"), std::chrono::milliseconds{ 1000 });
  core::io::mcbp_session session("client", "", io_.ctx(), origin, nullptr);
  const auto outcome = test::bootstrap_and_wait(session);
  // Two errors are kept apart: the handler gets the timeout that ended the bootstrap, while
  // last_bootstrap_error() holds the reason the attempts failed, no_endpoints_left.
  EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout) << outcome.ec.message();
  EXPECT_FALSE(session.is_bootstrapped());
  // the walk reached the end of the list at least once
  const auto last = session.last_bootstrap_error();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->ec, errc::network::no_endpoints_left);
}
} // namespace
