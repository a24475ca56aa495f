// Which name a TLS session announces (SNI) and which name or address it expects in the server's
// certificate, for the host names a connection may dial.

#include "core/io/tls_peer_identity.hxx"
#include "core/tls/tls_context.hxx"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace {
struct identity_case
{
  const char* host_name;
  const char* endpoint_address;
  std::string sni;     // empty: none sent
  std::string host;    // empty: no host name check
  std::string address; // empty: no address check
};

std::string
take_text(char* text)
{
  std::string out = text == nullptr ? std::string{} : std::string{ text };
  OPENSSL_free(text);
  return out;
}

TEST(TlsPeerIdentity, NamesAreSentAndCheckedAsTheyAre)
{
  const std::vector<identity_case> cases{
    { "node1.example.com", "127.0.0.1", "node1.example.com", "node1.example.com", "" },
    { "localhost", "127.0.0.1", "localhost", "localhost", "" },
    { "127.0.0.1", "127.0.0.1", "", "", "127.0.0.1" },
    { "::1", "::1", "", "", "0:0:0:0:0:0:0:1" },
    { "[::1]", "::1", "", "", "0:0:0:0:0:0:0:1" },
    { "", "127.0.0.2", "", "", "127.0.0.2" },
  };
  auto context = tarnwick::core::tls::make_tls_context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_name);
    const std::unique_ptr<SSL, decltype(&SSL_free)> session{ SSL_new(context.native_handle()), &SSL_free };
    ASSERT_NE(session, nullptr);
    const asio::ip::tcp::endpoint endpoint{ asio::ip::make_address(c.endpoint_address), 11207 };
    ASSERT_FALSE(tarnwick::core::io::set_tls_peer_identity(session.get(), c.host_name, endpoint));

    const char* sni = SSL_get_servername(session.get(), TLSEXT_NAMETYPE_host_name);
    EXPECT_EQ(sni == nullptr ? std::string{} : std::string{ sni }, c.sni);
    auto* param = SSL_get0_param(session.get());
    const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
    EXPECT_EQ(host == nullptr ? std::string{} : std::string{ host }, c.host);
    EXPECT_EQ(take_text(X509_VERIFY_PARAM_get1_ip_asc(param)), c.address);
  }
}
} // namespace
