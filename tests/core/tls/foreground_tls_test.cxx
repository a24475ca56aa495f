// TLS set-up of the foreground open: warnings, protocol switches, trust sources and the client
// certificate, with the lines it logs.

#include "tls_test_support.hxx"

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/origin.hxx"
#include "core/tls/foreground_tls.hxx"
#include "core/tls/mozilla_ca_bundle.hxx"
#include "core/tls/nimbra.hxx"
#include "core/tls/tls_context.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {
using tarnwick::core::cluster_credentials;
using tarnwick::core::cluster_options;
using tarnwick::core::origin;
using tarnwick::core::tls_verify_mode;
using tarnwick::core::logger::level;
using namespace tarnwick::core::tls;
using tarnwick::test::certificate_files_test;
using tarnwick::test::log_capture;
using tarnwick::test::trusted_certificates;

bool
starts_with(const std::string& text, const std::string& prefix)
{
  return text.rfind(prefix, 0) == 0;
}

bool
contains_line(const std::vector<std::string>& lines, const std::string& prefix)
{
  return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return starts_with(line, prefix); });
}

class ForegroundTls : public certificate_files_test
{
protected:
  struct outcome
  {
    std::error_code ec;
    std::vector<std::string> debug;
    std::vector<std::string> info;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
  };

  static outcome run(asio::ssl::context& context,
                     const std::function<void(cluster_options&)>& configure,
                     const cluster_credentials& credentials = {})
  {
    cluster_options options{};
    configure(options);
    const origin from{ credentials, "127.0.0.1", std::uint16_t{ 11207 }, options };
    log_capture log;
    outcome result{};
    result.ec = configure_foreground_tls(context, from, "c-1");
    result.debug = log.at(level::debug);
    result.info = log.at(level::info);
    result.warnings = log.at(level::warn);
    result.errors = log.at(level::err);
    return result;
  }
};

const std::string missing_certificates_warning =
  "[c-1] When TLS is enabled, the cluster options must specify certificate(s) to trust or ensure that they are "
  "available in system CA store. (Unless connecting to ";

