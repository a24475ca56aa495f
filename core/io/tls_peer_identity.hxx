#pragma once

// Who a TLS client expects at the other end of a connection.

#include <asio/ip/tcp.hpp>

#include <string_view>
#include <system_error>

#include <openssl/ssl.h>

namespace tarnwick::core::io {
// Prepares a client TLS session for a connection that dialled `host_name` at `endpoint`: a DNS
// name is sent as SNI and is the name the certificate must carry; an IP address (also one in
// brackets) is the address the certificate must carry, without SNI; an empty name stands for the
// endpoint's address. The check takes part in the handshake only when the session verifies its
// peer. Answers the TLS library's error when the session cannot take the name.
[[nodiscard]] std::error_code
set_tls_peer_identity(SSL* session, std::string_view host_name, const asio::ip::tcp::endpoint& endpoint);
} // namespace tarnwick::core::io
