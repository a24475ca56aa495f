#pragma once

// A TLS handshake that failed because the peer's certificate did not verify, with the TLS
// library's reason (an unknown issuer, a name that does not match, an expired certificate): the
// value is the library's verification result, the message its text.

#include <system_error>

namespace tarnwick::core::io {
// "tarnwick.tls_verify"; messages are "certificate verify failed: " and the library's reason.
[[nodiscard]] const std::error_category&
tls_verify_category() noexcept;

// The handshake's outcome, with a failed certificate verification of `session` put in its place.
// `session` is the library's SSL object.
[[nodiscard]] std::error_code
handshake_outcome(std::error_code handshake_ec, const void* session);

// True for the outcomes of TLS itself (the handshake, the record layer, a verification), which
// tell a user to look at the trust settings rather than at the network.
[[nodiscard]] bool
is_tls_failure(std::error_code ec);
} // namespace tarnwick::core::io
