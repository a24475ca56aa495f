// Key-value sessions over TLS: the peer's host name, the protocol version floor and the
// client-certificate login.

#include "session_harness.hxx"

#include "../io/openssl_server.hxx"

#include "core/error_codes.hxx"
#include "core/tls/foreground_tls.hxx"
#include "core/tls/tls_context.hxx"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
// Makes a client context that accepts certificates issued by the test cluster's authority. It
// loads no client certificate, which the last test in this file relies on.
asio::ssl::context
trusting_context(const test::test_cluster& cluster, const core::cluster_options& options)
{
  auto tls = core::tls::make_tls_context();
  core::tls::set_tls_options(tls, options, true);
  tls.load_verify_file(cluster.ca_file());
  return tls;
}

// The timeout matters most where bootstrap cannot succeed: bootstrap_and_wait has no limit of its
// own, so this value is what ends the wait.
core::cluster_options
tls_options(core::tls_verify_mode verify, std::chrono::milliseconds bootstrap_timeout)
{
  core::cluster_options options{};
  options.enable_tls = true;
  options.tls_verify = verify;
  options.bootstrap_timeout = bootstrap_timeout;
  return options;
}

// A cluster whose nodes are also reachable as 127.0.0.2 (on ports of their own), an address its
// certificate names besides 127.0.0.1, ::1 and localhost.
class KvSessionTls : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    test::test_cluster_options options{ 1 };
    options.extra_arguments = { "--alternate-addresses" };
    cluster_ = std::make_unique<test::test_cluster>(options);
  }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }

  static std::uint16_t alternate_port(const std::string& service_key)
  {
    // at() throws when the cluster was started without alternate addresses, so a wrong setup fails
    // here and not as a connection error.
    return cluster_->description().at("nodes").at(0).at("alternate").at("ports").at(service_key).get<std::uint16_t>();
  }

  static std::unique_ptr<test::test_cluster> cluster_;
  // A new I/O thread for each test, while the cluster is shared by the suite.
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionTls::cluster_{};

// Connects once per name the certificate carries, with peer verification on, and expects a
// complete bootstrap each time. The alternate address needs its own port, so host and port travel
// together in a row.
TEST_F(KvSessionTls, PeerNamedByTheCertificateBootstraps)
{
  struct row
  {
    std::string host;
    std::uint16_t port;
  };
  const std::vector<row> rows{
    { "127.0.0.1", cluster_->port(0, "kvSSL") },
    { "localhost", cluster_->port(0, "kvSSL") },
    { "127.0.0.2", alternate_port("kvSSL") },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    const auto options = tls_options(core::tls_verify_mode::peer, std::chrono::milliseconds{ 1500 });
    // Declared before the session and therefore destroyed after it.
    auto tls = trusting_context(*cluster_, options);
    core::io::mcbp_session session("client",
                                   "",
                                   io_.ctx(),
                                   tls,
                                   test::make_origin(r.host, r.port, test::credentials_of(*cluster_), options),
                                   nullptr,
                                   std::string{ "default" });
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_FALSE(outcome.ec) << outcome.ec.message();
    EXPECT_TRUE(session.is_bootstrapped());
    session.stop(retry_reason::do_not_retry);
    // stop returns before the connection is closed, so this waits for the node's count to reach 0,
    // and the next row starts with no connection left over.
    EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
  }
}

// Both rows end in the same timeout, so the error code cannot show whether the host name was
// checked. The log can: with peer verification the connection is reported as failed, without it as
// made.
TEST_F(KvSessionTls, PeerHostNameIsVerifiedUnlessVerificationIsOff)
{
  // The node certificate on an address it does not name; the server speaks no key-value protocol,
  // so the handshake alone tells the rows apart.
  const auto directory = cluster_->description().at("tmpdir").get<std::string>();
  test::openssl_server server(directory + "/node.pem", directory + "/node.key", {}, "127.0.0.3");
  const auto address = "127.0.0.3:" + std::to_string(server.port());
  for (const auto verify : { core::tls_verify_mode::peer, core::tls_verify_mode::none }) {
    const bool verified = verify == core::tls_verify_mode::peer;
    SCOPED_TRACE(verified ? "verify=peer" : "verify=none");
    const auto options = tls_options(verify, std::chrono::milliseconds{ 1000 });
    auto tls = trusting_context(*cluster_, options);
    // A new capture per row, because both rows use the same address and a line from the first
    // would satisfy the second. It starts before the session so that no connection line is missed.
    test::log_capture log;
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      tls,
      test::make_origin("127.0.0.3", server.port(), test::credentials_of(*cluster_), options),
      nullptr,
      std::string{ "default" });
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout) << outcome.ec.message();
    EXPECT_FALSE(session.is_bootstrapped());
    // The two texts cannot match the same line, since one has "connect to" and the other
    // "connected to".
    EXPECT_EQ(log.contains("unable to connect to " + address), verified);
    EXPECT_EQ(log.contains("connected to " + address), !verified);
    session.stop(retry_reason::do_not_retry);
  }
}

