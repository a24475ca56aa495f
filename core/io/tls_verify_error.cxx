/*
 * Replaces a general handshake error with the certificate's own verification result, under a
 * separate error category, so that logs and callers can see the cause.
 */
#include "core/io/tls_verify_error.hxx"

#include <asio/ssl/error.hpp>
#include <fmt/core.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace tarnwick::core::io {
namespace {
class tls_verify_error_category : public std::error_category
{
public:
  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.tls_verify"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    const char* reason = X509_verify_cert_error_string(ev);
    return fmt::format("certificate verify failed: {}", reason != nullptr ? reason : "unknown reason");
  }
};
} // namespace

const std::error_category&
tls_verify_category() noexcept
{
  // Error categories compare by address, so every code must refer to this one instance.
  static const tls_verify_error_category instance;
  return instance;
}

std::error_code
handshake_outcome(std::error_code handshake_ec, const void* session)
{
  if (!handshake_ec || session == nullptr) {
    return handshake_ec;
  }
  const auto verify = SSL_get_verify_result(static_cast<const SSL*>(session));
  // The certificate was not the cause, so the original error stands.
  if (verify == X509_V_OK) {
    return handshake_ec;
  }
  // An expired certificate gives value 10 and the text "certificate verify failed: certificate has
  // expired".
  return { static_cast<int>(verify), tls_verify_category() };
}

bool
is_tls_failure(std::error_code ec)
{
  return ec.category() == tls_verify_category() || ec.category() == asio::error::get_ssl_category() ||
         ec.category() == asio::ssl::error::get_stream_category();
}
} // namespace tarnwick::core::io
