#include "core/tls/foreground_tls.hxx"

#include "core/cluster_options.hxx"
#include "core/logger/logger.hxx"
#include "core/origin.hxx"
#include "core/tls/add_certificate_authority.hxx"
#include "core/tls/client_certificate.hxx"
#include "core/tls/load_trust.hxx"
#include "core/tls/mozilla_ca_bundle.hxx"
#include "core/tls/nimbra.hxx"
#include "core/tls/tls_context.hxx"

#include <chrono>

namespace tarnwick::core::tls {
namespace {
// Above this the services' own idle time-outs may close pooled HTTP connections first.
constexpr std::chrono::milliseconds services_idle_timeout{ 4'500 };
} // namespace

std::error_code
configure_foreground_tls(asio::ssl::context& context, const origin& origin, std::string_view cluster_id)
{
  const auto& options = origin.options();

  if (options.idle_http_connection_timeout > services_idle_timeout) {
    TW_LOG_INFO("[{}]: The SDK may produce trivial warnings due to the idle HTTP connection timeout being set above "
                "the idletimeout of various services",
                cluster_id);
  }

  bool any_cloud_host = false;
  bool any_other_host = false;
  for (const auto& [host, port] : origin.nodes()) {
    if (is_nimbra_host(host)) {
      any_cloud_host = true;
    } else {
      any_other_host = true;
    }
  }

  if (any_cloud_host && !options.enable_tls) {
    TW_LOG_WARNING("[{}]: TLS is required when connecting to Tarnwick Nimbra. Please enable TLS by prefixing the "
                   "connection string with \"tarnwicks://\" (note the final 's').",
                   cluster_id);
  }
  if (options.enable_tls && options.trust_certificate.empty() && options.trust_certificate_value.empty() &&
      options.tls_verify != tls_verify_mode::none && any_other_host) {
    TW_LOG_WARNING("[{}] When TLS is enabled, the cluster options must specify certificate(s) to trust or ensure that "
                   "they are available in system CA store. (Unless connecting to {}.)",
                   cluster_id,
                   nimbra_domain_suffix());
  }
  if (!options.enable_tls) {
    return {};
  }

  set_tls_options(context, options, any_cloud_host);

  if (!options.trust_certificate_value.empty() || !options.trust_certificate.empty()) {
    // a PEM text without a certificate only warns here
    if (auto errors = load_options_trust(context, options, cluster_id); errors.file) {
      return errors.file;
    }
  } else {
    load_platform_trust(context, cluster_id);
    // A build without the cloud service's CA has nothing to add here.
    if (const auto nimbra_ca = nimbra_ca_certificate(); !nimbra_ca.empty()) {
      if (auto ca_ec = add_certificate_authority(context, nimbra_ca); ca_ec) {
        TW_LOG_WARNING("[{}]: unable to load default CAs: {}", cluster_id, ca_ec.message());
      }
    }
    const auto& bundle = mozilla_ca_certificates();
    if (!options.disable_mozilla_ca_certificates && !bundle.empty()) {
      TW_LOG_DEBUG("[{}]: loading {} CA certificates from Mozilla bundle. Update date: \"{}\", SHA256: \"{}\"",
                   cluster_id,
                   bundle.size(),
                   mozilla_ca_update_date(),
                   mozilla_ca_sha256());
      for (const auto& certificate : bundle) {
        if (auto ca_ec = add_certificate_authority(context, certificate.pem); ca_ec) {
          TW_LOG_WARNING(
            "[{}]: unable to load CA \"{}\" from Mozilla bundle: {}", cluster_id, certificate.name, ca_ec.message());
        }
      }
    }
  }

  if (auto failure = load_client_certificate(context, origin.credentials(), cluster_id); failure) {
    return failure->ec;
  }
  return {};
}
} // namespace tarnwick::core::tls
