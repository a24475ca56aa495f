// Key-value sessions over the IPv6 loopback: bootstrapping to ::1 over TCP and over TLS verified
// against the cluster's CA (the node certificate names IP:::1), following a map that names the
// nodes "::1", and a connection string with a bracketed literal reaching the node.

#include "session_harness.hxx"

#include "core/tls/foreground_tls.hxx"
#include "core/tls/tls_context.hxx"
#include "core/utils/connection_string.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
// Bootstraps real sessions against a two-node cluster and compares what each session reports with
// what the cluster recorded for the same connection. Both tests go through the fixture's
// bootstrap(), which picks the plain or TLS session constructor from the origin's options, waits
// for the result, looks up the record and stops the session. One test feeds the returned
// configuration into a new origin to reach the second node, while the other takes its origin from
// a parsed connection string. The cluster is shared by the whole suite, so it is reset before each
// test.
#define SKIP_WITHOUT_IPV6()                                                                                            \
  if (!cluster_->has_ipv6()) {                                                                                         \
    GTEST_SKIP() << "the machine has no IPv6 loopback (::1)";                                                          \
  }

class KvSessionIpv6 : public ::testing::Test
{
protected:
  // gtest builds a new fixture object, and so a new io_ thread, for each test, but the static
  // cluster_ lives from here to TearDownTestSuite.
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 2 }); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  // When the TLS setup fails, ec is the one field filled in. A record that was not found stays a
  // null json value, which is why the tests assert is_object() before they call at() on it.
  struct outcome
  {
    std::error_code ec{};
    core::topology::configuration config{};
    std::string remote_address{};
    // the cluster's record of the session's connection
    nlohmann::json record{};
  };

  // Bootstraps one session from the origin (TLS when its options say so, trusting what they
  // name), records what the cluster saw and stops it again.
  outcome bootstrap(const core::origin& origin)
  {
    // Declared before the session, so the context is destroyed after it. A plain session leaves it
    // unconfigured.
    auto tls = core::tls::make_tls_context();
    std::unique_ptr<core::io::mcbp_session> session{};
    if (origin.options().enable_tls) {
      if (auto ec = core::tls::configure_foreground_tls(tls, origin, "ipv6-test"); ec) {
        // ASSERT_* macros return void and cannot be used in a function that returns a value, so
        // the failure is recorded by hand and the error handed to the caller, whose own ASSERT
        // ends the test.
        ADD_FAILURE() << ec.message();
        return { ec };
      }
      session = std::make_unique<core::io::mcbp_session>(
        "client", "", io_.ctx(), tls, origin, nullptr, std::string{ "default" });
    } else {
      session =
        std::make_unique<core::io::mcbp_session>("client", "", io_.ctx(), origin, nullptr, std::string{ "default" });
    }
    auto result = test::bootstrap_and_wait(*session);
    outcome out{ result.ec, std::move(result.config), session->remote_address() };
    // The node lists its peer's address as "remote", so the session's local address identifies its
    // connection. The lookup comes before stop(), while the connection is still open.
    const auto local = session->local_address();
    for (const auto& record : cluster_control(cluster_->control_url(), "listConnections")) {
      if (record.at("remote").get<std::string>() == local) {
        // There is no break, so the last match wins if an earlier connection had used the same
        // local port.
        out.record = record;
      }
    }
    session->stop(retry_reason::do_not_retry);
    // Waits for the cluster to count no live connection, so the next bootstrap does not start
    // beside a leftover of this one.
    EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
    return out;
  }

  static core::cluster_options options_for(bool tls)
  {
    core::cluster_options options{};
    options.enable_tls = tls;
    options.tls_verify = core::tls_verify_mode::peer;
    // Stays empty for a plain origin, for which bootstrap() skips the TLS configuration.
    options.trust_certificate = tls ? cluster_->ca_file() : std::string{};
    return options;
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionIpv6::cluster_{};

TEST_F(KvSessionIpv6, BootstrapsToTheLoopbackAndFollowsTheNodesTheMapNames)
{
  // GTEST_SKIP returns from the enclosing function, so the check has to stand in the test body
  // itself to skip the test.
  SKIP_WITHOUT_IPV6();
  struct row
  {
    bool tls;
    // the map's host mode, and the host it then names every node by
    std::string host_mode;
    std::string map_host;
  };
  // Each transport is paired with each host mode. In the "ip" rows the first session still goes to
  // ::1, but the map it gets sends the second one to 127.0.0.1.
  const std::vector<row> rows{
    { false, "ip", "127.0.0.1" },
    { false, "ipv6", "::1" },
    { true, "ip", "127.0.0.1" },
    { true, "ipv6", "::1" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.tls ? "tls" : "plain") + " host mode " + r.host_mode);
    // Has to come before the bootstrap, because the configuration that the session returns carries
    // the map's host names.
    cluster_control(cluster_->control_url(), "changeMap", { { "hostMode", r.host_mode } });
    const std::string key = r.tls ? "kvSSL" : "kv";
    const auto port = cluster_->port(0, key);
    const auto origin = test::make_origin("::1", port, test::credentials_of(*cluster_), options_for(r.tls));
    const auto first = bootstrap(origin);
    ASSERT_FALSE(first.ec) << first.ec.message();
    // The printed address puts brackets around the literal to set it apart from the port, whereas
    // node lists hold the bare "::1".
    EXPECT_EQ(first.remote_address, "[::1]:" + std::to_string(port));
    ASSERT_TRUE(first.record.is_object()) << "no connection record for the session";
    EXPECT_EQ(first.record.at("family"), "IPv6");
    EXPECT_EQ(first.record.at("tls"), r.tls);
    EXPECT_EQ(first.record.at("node"), 0);

    // the nodes of the map, as the next session bootstraps from them (in shuffled order)
    const core::origin followed(core::origin{ origin }, first.config);
    auto nodes = followed.nodes();
    // Both lists are sorted, so the comparison does not depend on the shuffle.
    std::sort(nodes.begin(), nodes.end());
    const core::origin::node_entry node_1{ r.map_host, std::to_string(cluster_->port(1, key)) };
    // The ports come from the row's key: a TLS row expects both nodes with their kvSSL ports, so
    // an origin that took the plain ports from the map would fail here.
    auto expected = core::origin::node_list{ { r.map_host, std::to_string(port) }, node_1 };
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(nodes, expected);
    auto second_origin = followed;
    // Leaves node 1 as the sole choice. With both nodes in the list the second session could end
    // up on node 0 and prove nothing about the map's other entry.
    second_origin.set_nodes({ node_1 });
    const auto second = bootstrap(second_origin);
    ASSERT_FALSE(second.ec) << second.ec.message();
    ASSERT_TRUE(second.record.is_object()) << "no connection record for the second session";
    EXPECT_EQ(second.record.at("family"), r.map_host == "::1" ? "IPv6" : "IPv4");
    EXPECT_EQ(second.record.at("node"), 1);
  }
}

