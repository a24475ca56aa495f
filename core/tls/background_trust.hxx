#pragma once

// The trust sources of a cluster's background open, chosen by its security options.

#include <asio/ssl/context.hpp>

#include <chrono>
#include <string_view>
#include <system_error>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// How long the background open waits before it tries an unreadable verify file again.
inline constexpr std::chrono::milliseconds verify_file_retry_delay{ 500 };

// Forbids TLS 1.2 (set_tls_options) and adds the trust sources that the security options select,
// the first that holds deciding: the cloud service's CA (trust_only_nimbra); the PEM text and then
// the PEM file of the options (trust_only_pem_file or trust_only_pem_string); the platform's
// default store (trust_only_platform); otherwise the texts of trust_only_certificates. Each
// failure is logged and passed over, except an unreadable verify file: its error is returned and
// the caller retries the whole step after verify_file_retry_delay. `enable_tls` is not consulted.
// Log lines start with "[cluster_id]".
[[nodiscard]] std::error_code
configure_background_trust(asio::ssl::context& context, const cluster_options& options, std::string_view cluster_id);
} // namespace tarnwick::core::tls
