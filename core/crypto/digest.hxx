#pragma once

#include "core/crypto/algorithm.hxx"

#include <string>
#include <string_view>

namespace tarnwick::core::crypto {
// The digest of `data` (20, 32 or 64 bytes for SHA1, SHA256, SHA512). An unknown algorithm throws
// std::invalid_argument "tarnwick::core::crypto::digest: Unknown Algorithm" followed directly by
// the value; a failing library step throws std::runtime_error "digest: <step> return: <status>".
[[nodiscard]] std::string
digest(Algorithm algorithm, std::string_view data);

// The keyed digest of RFC 2104 over `data` with `key`, as long as the plain digest. An unknown
// algorithm throws std::invalid_argument "tarnwick::core::crypto::HMAC: Unknown Algorithm: " and
// the value; library failures as for digest.
[[nodiscard]] std::string
HMAC(Algorithm algorithm, std::string_view key, std::string_view data);
} // namespace tarnwick::core::crypto