TEST_F(KvSessionIpv6, ConnectionStringWithABracketedLiteralReachesTheNode)
{
  SKIP_WITHOUT_IPV6();
  struct row
  {
    std::string text;
    bool tls;
    std::uint16_t port;
  };
  // Node 1's ports are used, so the node number in the record shows that the port written in the
  // string was the one reached.
  const auto kv = cluster_->port(1, "kv");
  const auto kv_tls = cluster_->port(1, "kvSSL");
  const std::vector<row> rows{
    { "tarnwick://[::1]:" + std::to_string(kv), false, kv },
    { "tarnwick://[::1]:" + std::to_string(kv) + "/default", false, kv },
    { "tarnwicks://[::1]:" + std::to_string(kv_tls) + "?security.trust_only_pem_file=" + cluster_->ca_file(),
      true,
      kv_tls },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto parsed = core::utils::parse_connection_string(r.text);
    ASSERT_FALSE(parsed.error) << *parsed.error;
    EXPECT_TRUE(parsed.warnings.empty());
    ASSERT_EQ(parsed.bootstrap_nodes.size(), 1U);
    // The parser strips the brackets: "[::1]" in the text becomes "::1" with the type ipv6.
    EXPECT_EQ(parsed.bootstrap_nodes[0].address, "::1");
    EXPECT_EQ(parsed.bootstrap_nodes[0].type, core::utils::connection_string::address_type::ipv6);
    EXPECT_EQ(parsed.options.enable_tls, r.tls);

    // No options_for() here: the CA file and the TLS switch reach bootstrap() through the parsed
    // string alone.
    const core::origin origin(test::credentials_of(*cluster_), parsed);
    ASSERT_EQ(origin.nodes(), (core::origin::node_list{ { "::1", std::to_string(r.port) } }));
    const auto result = bootstrap(origin);
    ASSERT_FALSE(result.ec) << result.ec.message();
    ASSERT_TRUE(result.record.is_object()) << "no connection record for the session";
    EXPECT_EQ(result.record.at("family"), "IPv6");
    EXPECT_EQ(result.record.at("node"), 1);
    EXPECT_EQ(result.record.at("tls"), r.tls);
  }
}
} // namespace
