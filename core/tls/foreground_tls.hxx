#pragma once

// The TLS set-up of a cluster's foreground open: warnings about the cloud service, protocol
// switches, trust and the client certificate.

#include <asio/ssl/context.hpp>

#include <string_view>
#include <system_error>

namespace tarnwick::core {
class origin;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// Logs the warnings that the origin's options and bootstrap hosts call for, and, when
// `enable_tls` is on, configures the context: TLS 1.2 is forbidden only when a bootstrap host is
// a cloud host; trust comes from the options' PEM text and PEM file when either is set, otherwise
// from the platform's store, the cloud service's CA and the built-in CA bundle (unless
// `disable_mozilla_ca_certificates`); a client certificate chain and private key are loaded when
// the credentials name a certificate. Answers the TLS library's error of an unreadable verify
// file, certificate chain or private key (the open must then fail); other trust failures are
// only logged. Log lines start with "[cluster_id]".
[[nodiscard]] std::error_code
configure_foreground_tls(asio::ssl::context& context, const origin& origin, std::string_view cluster_id);
} // namespace tarnwick::core::tls
