#pragma once

// Trust sources that the background open and the foreground set-up load the same way.

#include <asio/ssl/context.hpp>

#include <string_view>
#include <system_error>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// What load_options_trust could not add: the PEM text's error and the verify file's, each empty
// when it was added or not set.
struct options_trust_errors
{
  std::error_code text{};
  std::error_code file{};
};

// Adds the options' PEM text (trust_certificate_value) and then their verify file
// (trust_certificate), each only when set; the file is loaded also after a text that failed. An
// unusable PEM text is logged as a warning, an unreadable verify file as an error; the caller
// decides which of the two errors fail its step. Log lines start with "[cluster_id]".
[[nodiscard]] options_trust_errors
load_options_trust(asio::ssl::context& context, const cluster_options& options, std::string_view cluster_id);

// Adds the platform's default CA paths; a failure is logged and passed over.
void
load_platform_trust(asio::ssl::context& context, std::string_view cluster_id);
} // namespace tarnwick::core::tls
