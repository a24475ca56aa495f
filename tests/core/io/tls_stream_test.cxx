// The TLS stream's handshake: whom it accepts at the other end (trust, host name or address, verify
// mode) and which protocol versions, against the test cluster's TLS ports and an openssl server.

#include "openssl_server.hxx"
#include "stream_harness.hxx"

#include "../../support/test_cluster.hxx"

#include "core/cluster_options.hxx"
#include "core/io/tls_stream_impl.hxx"
#include "core/io/tls_verify_error.hxx"
#include "core/tls/tls_context.hxx"

#include <asio/ssl/error.hpp>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace {
using tarnwick::core::cluster_options;
using tarnwick::core::tls_verify_mode;
using tarnwick::core::io::tls_stream_impl;
using namespace tarnwick::test;

// Connects tls_stream_impl with different contexts, host names and servers, and checks both the
// error of the connect and that an accepted session carries a request. The tests share one
// cluster, started before the first of them and destroyed after the last; make_context reads its
// CA file and node_file its directory. Each test builds a context and then a stream on it,
// declared in that order so that the stream is destroyed first. The stream then goes through
// connect, an optional round trip and close, and close must succeed even after a refused
// handshake.
class TlsStream : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test_cluster>(test_cluster_options{ 1 }); }

  static void TearDownTestSuite() { cluster_.reset(); }

  // Starts from a fresh context, applies the options and loads the test CA only on request, so
  // trust and verify mode can be varied separately. TLS 1.2 is forbidden unless the caller passes
  // false.
  static asio::ssl::context make_context(tls_verify_mode verify, bool trust_test_ca, bool forbid_tls_1_2 = true)
  {
    auto context = tarnwick::core::tls::make_tls_context();
    cluster_options options{};
    options.tls_verify = verify;
    tarnwick::core::tls::set_tls_options(context, options, forbid_tls_1_2);
    if (trust_test_ca) {
      context.load_verify_file(cluster_->ca_file());
    }
    return context;
  }

  // Only joins the path under the cluster's temporary directory; it does not check that the file
  // exists.
  static std::string node_file(const std::string& name)
  {
    return cluster_->description().at("tmpdir").get<std::string>() + "/" + name;
  }

  static std::unique_ptr<test_cluster> cluster_;
  io_thread io_{};
};

std::unique_ptr<test_cluster> TlsStream::cluster_{};

// The second form unpacks the OpenSSL code: ERR_GET_REASON drops the library part, so only the
// reason is compared. A default-constructed code belongs to neither category and gives false.
bool
is_verify_failure(std::error_code ec)
{
  // a failed verification comes with the library's reason in its own category
  return ec.category() == tarnwick::core::io::tls_verify_category() ||
         (ec.category() == asio::error::get_ssl_category() &&
          ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED);
}

// The node certificate names IP:127.0.0.1, IP:::1 and DNS:localhost, signed by the test CA.
struct identity_case
{
  const char* name;
  std::string host_name;
  tls_verify_mode verify;
  bool trust_test_ca;
  bool connects;
  // what the refusal says after "certificate verify failed: "
  std::string reason{};
};

TEST_F(TlsStream, AcceptsOnlyTheExpectedPeer)
{
  // The refused rows each break one thing, name, address or trust. The last two repeat a wrong
  // name and an untrusted CA with verification off, and there both must connect.
  const std::vector<identity_case> cases{
    { "address in the certificate", "127.0.0.1", tls_verify_mode::peer, true, true },
    { "DNS name in the certificate", "localhost", tls_verify_mode::peer, true, true },
    { "empty name checks the dialled address", "", tls_verify_mode::peer, true, true },
    { "DNS name not in the certificate", "wrong.example", tls_verify_mode::peer, true, false, "hostname mismatch" },
    { "address not in the certificate", "127.0.0.2", tls_verify_mode::peer, true, false, "IP address mismatch" },
    { "name of the CA rather than the node",
      "Tarnwick Test CA",
      tls_verify_mode::peer,
      true,
      false,
      "hostname mismatch" },
    { "untrusted CA",
      "127.0.0.1",
      tls_verify_mode::peer,
      false,
      false,
      "self-signed certificate in certificate chain" },
    { "wrong name without verification", "wrong.example", tls_verify_mode::none, true, true },
    { "untrusted CA without verification", "127.0.0.1", tls_verify_mode::none, false, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = make_context(c.verify, c.trust_test_ca);
    tls_stream_impl stream{ io_.ctx(), context };
    const auto ec = connect(stream, cluster_->port(0, "kvSSL"), c.host_name);
    if (c.connects) {
      ASSERT_FALSE(ec) << ec.message();
      // The reply must echo the opaque 42, which shows that the session carries data both ways and
      // not merely that connect returned no error.
      EXPECT_EQ(round_trip(stream, opcode_noop, 42).opaque, 42U);
    } else {
      EXPECT_TRUE(is_verify_failure(ec)) << ec.message();
      // The whole message is compared, so a changed prefix or another wording of the reason fails
      // the row.
      EXPECT_EQ(ec.message(), "certificate verify failed: " + c.reason);
    }
    EXPECT_FALSE(close(stream));
  }
}

TEST_F(TlsStream, RefusesAServerThatOnlySpeaksTls12)
{
  // The server presents the cluster node's own certificate and key, which the context trusts, so
  // the protocol version is the one obstacle left.
  openssl_server server{ node_file("node.pem"), node_file("node.key"), { "-tls1_2" } };
  {
    auto context = make_context(tls_verify_mode::peer, true);
    tls_stream_impl stream{ io_.ctx(), context };
    const auto ec = connect(stream, server.port());
    EXPECT_TRUE(ec);
    EXPECT_EQ(ec.category(), asio::error::get_ssl_category()) << ec.message();
    EXPECT_FALSE(is_verify_failure(ec)) << "refused for its version, not its certificate";
    EXPECT_FALSE(close(stream));
  }
  {
    // The same server with TLS 1.2 allowed: the refusal above was the protocol version.
    auto context = make_context(tls_verify_mode::peer, true, false);
    tls_stream_impl stream{ io_.ctx(), context };
    const auto ec = connect(stream, server.port());
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(close(stream));
  }
}

TEST_F(TlsStream, ReconnectMakesANewSessionWithTheSameContext)
{
  // Context and stream outlive the loop: three rounds of one refused and one accepted connect make
  // six handshakes on the same pair, with a close after each.
  auto context = make_context(tls_verify_mode::peer, true);
  tls_stream_impl stream{ io_.ctx(), context };
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // A failed handshake leaves nothing behind that breaks the next connection.
    EXPECT_TRUE(is_verify_failure(connect(stream, cluster_->port(0, "kvSSL"), "wrong.example")));
    ASSERT_FALSE(close(stream));
    ASSERT_FALSE(connect(stream, cluster_->port(0, "kvSSL"), "localhost"));
    EXPECT_EQ(round_trip(stream, opcode_noop, 9).opaque, 9U);
    ASSERT_FALSE(close(stream));
  }
}
} // namespace
