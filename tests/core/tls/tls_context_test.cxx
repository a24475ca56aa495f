// The cluster's TLS context: protocol switches and verify mode from the options, and adding PEM
// certificate authorities to its trust store.

#include "tls_test_support.hxx"

#include "core/cluster_options.hxx"
#include "core/tls/add_certificate_authority.hxx"
#include "core/tls/tls_context.hxx"

#include <asio/ssl/error.hpp>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {
using tarnwick::core::cluster_options;
using tarnwick::core::tls_verify_mode;
using namespace tarnwick::core::tls;
using tarnwick::test::certificate_files_test;
using tarnwick::test::trusted_certificates;

// Contexts can carry option bits that have nothing to do with protocols, so the tests mask with
// these four before comparing.
constexpr auto protocol_bits = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;

// The getter reports 0 when no lower bound was set, so TLS1_VERSION shows that make_tls_context
// sets one itself.
TEST(TlsContext, StartsWithTls10AsLowestVersionAndNothingForbidden)
{
  auto context = make_tls_context();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.native_handle()), TLS1_VERSION);
  EXPECT_EQ(SSL_CTX_get_options(context.native_handle()) & protocol_bits, 0U);
  EXPECT_EQ(trusted_certificates(context), 0U);
}

struct options_case
{
  const char* name;
  bool disable_deprecated;
  bool disable_v1_2;
  // Not a field of cluster_options: it goes to set_tls_options as the separate third argument.
  bool forbid_tls_1_2;
  // Compared after masking with protocol_bits, so each row also requires that TLS 1.3 stays
  // allowed.
  std::uint64_t expected_bits;
};

TEST(TlsContext, ProtocolSwitchesFollowTheOptions)
{
  // Either the option or the argument is enough to forbid TLS 1.2: the first and third rows reach
  // the same bits by different routes.
  const std::vector<options_case> cases{
    { "defaults in the background open", true, false, true, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 },
    { "defaults in the foreground open", true, false, false, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 },
    { "TLS 1.2 switched off by option", true, true, false, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 },
    { "deprecated protocols allowed", false, false, false, 0 },
    { "deprecated allowed, 1.2 forbidden", false, false, true, SSL_OP_NO_TLSv1_2 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own context, because bits set by an earlier row would stay set.
    auto context = make_tls_context();
    cluster_options options{};
    options.tls_disable_deprecated_protocols = c.disable_deprecated;
    options.tls_disable_v1_2 = c.disable_v1_2;
    set_tls_options(context, options, c.forbid_tls_1_2);
    EXPECT_EQ(SSL_CTX_get_options(context.native_handle()) & protocol_bits, c.expected_bits);
  }
}

// The second call passes false, yet the TLS 1.2 bit of the first remains. Loosening the protocol
// limits therefore takes a new context.
TEST(TlsContext, BitsOnlyAccumulate)
{
  auto context = make_tls_context();
  cluster_options options{};
  set_tls_options(context, options, true);
  set_tls_options(context, options, false);
  EXPECT_NE(SSL_CTX_get_options(context.native_handle()) & SSL_OP_NO_TLSv1_2, 0U);
}

// Passes OpenSSL's own verdict through unchanged; the test needs only its address, to recognise
// the callback later.
int
custom_verify(int preverified, X509_STORE_CTX* /* store */)
{
  return preverified;
}

TEST(TlsContext, VerifyModeFollowsTheOptionsAndKeepsTheCallback)
{
  for (const auto mode : { tls_verify_mode::none, tls_verify_mode::peer }) {
    SCOPED_TRACE(tarnwick::core::tls_verify_mode_name(mode));
    auto context = make_tls_context();
    // The starting mode differs from both expected modes: none has to clear it, and peer has to
    // drop the FAIL_IF_NO_PEER_CERT flag.
    SSL_CTX_set_verify(context.native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, custom_verify);
    cluster_options options{};
    options.tls_verify = mode;
    set_tls_options(context, options, true);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context.native_handle()),
              mode == tls_verify_mode::none ? SSL_VERIFY_NONE : SSL_VERIFY_PEER);
    // SSL_CTX_set_verify takes mode and callback together, so a change of mode keeps the callback
    // only if it is handed over again.
    EXPECT_EQ(SSL_CTX_get_verify_callback(context.native_handle()), &custom_verify);
  }
}

class AddCertificateAuthority : public certificate_files_test
{};

struct pem_case
{
  const char* name;
  std::string text;
  bool succeeds;
  // Checked after failures too, since certificates added before the damaged one stay in the store.
  std::size_t trusted_after;
};

TEST_F(AddCertificateAuthority, ReadsEveryCertificateOfTheText)
{
  const auto ca1 = files_->text("ca1.pem");
  const auto ca2 = files_->text("ca2.pem");
  // Half of the PEM text with its end line put back: the block is still delimited, but its body is
  // cut short.
  auto truncated = ca1.substr(0, ca1.size() / 2) + "\n-----END CERTIFICATE-----\n";
  // Success needs at least one certificate and no damaged one. With ca1 + truncated the call fails
  // but the store still holds 1, so nothing is rolled back.
  const std::vector<pem_case> cases{
    { "one certificate", ca1, true, 1 },
    { "two certificates", ca1 + ca2, true, 2 },
    { "text around the certificates", "comment\n" + ca1 + "between\n" + ca2 + "trailer\n", true, 2 },
    { "the same certificate twice", ca1 + ca1, true, 1 },
    { "empty text", "", false, 0 },
    { "no certificate in the text", "not a certificate\n", false, 0 },
    { "a private key only", files_->text("ca1.key"), false, 0 },
    { "a damaged certificate", truncated, false, 0 },
    { "a good certificate, then a damaged one", ca1 + truncated, false, 1 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = make_tls_context();
    const auto ec = add_certificate_authority(context, c.text);
    EXPECT_EQ(!ec, c.succeeds) << ec.message();
    if (ec) {
      EXPECT_EQ(ec.category(), asio::error::get_ssl_category());
      EXPECT_FALSE(ec.message().empty());
    }
    EXPECT_EQ(trusted_certificates(context), c.trusted_after);
    // OpenSSL's queue belongs to the thread, and reading PEM up to the end of the text normally
    // leaves a "no start line" entry. A leftover entry could be mistaken for the failure of a
    // later TLS call.
    EXPECT_EQ(ERR_peek_error(), 0U) << "the library's error queue is left empty";
  }
}

// Covers duplicates across calls, where the table above has them within one text; the repeated
// call must report success as well.
TEST_F(AddCertificateAuthority, AddingAgainKeepsOneCopy)
{
  auto context = make_tls_context();
  EXPECT_FALSE(add_certificate_authority(context, files_->text("ca1.pem")));
  EXPECT_FALSE(add_certificate_authority(context, files_->text("ca1.pem")));
  EXPECT_EQ(trusted_certificates(context), 1U);
}
} // namespace
