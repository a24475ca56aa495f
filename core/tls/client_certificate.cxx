/*
 * Puts a client's certificate chain and then its private key into the TLS context, stopping at the
 * first that fails. Each failure goes two ways: a log line with the library's own message, and a
 * returned text from describe_file_load_failure, which may give the file system's reason instead.
 * An empty result means either that both were loaded or that no certificate was configured.
 */
#include "core/tls/client_certificate.hxx"

#include "core/cluster_credentials.hxx"
#include "core/logger/logger.hxx"
#include "core/tls/file_load_failure.hxx"
#include "core/utils/secret_masking.hxx"

namespace tarnwick::core::tls {
std::optional<client_certificate_failure>
load_client_certificate(asio::ssl::context& context,
                        const cluster_credentials& credentials,
                        std::string_view cluster_id)
{
  // The certificate path alone decides: a key path set without it is ignored.
  if (credentials.certificate_path.empty()) {
    return {};
  }
  TW_LOG_DEBUG("[{}]: use TLS certificate chain: \"{}\"",
               cluster_id,
               utils::masked_value("certificate_path", credentials.certificate_path));
  std::error_code ec;
  // The overload taking `ec` reports failure through it instead of throwing, so `ec` must be
  // tested after each load.
  context.use_certificate_chain_file(credentials.certificate_path, ec);
  if (ec) {
    TW_LOG_ERROR("[{}]: unable to load certificate chain \"{}\": {}",
                 cluster_id,
                 utils::masked_value("certificate_path", credentials.certificate_path),
                 ec.message());
    return client_certificate_failure{
      ec, describe_file_load_failure("client certificate chain", credentials.certificate_path, ec)
    };
  }
  TW_LOG_DEBUG("[{}]: use TLS private key: \"{}\"", cluster_id, utils::masked_value("key_path", credentials.key_path));
  // The chain has to be in place first, since OpenSSL compares a new key with the certificate
  // already held and a mismatched pair then fails here. An empty key path is not screened out
  // beforehand and ends as a load failure. The chain stays in the context when the key fails.
  context.use_private_key_file(credentials.key_path, asio::ssl::context::pem, ec);
  if (ec) {
    TW_LOG_ERROR("[{}]: unable to load private key \"{}\": {}",
                 cluster_id,
                 utils::masked_value("key_path", credentials.key_path),
                 ec.message());
    return client_certificate_failure{ ec, describe_file_load_failure("private key", credentials.key_path, ec) };
  }
  return {};
}
} // namespace tarnwick::core::tls
