#pragma once

// Trust sources that the background open and the foreground set-up load the same way.

#include <asio/ssl/context.hpp>

#include <string_view>
#include <system_error>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// Adds the options' PEM text (trust_certificate_value) and then their verify file
// (trust_certificate), each only when set. An unusable PEM text is logged and passed over; an
// unreadable verify file is logged as an error and its error returned. Log lines start with
// "[cluster_id]".
[[nodiscard]] std::error_code
load_options_trust(asio::ssl::context& context, const cluster_options& options, std::string_view cluster_id);

// Adds the platform's default CA paths; a failure is logged and passed over.
void
load_platform_trust(asio::ssl::context& context, std::string_view cluster_id);
} // namespace tarnwick::core::tls
