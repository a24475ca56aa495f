#pragma once

namespace tarnwick::core::crypto {
// The hash functions of the digests, HMACs and key derivations (FIPS 180-4).
enum class Algorithm
{
  SHA1 = 0,
  SHA256 = 1,
  SHA512 = 2,
};

// True for the three known values; anything else throws std::invalid_argument
// "verifyLegalAlgorithm: Unknown Algorithm: " followed by the value.
bool
verifyLegalAlgorithm(Algorithm algorithm);
} // namespace tarnwick::core::crypto
