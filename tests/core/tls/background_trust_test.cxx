// Trust sources of the background open: which source the security options select, what it adds
// to the context, and the lines it logs.

#include "tls_test_support.hxx"

#include "core/cluster_options.hxx"
#include "core/tls/background_trust.hxx"
#include "core/tls/nimbra.hxx"
#include "core/tls/tls_context.hxx"

#include <gtest/gtest.h>

#include <functional>

namespace {
using tarnwick::core::cluster_options;
using tarnwick::core::tls_verify_mode;
using tarnwick::core::logger::level;
using namespace tarnwick::core::tls;
using tarnwick::test::certificate_files_test;
using tarnwick::test::log_capture;
using tarnwick::test::trusted_certificates;

// Each expected line is the whole message, or its beginning when it ends in ": " (the TLS
// library's message follows).
void
expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* what)
{
  SCOPED_TRACE(what);
  ASSERT_EQ(actual.size(), expected.size()) << (actual.empty() ? std::string("none") : actual.front());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    if (e.size() >= 2 && e.compare(e.size() - 2, 2, ": ") == 0) {
      EXPECT_EQ(actual[i].rfind(e, 0), 0U) << actual[i];
      EXPECT_GT(actual[i].size(), e.size()) << "the library's message is missing";
    } else {
      EXPECT_EQ(actual[i], e);
    }
  }
}

class BackgroundTrust : public certificate_files_test
{};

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

const std::string missing_certificates_warning =
  "[c-1] When TLS is enabled, the cluster options must specify certificate(s) to trust or ensure that they are "
  "available in system CA store.";

