/*
 * Turns the dialled name into what the TLS session checks: the name is stripped of brackets,
 * replaced by the endpoint's address if empty, then set as an IP address or a DNS name.
 */
#include "core/io/tls_peer_identity.hxx"

#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

namespace tarnwick::core::io {
namespace {
std::error_code
last_library_error()
{
  // Takes the oldest queued error and drops the rest; an empty queue still gives an error, so a
  // failure is never returned as success.
  const auto code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return { static_cast<int>(code), asio::error::get_ssl_category() };
}
} // namespace

std::error_code
set_tls_peer_identity(SSL* session, std::string_view host_name, const asio::ip::tcp::endpoint& endpoint)
{
  std::string name{ host_name };
  // "[::1]" becomes "::1", which parses as an address; "[]" becomes empty and falls through to the
  // endpoint.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) {
    name = endpoint.address().to_string();
  }

  ERR_clear_error();
  std::error_code parse_ec;
  const auto address = asio::ip::make_address(name, parse_ec);
  if (!parse_ec) {
    const auto text = address.to_string();
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), text.c_str()) != 1) {
      return last_library_error();
    }
    return {};
  }
  if (SSL_set_tlsext_host_name(session, name.c_str()) != 1) {
    return last_library_error();
  }
  if (SSL_set1_host(session, name.c_str()) != 1) {
    return last_library_error();
  }
  return {};
}
} // namespace tarnwick::core::io
