#pragma once

// The trust sources of a cluster's background open, chosen by its security options.

#include <asio/ssl/context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// How long the background open waits before it tries a trust source that failed again.
inline constexpr std::chrono::milliseconds verify_file_retry_delay{ 500 };

// Why a trust source could not be used: the error (the file system's or the TLS library's) and
// the text a user is told, "unable to load the trust file \"PATH\": REASON" or "unable to load
// the trust text NAME: REASON".
struct trust_failure
{
  std::error_code ec{};
  std::string message{};
};

// Forbids TLS 1.2 (set_tls_options) and adds the trust sources that the security options select,
// the first that holds deciding: the cloud service's CA (trust_only_nimbra); the PEM text and then
// the PEM file of the options (trust_only_pem_file or trust_only_pem_string); the platform's
// default store (trust_only_platform); otherwise the texts of trust_only_certificates. The step
// fails, for the caller to retry it after verify_file_retry_delay, when the PEM text, the verify
// file or a listed text cannot be added: the first of them that failed is answered, the text named
// by trust_certificate_value_name, a listed one as trust_only_certificates_name[INDEX]. An empty
// text is no failure: the PEM text is then not set, and an empty listed text is logged and passed
// over like the failures of the cloud CA and the platform store. `enable_tls` is not consulted.
// Log lines start with "[cluster_id]".
[[nodiscard]] std::optional<trust_failure>
configure_background_trust(asio::ssl::context& context, const cluster_options& options, std::string_view cluster_id);
} // namespace tarnwick::core::tls
