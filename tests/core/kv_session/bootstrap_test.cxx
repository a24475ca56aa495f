/*
 * Runs the session's bootstrap against a one-node test cluster whose answers are steered through
 * its control URL. A test typically sets rules or options on the node, builds a session with an
 * origin and perhaps a bucket, waits for the bootstrap outcome, and compares it with the session's
 * state, its last bootstrap error or the node's own list of connections. The cluster is shared by
 * the whole suite, so what one test sets there must be reset before the next, and rules have to be
 * in place before the bootstrap starts.
 */
#include "session_harness.hxx"

#include "core/error_codes.hxx"
#include "core/tls/tls_context.hxx"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
// The cluster is started once for the suite, while the I/O thread is new for each test. Tests keep
// their sessions as locals, so these are destroyed before io_, whose context they run on.
class KvSessionBootstrap : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }
  // Rules, options and behaviours set on the node outlive the test that set them. Without the
  // reset, noClusterConfigWithoutBucket, for example, would change the map a later test receives.
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }
  // A session to the first node that logs in with PLAIN and selects `bucket`.
  core::io::mcbp_session plain_session_selecting(std::string bucket)
  {
    return core::io::mcbp_session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_, { { "PLAIN" } })),
      nullptr,
      std::move(bucket));
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionBootstrap::cluster_{};

// Offers one mechanism at a time, so a successful login can only have used that one, and checks on
// the node's side that it did.
TEST_F(KvSessionBootstrap, PlainTcpWithEveryMechanismWithAndWithoutBucket)
{
  struct row
  {
    std::string mechanism;
    std::optional<std::string> bucket;
  };
  const std::vector<row> rows{
    { "PLAIN", {} },        { "PLAIN", "default" },        { "SCRAM-SHA1", {} },   { "SCRAM-SHA1", "default" },
    { "SCRAM-SHA256", {} }, { "SCRAM-SHA256", "default" }, { "SCRAM-SHA512", {} }, { "SCRAM-SHA512", "default" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mechanism + " bucket=" + r.bucket.value_or("-"));
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_, { { r.mechanism } })),
      nullptr,
      r.bucket);
    const auto outcome = test::bootstrap_and_wait(session);
    ASSERT_FALSE(outcome.ec) << outcome.ec.message();
    EXPECT_TRUE(session.is_bootstrapped());
    EXPECT_TRUE(session.has_config());
    EXPECT_FALSE(outcome.config.nodes.empty());
    // Both sides are optional, so the rows without a bucket also check that the map names none.
    EXPECT_EQ(outcome.config.bucket, r.bucket);
    EXPECT_NO_THROW((void)session.index());
    EXPECT_FALSE(session.node_uuid().empty());
    EXPECT_TRUE(session.supports_feature(core::protocol::hello_feature::xerror));
    {
      // A round trip after the handshake shows that the connection still carries ordinary
      // requests, beyond the session merely claiming to be bootstrapped.
      const auto noop_ec = test::noop_round_trip(session);
      EXPECT_FALSE(noop_ec) << noop_ec.message();
    }

    const auto connections = cluster_control(cluster_->control_url(), "listConnections");
    bool found = false;
    for (const auto& c : connections) {
      // The default of an empty string keeps an entry without a mechanism from throwing; it simply
      // doesn't match.
      if (c.value("saslMechanism", "") == r.mechanism) {
        found = true;
      }
    }
    EXPECT_TRUE(found);

    session.stop(retry_reason::do_not_retry);
    // Waits until the node itself counts no live connection before the reset, so that the next row
    // doesn't start while this row's session is still closing.
    EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
    cluster_control(cluster_->control_url(), "reset");
  }
}

