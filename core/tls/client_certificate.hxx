#pragma once

// The client certificate chain and private key that certificate authentication presents.

#include <asio/ssl/context.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core {
struct cluster_credentials;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// Why the chain or the key could not be loaded: the TLS library's error, and the text a user is
// told ("unable to load the client certificate chain \"PATH\": REASON", or "... private key ...").
struct client_certificate_failure
{
  std::error_code ec{};
  std::string message{};
};

// Loads the credentials' certificate chain (PEM) and then their private key (PEM) into the
// context, only when the credentials name a certificate. Each failure is logged as an error and
// returned; the key is not tried after a failed chain. Log lines start with "[cluster_id]".
[[nodiscard]] std::optional<client_certificate_failure>
load_client_certificate(asio::ssl::context& context,
                        const cluster_credentials& credentials,
                        std::string_view cluster_id);
} // namespace tarnwick::core::tls