TEST_F(ForegroundTls, WithoutTlsOnlyTheWarningsApply)
{
  auto context = make_tls_context();
  auto result =
    run(context, [](cluster_options& o) { o.idle_http_connection_timeout = std::chrono::milliseconds(4'501); });
  EXPECT_FALSE(result.ec);
  ASSERT_EQ(result.info.size(), 1U);
  EXPECT_EQ(result.info[0],
            "[c-1]: The SDK may produce trivial warnings due to the idle HTTP connection timeout being set above the "
            "idletimeout of various services");
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_TRUE(result.debug.empty());
  EXPECT_EQ(SSL_CTX_get_options(context.native_handle()) & SSL_OP_NO_TLSv1, 0U) << "the context is left alone";

  auto quiet = make_tls_context();
  EXPECT_TRUE(run(quiet, [](cluster_options& o) {
                o.idle_http_connection_timeout = std::chrono::milliseconds(4'500);
              }).info.empty());
}

// Points the platform's store somewhere empty while it lives, so that what the built-in bundle
// adds can be counted.
class empty_platform_store
{
public:
  empty_platform_store()
  {
    for (const auto* name : { "SSL_CERT_FILE", "SSL_CERT_DIR" }) {
      if (const char* value = std::getenv(name); value != nullptr) {
        saved_.emplace_back(name, value);
      }
      ::setenv(name, "/nonexistent/tarnwick-test", 1);
    }
  }
  empty_platform_store(const empty_platform_store&) = delete;
  empty_platform_store& operator=(const empty_platform_store&) = delete;
  ~empty_platform_store()
  {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    for (const auto& [name, value] : saved_) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }

private:
  std::vector<std::pair<std::string, std::string>> saved_{};
};

TEST_F(ForegroundTls, DefaultTrustIsThePlatformStoreAndTheBuiltInBundle)
{
  const empty_platform_store no_platform_certificates;
  const auto& bundle = mozilla_ca_certificates();
  const std::size_t nimbra = nimbra_ca_certificate().empty() ? 0 : 1;
  for (const bool disable_bundle : { false, true }) {
    SCOPED_TRACE(disable_bundle ? "bundle disabled" : "bundle enabled");
    auto context = make_tls_context();
    auto result = run(context, [&](cluster_options& o) {
      o.enable_tls = true;
      o.disable_mozilla_ca_certificates = disable_bundle;
    });
    EXPECT_FALSE(result.ec);
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0], missing_certificates_warning + std::string(nimbra_domain_suffix()) + ".)");
    ASSERT_FALSE(result.debug.empty());
    EXPECT_EQ(result.debug[0], "[c-1]: use default CA for TLS verify");
    const bool loads_bundle = !disable_bundle && !bundle.empty();
    EXPECT_EQ(contains_line(result.debug,
                            fmt::format("[c-1]: loading {} CA certificates from Mozilla bundle. Update date: \"{}\", "
                                        "SHA256: \"{}\"",
                                        bundle.size(),
                                        mozilla_ca_update_date(),
                                        mozilla_ca_sha256())),
              loads_bundle);
    EXPECT_EQ(trusted_certificates(context), (loads_bundle ? bundle.size() : 0U) + nimbra);
    // No bootstrap host of the cloud service: TLS 1.2 stays allowed, the deprecated versions not.
    const auto bits = SSL_CTX_get_options(context.native_handle());
    EXPECT_EQ(bits & SSL_OP_NO_TLSv1_2, 0U);
    EXPECT_NE(bits & SSL_OP_NO_TLSv1_1, 0U);
  }
}

TEST_F(ForegroundTls, BuiltInBundleHasNamesAndCertificates)
{
  const auto& bundle = mozilla_ca_certificates();
  if (bundle.empty()) {
    EXPECT_TRUE(mozilla_ca_update_date().empty());
    EXPECT_TRUE(mozilla_ca_sha256().empty());
    GTEST_SKIP() << "built without a system CA bundle";
  }
  EXPECT_EQ(mozilla_ca_sha256().size(), 64U);
  EXPECT_EQ(mozilla_ca_update_date().size(), 10U);
  for (const auto& certificate : bundle) {
    EXPECT_FALSE(certificate.name.empty());
    EXPECT_EQ(certificate.pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0U) << certificate.name;
  }
}

struct trust_case
{
  const char* name;
  std::function<void(cluster_options&)> configure;
  bool fails;
  std::size_t trusted;
  std::vector<std::string> debug;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

TEST_F(ForegroundTls, OptionsTrustReplacesTheDefaults)
{
  const auto ca1_path = files_->path("ca1.pem");
  const auto missing = files_->path("missing.pem");
  const auto ca2 = files_->text("ca2.pem");
  const std::vector<trust_case> cases{
    { "PEM file",
      [&](cluster_options& o) { o.trust_certificate = ca1_path; },
      false,
      1,
      { "[c-1]: use TLS verify file: \"" + ca1_path + "\"" },
      {},
      {} },
    { "PEM text and file, the text first",
      [&](cluster_options& o) {
        o.trust_certificate_value = ca2;
        o.trust_certificate = ca1_path;
      },
      false,
      2,
      { "[c-1]: use TLS certificate passed through via options object",
        "[c-1]: use TLS verify file: \"" + ca1_path + "\"" },
      {},
      {} },
    { "unreadable PEM text only warns",
      [&](cluster_options& o) { o.trust_certificate_value = "garbage"; },
      false,
      0,
      { "[c-1]: use TLS certificate passed through via options object" },
      { "[c-1]: unable to load CA passed via options object: " },
      {} },
    { "missing PEM file fails the open",
      [&](cluster_options& o) { o.trust_certificate = missing; },
      true,
      0,
      { "[c-1]: use TLS verify file: \"" + missing + "\"" },
      {},
      { "[c-1]: unable to load verify file \"" + missing + "\": " } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = make_tls_context();
    auto result = run(context, [&](cluster_options& o) {
      o.enable_tls = true;
      c.configure(o);
    });
    EXPECT_EQ(static_cast<bool>(result.ec), c.fails) << result.ec.message();
    EXPECT_EQ(trusted_certificates(context), c.trusted);
    for (const auto& [actual, expected] : { std::pair{ &result.debug, &c.debug },
                                            std::pair{ &result.warnings, &c.warnings },
                                            std::pair{ &result.errors, &c.errors } }) {
      ASSERT_EQ(actual->size(), expected->size());
      for (std::size_t i = 0; i < expected->size(); ++i) {
        EXPECT_TRUE(starts_with((*actual)[i], (*expected)[i])) << (*actual)[i];
      }
    }
  }
}

TEST_F(ForegroundTls, VerificationOffSilencesTheMissingTrustWarning)
{
  auto context = make_tls_context();
  auto result = run(context, [](cluster_options& o) {
    o.enable_tls = true;
    o.tls_verify = tls_verify_mode::none;
  });
  EXPECT_FALSE(result.ec);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.native_handle()), SSL_VERIFY_NONE);
}

TEST_F(ForegroundTls, ClientCertificateChainAndKey)
{
  const auto chain = files_->path("client.pem");
  const auto key = files_->path("client.key");
  const auto missing = files_->path("missing.key");
  auto with_tls = [&](cluster_options& o) {
    o.enable_tls = true;
    o.trust_certificate = files_->path("ca1.pem");
  };

  {
    SCOPED_TRACE("chain and key");
    auto context = make_tls_context();
    cluster_credentials credentials{};
    credentials.certificate_path = chain;
    credentials.key_path = key;
    auto result = run(context, with_tls, credentials);
    EXPECT_FALSE(result.ec) << result.ec.message();
    EXPECT_TRUE(contains_line(result.debug, "[c-1]: use TLS certificate chain: \"" + chain + "\""));
    EXPECT_TRUE(contains_line(result.debug, "[c-1]: use TLS private key: \"" + key + "\""));
    EXPECT_NE(SSL_CTX_get0_certificate(context.native_handle()), nullptr);
    EXPECT_EQ(SSL_CTX_check_private_key(context.native_handle()), 1);
  }
  {
    SCOPED_TRACE("missing key, after the chain was loaded");
    auto context = make_tls_context();
    cluster_credentials credentials{};
    credentials.certificate_path = chain;
    credentials.key_path = missing;
    auto result = run(context, with_tls, credentials);
    EXPECT_TRUE(result.ec);
    EXPECT_NE(SSL_CTX_get0_certificate(context.native_handle()), nullptr);
    ASSERT_EQ(result.errors.size(), 1U);
    EXPECT_TRUE(starts_with(result.errors[0], "[c-1]: unable to load private key \"" + missing + "\": "))
      << result.errors[0];
  }
  {
    SCOPED_TRACE("missing chain");
    auto context = make_tls_context();
    cluster_credentials credentials{};
    credentials.certificate_path = files_->path("missing.pem");
    credentials.key_path = key;
    auto result = run(context, with_tls, credentials);
    EXPECT_TRUE(result.ec);
    ASSERT_EQ(result.errors.size(), 1U);
    EXPECT_TRUE(starts_with(result.errors[0], "[c-1]: unable to load certificate chain \"")) << result.errors[0];
    EXPECT_FALSE(contains_line(result.debug, "[c-1]: use TLS private key"));
  }
}

struct host_case
{
  const char* host;
  const char* suffix;
  bool cloud;
};

TEST(NimbraHost, FirstOccurrenceOfTheSuffixMustEndTheName)
{
  const std::vector<host_case> cases{
    { "node1.cloud.example.com", ".cloud.example.com", true },
    { ".cloud.example.com", ".cloud.example.com", true },
    { "example.com", ".cloud.example.com", false },
    { "node1.cloud.example.com.evil", ".cloud.example.com", false },
    { "a.cloud.example.com.cloud.example.com", ".cloud.example.com", false },
    { "127.0.0.1", ".cloud.example.com", false },
    { "node1.cloud.example.com", "", false },
    { "", "", false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.suffix);
    EXPECT_EQ(is_nimbra_host(c.host, c.suffix), c.cloud);
  }
}
} // namespace