// A bucket name longer than the key field can announce: the bootstrap ends with invalid_argument
// instead of sending a frame whose key length wrapped.
TEST_F(KvSessionBootstrap, BucketNameBeyondTheKeyLengthFieldIsNotSent)
{
  // The key length field has 16 bits and holds at most 65535. 65536 is the first length that
  // wraps, and it would be announced as 0.
  auto session = plain_session_selecting(std::string(65536, 'b'));
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_EQ(outcome.ec, errc::common::invalid_argument) << outcome.ec.message();
  EXPECT_FALSE(session.is_bootstrapped());
  session.stop(retry_reason::do_not_retry);
}

// Makes one step of the handshake fail per row and checks the error it turns into. The same status
// can mean different things by step: 0x04 is handshake_failure for HELLO, protocol_error for the
// error map and bucket_not_found for the bucket selection.
TEST_F(KvSessionBootstrap, HandshakeFailureTable)
{
  struct row
  {
    const char* name;
    int opcode;
    int status;
    std::optional<std::string> bucket;
    // Decides which steps take place: opcode 0x22, the SASL step, is only reached with a SCRAM
    // mechanism, because PLAIN finishes in a single request.
    std::string mechanism;
    std::error_code expected;
    // the failure is retried: the second attempt succeeds and the first one's error is kept
    bool retried{ false };
  };
  const std::error_code ok{};
  // In "scram accepted without proof" the node answers the first SCRAM message with success. The
  // client must still refuse, since it has not seen the server's signature, which proves that the
  // server knows the password too.
  const std::vector<row> rows{
    { "hello rate limited", 0x1f, 0x33, {}, "SCRAM-SHA512", errc::common::rate_limited },
    { "hello quota limited", 0x1f, 0x34, {}, "SCRAM-SHA512", errc::common::quota_limited },
    { "hello failed", 0x1f, 0x04, {}, "SCRAM-SHA512", errc::network::handshake_failure },
    { "list mechanisms failed", 0x20, 0x20, {}, "SCRAM-SHA512", errc::common::authentication_failure },
    { "auth refused", 0x21, 0x20, {}, "SCRAM-SHA512", errc::common::authentication_failure },
    { "plain auth refused", 0x21, 0x20, {}, "PLAIN", errc::common::authentication_failure },
    { "scram accepted without proof", 0x21, 0x00, {}, "SCRAM-SHA256", errc::common::authentication_failure },
    { "step refused", 0x22, 0x20, {}, "SCRAM-SHA1", errc::common::authentication_failure },
    { "error map failed", 0xfe, 0x04, {}, "PLAIN", errc::network::protocol_error },
    { "bucket no access", 0x89, 0x24, "default", "PLAIN", errc::common::bucket_not_found },
    { "bucket other status", 0x89, 0x04, "default", "PLAIN", errc::common::bucket_not_found },
    { "bucket not ready", 0x89, 0x01, "default", "PLAIN", errc::network::configuration_not_available, true },
    { "config not ready", 0xb5, 0x01, {}, "PLAIN", errc::network::configuration_not_available, true },
    { "config failed", 0xb5, 0x04, {}, "PLAIN", errc::network::protocol_error },
    { "config failed with bucket", 0xb5, 0x08, "default", "PLAIN", errc::network::protocol_error },
    { "config rate limited", 0xb5, 0x30, {}, "PLAIN", errc::common::rate_limited },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cluster_control(cluster_->control_url(), "reset");
    // The rule applies once. That makes a retry visible: a second attempt meets a healthy node and
    // succeeds, so a row that expects an error also proves that the session did not try again.
    cluster_control(cluster_->control_url(),
                    "setKvRules",
                    { { "rules", { { { "opcode", r.opcode }, { "status", r.status }, { "times", 1 } } } } });
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_, { { r.mechanism } })),
      nullptr,
      r.bucket);
    const auto outcome = test::bootstrap_and_wait(session);
    const auto last = session.last_bootstrap_error();
    if (r.retried) {
      EXPECT_FALSE(outcome.ec) << outcome.ec.message();
      // The bootstrap succeeded in the end, yet the first attempt's error stays readable. For
      // "bucket not ready" the outcome is empty while the last error is
      // configuration_not_available.
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(last->ec, r.expected);
    } else {
      EXPECT_EQ(outcome.ec, r.expected) << outcome.ec.message();
    }
    session.stop(retry_reason::do_not_retry);
  }
}

