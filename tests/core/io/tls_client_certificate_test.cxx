// Client-certificate authentication over the TLS stream: a test cluster whose TLS ports require a
// client certificate authenticates a key-value connection as the certificate's user, without SASL.

#include "stream_harness.hxx"

#include "../../support/test_cluster.hxx"

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/io/tls_stream_impl.hxx"
#include "core/origin.hxx"
#include "core/tls/foreground_tls.hxx"
#include "core/tls/tls_context.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
using tarnwick::core::cluster_credentials;
using tarnwick::core::cluster_options;
using tarnwick::core::origin;
using tarnwick::core::io::tls_stream_impl;
using namespace tarnwick::test;

constexpr std::uint16_t status_success = 0x00;
constexpr std::uint16_t status_no_access = 0x24;

class TlsClientCertificate : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    test_cluster_options options{ 1 };
    options.tls_client_certificate = true;
    cluster_ = std::make_unique<test_cluster>(options);
  }

  static void TearDownTestSuite() { cluster_.reset(); }

  // The context as a cluster's foreground open sets it up for these credentials.
  static asio::ssl::context context_for(const cluster_credentials& credentials)
  {
    cluster_options options{};
    options.enable_tls = true;
    options.trust_certificate = cluster_->ca_file();
    const origin from{ credentials, "127.0.0.1", cluster_->port(0, "kvSSL"), options };
    auto context = tarnwick::core::tls::make_tls_context();
    const auto ec = tarnwick::core::tls::configure_foreground_tls(context, from, "test-cluster");
    EXPECT_FALSE(ec) << ec.message();
    return context;
  }

  static std::unique_ptr<test_cluster> cluster_;
  io_thread io_{};
};

std::unique_ptr<test_cluster> TlsClientCertificate::cluster_{};

TEST_F(TlsClientCertificate, CertificateAuthenticatesWithoutSasl)
{
  cluster_credentials credentials{};
  credentials.certificate_path = cluster_->client_certificate_file();
  credentials.key_path = cluster_->client_key_file();
  auto context = context_for(credentials);

  tls_stream_impl stream{ io_.ctx(), context };
  ASSERT_FALSE(connect(stream, cluster_->port(0, "kvSSL")));
  // Selecting a bucket needs an authenticated user; no SASL frame was sent.
  const auto reply = round_trip(stream, opcode_select_bucket, 5, cluster_->buckets().front());
  EXPECT_EQ(reply.status, status_success);
  EXPECT_EQ(reply.opaque, 5U);
  EXPECT_FALSE(close(stream));
}

TEST_F(TlsClientCertificate, WithoutCertificateTheServerRefusesTheConnection)
{
  cluster_credentials credentials{};
  credentials.username = cluster_->username();
  credentials.password = cluster_->password();
  auto context = context_for(credentials);

  tls_stream_impl stream{ io_.ctx(), context };
  const auto connect_ec = connect(stream, cluster_->port(0, "kvSSL"));
  if (!connect_ec) {
    // With TLS 1.3 the server's refusal arrives after the client's side of the handshake: the
    // connection ends before any reply.
    auto frame = request_frame(opcode_select_bucket, 6, cluster_->buckets().front());
    (void)write(stream, { asio::buffer(frame) });
    std::vector<std::uint8_t> reply;
    const auto [read_ec, got] = read_exactly(stream, frame_header_size, reply);
    EXPECT_TRUE(read_ec) << "the server answered a connection without a client certificate";
    if (!read_ec) {
      EXPECT_EQ(parse_response(reply.data()).status, status_no_access);
    }
  }
  EXPECT_FALSE(close(stream));
}
} // namespace
