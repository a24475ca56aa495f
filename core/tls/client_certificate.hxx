#pragma once

// The client certificate chain and private key that certificate authentication presents.

#include <asio/ssl/context.hpp>

#include <string_view>
#include <system_error>

namespace tarnwick::core {
struct cluster_credentials;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// Loads the credentials' certificate chain (PEM) and then their private key (PEM) into the
// context, only when the credentials name a certificate. Each failure is logged as an error and
// its TLS library error returned; the key is not tried after a failed chain. Log lines start
// with "[cluster_id]".
[[nodiscard]] std::error_code
load_client_certificate(asio::ssl::context& context,
                        const cluster_credentials& credentials,
                        std::string_view cluster_id);
} // namespace tarnwick::core::tls