// The caller's bucket name, in the error of a node that refuses it or whose limit it reached, is
// shown as errors show outside text.
TEST_F(KvSessionBootstrap, RefusedBucketIsQuotedWithItsControlCharactersEscaped)
{
  struct row
  {
    int status;
    std::error_code ec;
    std::string message;
  };
  // The expected texts are raw strings, so \n, \x1b and \x00 in them are backslash sequences
  // spelled out, not the control characters themselves.
  const std::vector<row> rows{
    { 0x24,
      errc::common::bucket_not_found,
      R"(unable to select bucket: b\n\x1b[31mFAKE\x00, probably the bucket does not exist)" },
    { 0x30,
      errc::common::rate_limited,
      R"(unable to bootstrap MCBP session (bucket=b\n\x1b[31mFAKE\x00, opcode=select_bucket (0x89), )"
      R"(status=rate_limited_network_ingress (0x30)), the user has reached rate limit)" },
    { 0x34,
      errc::common::quota_limited,
      R"(unable to bootstrap MCBP session (bucket=b\n\x1b[31mFAKE\x00, opcode=select_bucket (0x89), )"
      R"(status=scope_size_limit_exceeded (0x34)), the user has reached quota limit)" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.message);
    cluster_control(cluster_->control_url(),
                    "setKvRules",
                    { { "rules", { { { "opcode", 0x89 }, { "status", r.status }, { "times", 1 } } } } });
    // The length is given because the name ends in a zero byte: 11 characters and the zero make
    // 12. Built from the literal alone, the string would stop before that byte and the \x00 in the
    // message would go untested.
    auto session = plain_session_selecting(std::string{ "b\n\x1b[31mFAKE\x00", 12 });
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_EQ(outcome.ec, r.ec) << outcome.ec.message();
    const auto last = session.last_bootstrap_error();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->message, r.message);
    session.stop(retry_reason::do_not_retry);
  }
}

// Two ways of getting no usable map from the node: a malformed reply, after which the session asks
// again, and a node that gives no map without a bucket, for which the session makes do with a map
// of the one node it reached.
TEST_F(KvSessionBootstrap, ConfigurationRepliesThatAreNoMapAreRetriedAndNoBucketGivesBlankMap)
{
  {
    // text that is not JSON: not a successful bootstrap with an empty map, but asked again
    cluster_control(
      cluster_->control_url(),
      "setKvRules",
      { { "rules", { { { "opcode", 0xb5 }, { "status", 0 }, { "value", "not json" }, { "times", 1 } } } } });
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_)),
      nullptr);
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_FALSE(outcome.ec);
    // The revision tells the node's real map, fetched on the second request, from an empty one
    // made out of the bad reply.
    EXPECT_TRUE(outcome.config.rev.has_value());
    EXPECT_FALSE(outcome.config.nodes.empty());
    session.stop(retry_reason::do_not_retry);
  }
  {
    cluster_control(cluster_->control_url(), "reset");
    // Set after the reset, which would otherwise undo it. No bucket is passed to the session
    // below, as the option only matters then.
    cluster_control(cluster_->control_url(), "setOptions", { { "noClusterConfigWithoutBucket", true } });
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_)),
      nullptr);
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_FALSE(outcome.ec);
    // Stops the test here on any other size, because the next lines index the first node.
    ASSERT_EQ(outcome.config.nodes.size(), 1U);
    EXPECT_TRUE(outcome.config.nodes[0].this_node);
    // The only address known without a map is the one connected to, so the blank map has to carry
    // that port.
    EXPECT_EQ(outcome.config.nodes[0].services_plain.key_value, cluster_->port(0, "kv"));
    EXPECT_FALSE(session.supports_gcccp());
    session.stop(retry_reason::do_not_retry);
  }
}

