#pragma once

#include <openssl/ssl.h>

namespace tarnwick::bench {
// A server context with a throw-away self-signed certificate for 127.0.0.1.
[[nodiscard]] SSL_CTX*
make_server_tls_context();

// A client context that accepts any certificate: the peer is the bench's own server.
[[nodiscard]] SSL_CTX*
make_client_tls_context();
} // namespace tarnwick::bench
