/*
 * Prepares the TLS context of a background open by applying the options and then following one
 * branch of the security options, each of which returns on its own. A branch either swallows its
 * failure after logging it or hands back a trust_failure with text for the user. Nothing here
 * sleeps or loops over attempts: the waits are only announced in the log, and the caller does the
 * retrying.
 */
#include "core/tls/background_trust.hxx"

#include "core/cluster_options.hxx"
#include "core/logger/logger.hxx"
#include "core/tls/add_certificate_authority.hxx"
#include "core/tls/file_load_failure.hxx"
#include "core/tls/load_trust.hxx"
#include "core/tls/nimbra.hxx"
#include "core/tls/tls_context.hxx"

#include <fmt/core.h>

namespace tarnwick::core::tls {
std::optional<trust_failure>
configure_background_trust(asio::ssl::context& context, const cluster_options& options, std::string_view cluster_id)
{
  set_tls_options(context, options, true);

  const auto& security = options.security_options;
  // This flag is true by default and is tested first, so the other sources take effect only once a
  // caller has switched it off.
  if (security.trust_only_nimbra) {
    TW_LOG_DEBUG("[{}]: use Nimbra CA for TLS verify", cluster_id);
    // a build without a Nimbra CA has nothing to add: that is no failure worth a warning
    if (const auto nimbra_ca = nimbra_ca_certificate(); !nimbra_ca.empty()) {
      if (auto ec = add_certificate_authority(context, nimbra_ca); ec) {
        TW_LOG_WARNING("[{}]: unable to load Nimbra CAs: {}", cluster_id, ec.message());
      }
    }
    // A failed add ends here too, so the caller sees no failure and has no reason to retry.
    return std::nullopt;
  }

  if (security.trust_only_pem_file || security.trust_only_pem_string) {
    // This only warns. The load below still runs, and its result decides the outcome.
    if (options.trust_certificate.empty() && options.trust_certificate_value.empty() &&
        options.tls_verify != tls_verify_mode::none) {
      TW_LOG_WARNING("[{}] When TLS is enabled, the cluster options must specify certificate(s) to trust or ensure "
                     "that they are available in system CA store.",
                     cluster_id);
    }
    const auto errors = load_options_trust(context, options, cluster_id);
    // Text is looked at before the file, so when both failed only the text's error is returned.
    if (errors.text) {
      // retried like a file, though the text cannot change: the failure stays the open's answer
      TW_LOG_DEBUG(
        "[{}] waiting for {}ms before retrying the TLS trust text.", cluster_id, verify_file_retry_delay.count());
      return trust_failure{ errors.text,
                            describe_trust_text_failure(options.trust_certificate_value_name, errors.text) };
    }
    if (errors.file) {
      TW_LOG_DEBUG(
        "[{}] waiting for {}ms before retrying TLS verify file.", cluster_id, verify_file_retry_delay.count());
      return trust_failure{ errors.file,
                            describe_file_load_failure("trust file", options.trust_certificate, errors.file) };
    }
    return std::nullopt;
  }

  if (security.trust_only_platform) {
    load_platform_trust(context, cluster_id);
    return std::nullopt;
  }

  if (!security.trust_only_certificates.empty()) {
    TW_LOG_DEBUG(
      "[{}]: loading {} user provided CA certificates.", cluster_id, security.trust_only_certificates.size());
    // The first bad non-empty text ends the loop: certificates of earlier entries stay in the
    // context and later entries are not tried.
    for (std::size_t index = 0; index < security.trust_only_certificates.size(); ++index) {
      const auto& pem = security.trust_only_certificates[index];
      auto ec = add_certificate_authority(context, pem);
      if (!ec) {
        continue;
      }
      TW_LOG_WARNING("[{}]: unable to load CA: {}", cluster_id, ec.message());
      // An empty text yields no certificate and so reaches this point as an error, but the loop
      // goes on. The index still counts it: for a list of an empty text and a broken one, the
      // failure names entry [1].
      if (!pem.empty()) {
        return trust_failure{
          ec, describe_trust_text_failure(fmt::format("{}[{}]", security.trust_only_certificates_name, index), ec)
        };
      }
    }
  }
  // An empty list also ends here, with no source added and no failure reported.
  return std::nullopt;
}
} // namespace tarnwick::core::tls