TEST_F(KvSessionBootstrap, TlsWithTestCertificateAuthority)
{
  auto tls = core::tls::make_tls_context();
  core::cluster_options options{};
  options.enable_tls = true;
  core::tls::set_tls_options(tls, options, true);
  // The node's certificate is checked against this authority. Without it the handshake is refused,
  // as the next test shows.
  tls.load_verify_file(cluster_->ca_file());
  core::io::mcbp_session session(
    "client",
    "",
    io_.ctx(),
    tls,
    test::make_origin("127.0.0.1", cluster_->port(0, "kvSSL"), test::credentials_of(*cluster_), options),
    nullptr,
    std::string{ "default" });
  const auto outcome = test::bootstrap_and_wait(session);
  ASSERT_FALSE(outcome.ec) << outcome.ec.message();
  EXPECT_EQ(outcome.config.bucket, std::optional<std::string>{ "default" });
  {
    const auto noop_ec = test::noop_round_trip(session);
    EXPECT_FALSE(noop_ec) << noop_ec.message();
  }
  const auto connections = cluster_control(cluster_->control_url(), "listConnections");
  ASSERT_FALSE(connections.empty());
  // No mechanism was asked for here, and over TLS the login is a PLAIN one. The list was checked
  // for being empty first, since back() needs an element.
  EXPECT_EQ(connections.back().value("saslMechanism", ""), "PLAIN");
  EXPECT_TRUE(connections.back().value("tls", false));
  session.stop(retry_reason::do_not_retry);
  EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
}

TEST_F(KvSessionBootstrap, TlsUntrustedServerIsNotAccepted)
{
  auto tls = core::tls::make_tls_context();
  core::cluster_options options{};
  options.enable_tls = true;
  // A refused certificate does not end the bootstrap at once; it goes on until this deadline, and
  // the caller sees a timeout instead of a TLS error. The short value keeps the test quick.
  options.bootstrap_timeout = std::chrono::milliseconds{ 1500 };
  core::tls::set_tls_options(tls, options, true);
  // nothing trusted
  core::io::mcbp_session session(
    "client",
    "",
    io_.ctx(),
    tls,
    test::make_origin("127.0.0.1", cluster_->port(0, "kvSSL"), test::credentials_of(*cluster_), options),
    nullptr);
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout);
  EXPECT_FALSE(session.is_bootstrapped());
}

// The connect deadline of 200 ms is well below the bootstrap's 1000 ms, so a single attempt that
// hangs cannot use up the whole time. The outcome is still the overall timeout, as no attempt ever
// gets through.
TEST_F(KvSessionBootstrap, ConnectDeadlineAgainstListenerThatNeverAccepts)
{
  core::cluster_options options{};
  options.bootstrap_timeout = std::chrono::milliseconds{ 1000 };
  options.resolve_timeout = std::chrono::milliseconds{ 200 };
  options.connect_timeout = std::chrono::milliseconds{ 200 };
  const auto port = cluster_->description().at("fixtures").at("neverAcceptPort").get<std::uint16_t>();
  core::io::mcbp_session session(
    "client", "", io_.ctx(), test::make_origin("127.0.0.1", port, test::credentials_of(*cluster_), options), nullptr);
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout);
}

TEST_F(KvSessionBootstrap, ServerClosingMidHandshakeIsRetried)
{
  // The node drops the connection when asked for the cluster map, once only. The session has to
  // connect again and repeat the handshake from the start, this time with nothing in its way.
  cluster_control(cluster_->control_url(),
                  "setKvRules",
                  { { "rules", { { { "opcode", 0xb5 }, { "close", true }, { "times", 1 } } } } });
  core::io::mcbp_session session(
    "client",
    "",
    io_.ctx(),
    test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_)),
    nullptr);
  const auto outcome = test::bootstrap_and_wait(session);
  EXPECT_FALSE(outcome.ec) << outcome.ec.message();
  EXPECT_TRUE(session.is_bootstrapped());
  session.stop(retry_reason::do_not_retry);
}

