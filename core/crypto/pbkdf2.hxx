#pragma once

#include "core/crypto/algorithm.hxx"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::crypto {
// PBKDF2 with HMAC over `algorithm` (RFC 8018); the derived key is as long as the digest. An
// unknown algorithm throws std::invalid_argument "tarnwick::core::crypto::PBKDF2_HMAC: Unknown
// Algorithm: " and the value; a failing library step (an iteration count of 0 included) throws
// std::runtime_error "digest: <step> return: <status>". Runs `iterations` rounds on this thread.
[[nodiscard]] std::string
PBKDF2_HMAC(Algorithm algorithm, std::string_view password, std::string_view salt, std::uint32_t iterations);
} // namespace tarnwick::core::crypto
