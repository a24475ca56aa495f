#include "core/tls/load_trust.hxx"

#include "core/cluster_options.hxx"
#include "core/logger/logger.hxx"
#include "core/tls/add_certificate_authority.hxx"
#include "core/utils/secret_masking.hxx"

namespace tarnwick::core::tls {
options_trust_errors
load_options_trust(asio::ssl::context& context, const cluster_options& options, std::string_view cluster_id)
{
  options_trust_errors errors{};
  if (!options.trust_certificate_value.empty()) {
    TW_LOG_DEBUG("[{}]: use TLS certificate passed through via options object", cluster_id);
    errors.text = add_certificate_authority(context, options.trust_certificate_value);
    if (errors.text) {
      TW_LOG_WARNING("[{}]: unable to load CA passed via options object: {}", cluster_id, errors.text.message());
    }
  }
  if (!options.trust_certificate.empty()) {
    TW_LOG_DEBUG("[{}]: use TLS verify file: \"{}\"",
                 cluster_id,
                 utils::masked_value("trust_certificate", options.trust_certificate));
    context.load_verify_file(options.trust_certificate, errors.file);
    if (errors.file) {
      TW_LOG_ERROR("[{}]: unable to load verify file \"{}\": {}",
                   cluster_id,
                   utils::masked_value("trust_certificate", options.trust_certificate),
                   errors.file.message());
    }
  }
  return errors;
}

void
load_platform_trust(asio::ssl::context& context, std::string_view cluster_id)
{
  TW_LOG_DEBUG("[{}]: use default CA for TLS verify", cluster_id);
  std::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) {
    TW_LOG_WARNING("[{}]: failed to load system CAs: {}", cluster_id, ec.message());
  }
}
} // namespace tarnwick::core::tls