TEST_F(BackgroundTrust, SecurityOptionsSelectTheTrustSource)
{
  const auto ca1 = files_->text("ca1.pem");
  const auto ca2 = files_->text("ca2.pem");
  const auto ca1_path = files_->path("ca1.pem");
  const auto missing_path = files_->path("missing.pem");
  auto only = [](auto set) {
    return [set](cluster_options& o) {
      o.security_options.trust_only_nimbra = false;
      set(o);
    };
  };

  const bool nimbra_built_in = !nimbra_ca_certificate().empty();
  // The platform's CA file is read at once; its directory only on demand.
  auto platform = make_tls_context();
  platform.set_default_verify_paths();
  const auto platform_certificates = trusted_certificates(platform);
  const std::vector<trust_case> cases{
    { "defaults: the cloud service's CA (none in a build without one)",
      [](cluster_options&) {},
      false,
      nimbra_built_in ? 1U : 0U,
      { "[c-1]: use Nimbra CA for TLS verify" },
      // a build without the cloud CA skips it without a word
      {},
      {} },
    { "the cloud CA comes before a PEM file",
      [&](cluster_options& o) {
        o.security_options.trust_only_pem_file = true;
        o.trust_certificate = ca1_path;
      },
      false,
      nimbra_built_in ? 1U : 0U,
      { "[c-1]: use Nimbra CA for TLS verify" },
      // a build without the cloud CA skips it without a word
      {},
      {} },
    { "PEM text",
      only([&](cluster_options& o) {
        o.security_options.trust_only_pem_string = true;
        o.trust_certificate_value = ca1;
      }),
      false,
      1,
      { "[c-1]: use TLS certificate passed through via options object" },
      {},
      {} },
    { "PEM text that holds no certificate: the step fails for a retry",
      only([&](cluster_options& o) {
        o.security_options.trust_only_pem_string = true;
        o.trust_certificate_value = "not a certificate";
      }),
      true,
      0,
      { "[c-1]: use TLS certificate passed through via options object",
        "[c-1] waiting for 500ms before retrying the TLS trust text." },
      { "[c-1]: unable to load CA passed via options object: " },
      {} },
    { "no PEM text nor file while verifying",
      only([&](cluster_options& o) { o.security_options.trust_only_pem_string = true; }),
      false,
      0,
      {},
      { missing_certificates_warning },
      {} },
    { "no PEM text nor file without verification",
      only([&](cluster_options& o) {
        o.security_options.trust_only_pem_string = true;
        o.tls_verify = tls_verify_mode::none;
      }),
      false,
      0,
      {},
      {},
      {} },
    { "PEM file",
      only([&](cluster_options& o) {
        o.security_options.trust_only_pem_file = true;
        o.trust_certificate = ca1_path;
      }),
      false,
      1,
      { "[c-1]: use TLS verify file: \"" + ca1_path + "\"" },
      {},
      {} },
    { "PEM text and PEM file: the text first",
      only([&](cluster_options& o) {
        o.security_options.trust_only_pem_file = true;
        o.trust_certificate_value = ca2;
        o.trust_certificate = ca1_path;
      }),
      false,
      2,
      { "[c-1]: use TLS certificate passed through via options object",
        "[c-1]: use TLS verify file: \"" + ca1_path + "\"" },
      {},
      {} },
    { "missing PEM file: the step fails for a retry",
      only([&](cluster_options& o) {
        o.security_options.trust_only_pem_file = true;
        o.trust_certificate = missing_path;
      }),
      true,
      0,
      { "[c-1]: use TLS verify file: \"" + missing_path + "\"",
        "[c-1] waiting for 500ms before retrying TLS verify file." },
      {},
      { "[c-1]: unable to load verify file \"" + missing_path + "\": " } },
    { "platform store",
      only([&](cluster_options& o) { o.security_options.trust_only_platform = true; }),
      false,
      platform_certificates,
      { "[c-1]: use default CA for TLS verify" },
      {},
      {} },
    { "listed certificates, one of them not PEM: the step fails at it",
      only([&](cluster_options& o) {
        o.security_options.trust_only_certificates = { ca1, "garbage", ca2 };
      }),
      true,
      1,
      { "[c-1]: loading 3 user provided CA certificates." },
      { "[c-1]: unable to load CA: " },
      {} },
    { "nothing selected", only([](cluster_options&) {}), false, 0, {}, {}, {} },
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cluster_options options{};
    c.configure(options);
    auto context = make_tls_context();
    log_capture log;
    const auto failure = configure_background_trust(context, options, "c-1");
    EXPECT_EQ(failure.has_value(), c.fails) << (failure ? failure->message : std::string{});
    EXPECT_EQ(trusted_certificates(context), c.trusted);
    expect_lines(log.at(level::debug), c.debug, "debug");
    expect_lines(log.at(level::warn), c.warnings, "warnings");
    expect_lines(log.at(level::err), c.errors, "errors");
    EXPECT_NE(SSL_CTX_get_options(context.native_handle()) & SSL_OP_NO_TLSv1_2, 0U) << "TLS 1.2 is forbidden";
  }
}

TEST_F(BackgroundTrust, VerifyModeFollowsTheOptions)
{
  cluster_options options{};
  options.tls_verify = tls_verify_mode::none;
  auto context = make_tls_context();
  EXPECT_FALSE(configure_background_trust(context, options, "c-1").has_value());
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.native_handle()), SSL_VERIFY_NONE);
}

TEST_F(BackgroundTrust, RetriedStepLoadsTheFileOnceItAppears)
{
  const auto path = files_->path("late.pem");
  cluster_options options{};
  options.security_options.trust_only_nimbra = false;
  options.security_options.trust_only_pem_file = true;
  options.trust_certificate = path;
  auto context = make_tls_context();
  EXPECT_TRUE(configure_background_trust(context, options, "c-1").has_value());

  std::ofstream(path) << files_->text("ca1.pem");
  EXPECT_FALSE(configure_background_trust(context, options, "c-1").has_value());
  EXPECT_EQ(trusted_certificates(context), 1U);
}

