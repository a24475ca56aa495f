#pragma once

// Helpers shared by the OpenSSL-backed crypto functions: the OpenSSL names of our algorithms and
// the status text of a failed library call.

#include "core/crypto/algorithm.hxx"

#include <cstdint>
#include <string_view>

namespace tarnwick::core::crypto::detail {
// "SHA1", "SHA256" or "SHA512"; nullptr for a value that is not an Algorithm.
[[nodiscard]] const char*
openssl_digest_name(Algorithm algorithm) noexcept;

// The status of the last failed library call on this thread as a negative number (the newest
// code of the thread's OpenSSL error queue, negated; -1 when the queue is empty). Empties the queue.
[[nodiscard]] std::int64_t
take_openssl_status() noexcept;

// Throws std::runtime_error with `step` followed by take_openssl_status() in decimal.
[[noreturn]] void
throw_openssl_failure(std::string_view step);
} // namespace tarnwick::core::crypto::detail