TEST_F(KvSessionTls, ServerOfferingOnlyTls12IsRefused)
{
  const auto directory = cluster_->description().at("tmpdir").get<std::string>();
  struct row
  {
    std::string server_switch;
    bool handshake_completes;
  };
  const std::vector<row> rows{
    { "-tls1_2", false },
    // the same server with TLS 1.3 shows that only the version made the difference
    { "-tls1_3", true },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.server_switch);
    // Each row starts its own server, limited to one protocol version.
    test::openssl_server server(directory + "/node.pem", directory + "/node.key", { r.server_switch });
    const auto options = tls_options(core::tls_verify_mode::peer, std::chrono::milliseconds{ 1000 });
    auto tls = trusting_context(*cluster_, options);
    test::log_capture log;
    core::io::mcbp_session session(
      "client",
      "",
      io_.ctx(),
      tls,
      test::make_origin("127.0.0.1", server.port(), test::credentials_of(*cluster_), options),
      nullptr);
    // the server speaks no key-value protocol: no row bootstraps
    const auto outcome = test::bootstrap_and_wait(session);
    EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout) << outcome.ec.message();
    const auto address = "127.0.0.1:" + std::to_string(server.port());
    // Timeouts are alike in both rows, so the log again tells whether the handshake was completed.
    EXPECT_EQ(log.contains("connected to " + address), r.handshake_completes);
    EXPECT_EQ(log.contains("unable to connect to " + address), !r.handshake_completes);
    session.stop(retry_reason::do_not_retry);
  }
}

// A cluster whose TLS ports require a client certificate and log its user in without SASL.
class KvSessionClientCertificate : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    test::test_cluster_options options{ 1 };
    options.tls_client_certificate = true;
    cluster_ = std::make_unique<test::test_cluster>(options);
  }
  static void TearDownTestSuite() { cluster_.reset(); }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionClientCertificate::cluster_{};

// Logs in with a certificate alone and then asks the node which opcodes it received, so the
// absence of SASL is seen from the receiving side.
TEST_F(KvSessionClientCertificate, LoginSendsNoSasl)
{
  // User name and password stay empty; the node takes the user from the certificate.
  core::cluster_credentials credentials{};
  credentials.certificate_path = cluster_->client_certificate_file();
  credentials.key_path = cluster_->client_key_file();
  core::cluster_options options{};
  options.enable_tls = true;
  options.trust_certificate = cluster_->ca_file();
  auto origin = test::make_origin("127.0.0.1", cluster_->port(0, "kvSSL"), credentials, options);
  auto tls = core::tls::make_tls_context();
  // Sets the context up from the origin, which holds the authority file, certificate and key
  // paths, in place of trusting_context, which would present no certificate.
  ASSERT_FALSE(core::tls::configure_foreground_tls(tls, origin, "test-cluster"));

  core::io::mcbp_session session("client", "", io_.ctx(), tls, origin, nullptr, std::string{ "default" });
  const auto outcome = test::bootstrap_and_wait(session);
  ASSERT_FALSE(outcome.ec) << outcome.ec.message();
  EXPECT_EQ(outcome.config.bucket, std::optional<std::string>{ "default" });

  const auto connections = cluster_control(cluster_->control_url(), "listConnections");
  // Exactly one connection is expected, so the opcodes read below belong to this session.
  ASSERT_EQ(connections.size(), 1U);
  const auto& connection = connections.at(0);
  EXPECT_EQ(connection.value("certificateUser", ""), cluster_->username());
  const auto& opcodes = connection.at("opcodes");
  for (const char* sasl : { "0x20", "0x21", "0x22" }) {
    EXPECT_FALSE(opcodes.contains(sasl)) << sasl << " in " << opcodes.dump();
  }
  // HELLO, bucket selection and the cluster map request must be on record; otherwise the missing
  // SASL opcodes could just mean that nothing was recorded.
  EXPECT_TRUE(opcodes.contains("0x1f"));
  EXPECT_TRUE(opcodes.contains("0x89"));
  EXPECT_TRUE(opcodes.contains("0xb5"));
  session.stop(retry_reason::do_not_retry);
  EXPECT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
}

// The node ends the TLS session of a client without a certificate once the handshake is done: the
// session's error is a handshake failure with the TLS library's words for the node's alert.
TEST_F(KvSessionClientCertificate, NodeRefusingTheClientIsAHandshakeFailureWithWhatTlsSaid)
{
  auto options = tls_options(core::tls_verify_mode::peer, std::chrono::milliseconds{ 1000 });
  const auto port = cluster_->port(0, "kvSSL");
  // Trusts the node but has no certificate to present, so the refusal comes from the node's side.
  auto tls = trusting_context(*cluster_, options);
  core::io::mcbp_session session("client",
                                 "",
                                 io_.ctx(),
                                 tls,
                                 test::make_origin("127.0.0.1", port, test::credentials_of(*cluster_), options),
                                 nullptr);
  const auto outcome = test::bootstrap_and_wait(session);
  // The bootstrap as a whole reports the timeout; the cause of the failed attempt is kept in
  // last_bootstrap_error.
  EXPECT_EQ(outcome.ec, errc::common::unambiguous_timeout) << outcome.ec.message();
  const auto last = session.last_bootstrap_error();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->ec, errc::network::handshake_failure) << last->ec.message() << ": " << last->message;
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text, port included.
  EXPECT_EQ(
    last->message.rfind("the TLS session with 127.0.0.1:" + std::to_string(port) + " failed during the bootstrap: ", 0),
    0U)
    << last->message;
  // Looks for a part of the TLS library's wording only, as the text around it is not fixed here.
  EXPECT_NE(last->message.find("certificate required"), std::string::npos) << last->message;
  session.stop(retry_reason::do_not_retry);
}
} // namespace