// A trust text that holds no usable certificate fails the step, naming the text as its caller
// named it and why; an empty one is no failure.
TEST_F(BackgroundTrust, TrustTextWithoutCertificateFailsNamingIt)
{
  const auto ca1 = files_->text("ca1.pem");
  const auto ca2 = files_->text("ca2.pem");
  const std::string bad_body = "-----BEGIN CERTIFICATE-----\nAAAAAAAAAAAAAAAAAAAAAAAA\n-----END CERTIFICATE-----\n";
  const std::string no_certificate = ": it holds no certificate";
  auto text = [](std::string pem, std::string name = {}) {
    return [pem = std::move(pem), name = std::move(name)](cluster_options& o) {
      o.security_options.trust_only_nimbra = false;
      o.security_options.trust_only_pem_string = true;
      o.trust_certificate_value = pem;
      if (!name.empty()) {
        o.trust_certificate_value_name = name;
      }
    };
  };
  auto listed = [](std::vector<std::string> pems, std::string name = {}) {
    return [pems = std::move(pems), name = std::move(name)](cluster_options& o) {
      o.security_options.trust_only_nimbra = false;
      o.security_options.trust_only_certificates = pems;
      if (!name.empty()) {
        o.security_options.trust_only_certificates_name = name;
      }
    };
  };
  struct text_case
  {
    const char* name;
    std::function<void(cluster_options&)> configure;
    // the whole message, or its beginning when `library_reason` (the TLS library's reason
    // follows); empty when the step succeeds
    std::string message;
    bool library_reason;
    std::size_t trusted;
  };
  const std::vector<text_case> cases{
    { "garbage text, the core's own name",
      text("garbage"),
      "unable to load the trust text trust_certificate_value" + no_certificate,
      false,
      0 },
    { "garbage text, the caller's name",
      text("garbage", "trustOnlyPemString"),
      "unable to load the trust text trustOnlyPemString" + no_certificate,
      false,
      0 },
    { "only a block of another kind",
      text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "trustOnlyPemString"),
      "unable to load the trust text trustOnlyPemString" + no_certificate,
      false,
      0 },
    { "a certificate block with a bad body",
      text(bad_body, "trustOnlyPemString"),
      "unable to load the trust text trustOnlyPemString: ",
      true,
      0 },
    { "a good certificate, then a bad block",
      text(ca1 + bad_body, "trustOnlyPemString"),
      "unable to load the trust text trustOnlyPemString: ",
      true,
      1 },
    { "a good certificate among other text", text("before\n" + ca1 + "after\n", "trustOnlyPemString"), "", false, 1 },
    { "an empty text is not set", text(""), "", false, 0 },
    { "a listed garbage entry among good ones, by its index",
      listed({ ca1, ca2, "garbage" }, "trustOnlyCertificates"),
      "unable to load the trust text trustOnlyCertificates[2]" + no_certificate,
      false,
      2 },
    { "a listed entry with a bad body, the core's own name",
      listed({ bad_body, ca1 }),
      "unable to load the trust text trust_only_certificates[0]: ",
      true,
      0 },
    { "an empty listed entry is passed over", listed({ "", ca1 }), "", false, 1 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cluster_options options{};
    c.configure(options);
    auto context = make_tls_context();
    const log_capture log;
    const auto failure = configure_background_trust(context, options, "c-1");
    EXPECT_EQ(trusted_certificates(context), c.trusted);
    if (c.message.empty()) {
      EXPECT_FALSE(failure.has_value()) << failure->message;
      continue;
    }
    if (!failure) {
      ADD_FAILURE() << "the step did not fail";
      continue;
    }
    EXPECT_TRUE(failure->ec);
    if (!c.library_reason) {
      EXPECT_EQ(failure->message, c.message);
      continue;
    }
    if (failure->message.rfind(c.message, 0) != 0) {
      ADD_FAILURE() << failure->message;
      continue;
    }
    const auto reason = failure->message.substr(c.message.size());
    EXPECT_EQ(reason, failure->ec.message());
    EXPECT_NE(reason, "it holds no certificate");
  }
}
} // namespace