// Checks that reading does not depend on how the bytes arrive: a 24-byte header may come in 24
// pieces, and one read may hold several replies.
TEST_F(KvSessionBootstrap, RepliesSplitIntoSingleBytesOrCoalesced)
{
  for (const char* behaviour : { "byteWrites", "coalesce" }) {
    SCOPED_TRACE(behaviour);
    // Turns off the behaviour of the previous pass, so that coalesced replies are not tested with
    // single-byte writes still on.
    cluster_control(cluster_->control_url(), "reset");
    cluster_control(cluster_->control_url(), "setKvBehaviour", { { behaviour, true } });
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_, { { "SCRAM-SHA256" } })),
      nullptr,
      std::string{ "default" });
    const auto outcome = test::bootstrap_and_wait(session);
    ASSERT_FALSE(outcome.ec) << outcome.ec.message();
    {
      // Bytes lost or left over while splitting the handshake replies would upset this next reply.
      const auto noop_ec = test::noop_round_trip(session);
      EXPECT_FALSE(noop_ec) << noop_ec.message();
    }
    session.stop(retry_reason::do_not_retry);
  }
}
// Compares the feature list the node received with the expected one, order included. The fixed
// features come first and the optional ones are appended by option.
TEST_F(KvSessionBootstrap, HelloAsksForItsFeaturesInFixedOrder)
{
  // always asked for, in this order (alt_request_support before tracing)
  const std::vector<int> always{ 0x03, 0x06, 0x07, 0x08, 0x0b, 0x0c, 0x10, 0x0f,
                                 0x11, 0x15, 0x12, 0x17, 0x14, 0x1c, 0x21 };
  struct row
  {
    const char* name;
    bool unordered_execution;
    bool clustermap_notification;
    bool compression;
    bool mutation_tokens;
    // The codes the row's options add, after the 15 fixed ones. With notifications only, the
    // request ends in 0x0d, 0x1e and holds 17 codes.
    std::vector<int> appended;
  };
  const std::vector<row> rows{
    { "defaults", true, true, true, true, { 0x0e, 0x0d, 0x1e, 0x0a, 0x04 } },
    { "none of the optional ones", false, false, false, false, {} },
    { "unordered execution only", true, false, false, false, { 0x0e } },
    { "notifications only", false, true, false, false, { 0x0d, 0x1e } },
    { "compression and mutation tokens", false, false, true, true, { 0x0a, 0x04 } },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cluster_control(cluster_->control_url(), "reset");
    core::cluster_options options{};
    options.enable_unordered_execution = r.unordered_execution;
    options.enable_clustermap_notification = r.clustermap_notification;
    options.enable_compression = r.compression;
    options.enable_mutation_tokens = r.mutation_tokens;
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_), options),
      nullptr);
    ASSERT_FALSE(test::bootstrap_and_wait(session).ec);
    auto expected = always;
    expected.insert(expected.end(), r.appended.begin(), r.appended.end());
    const auto connections = cluster_control(cluster_->control_url(), "listConnections");
    // One entry means that the bootstrap needed a single connection and that nothing of the
    // previous row remains, so at(0) is this row's session.
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections.at(0).at("requestedFeatures").get<std::vector<int>>(), expected);
    // the user agent names the client and the session
    const auto agent = connections.at(0).value("agent", "");
    EXPECT_NE(agent.find("client"), std::string::npos) << agent;
    EXPECT_NE(agent.find(session.id()), std::string::npos) << agent;
    session.stop(retry_reason::do_not_retry);
    // The next row expects exactly one connection, so this one must be gone from the node before
    // that row begins.
    EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
  }
}
} // namespace
