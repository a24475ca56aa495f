#pragma once

// The TLS client context that a cluster shares between all its TLS connections.

#include <asio/ssl/context.hpp>

namespace tarnwick::core {
struct cluster_options;
} // namespace tarnwick::core

namespace tarnwick::core::tls {
// A context for the library's generic TLS method with TLS 1.0 as its lowest protocol version and
// nothing trusted yet. Throws std::system_error (TLS library's code, text "context") when the
// library cannot create one.
[[nodiscard]] asio::ssl::context
make_tls_context();

// Adds the protocol switches that the options ask for to the context's option bits (bits already
// set stay set): TLS 1.0 and 1.1 off when `tls_disable_deprecated_protocols`, TLS 1.2 off as well
// when `tls_disable_v1_2` or `forbid_tls_1_2`. Then sets the verify mode from `tls_verify`
// (none: no verification, peer: verify the server), keeping the context's verify callback.
// Streams take the context's settings when they create their TLS session, so configure the
// context before the connections that use it are made.
void
set_tls_options(asio::ssl::context& context, const cluster_options& options, bool forbid_tls_1_2);
} // namespace tarnwick::core::tls
