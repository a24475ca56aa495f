/*
 * Checks that an enum value is one of the known hash functions.
 */
#include "core/crypto/algorithm.hxx"

#include <stdexcept>
#include <string>

namespace tarnwick::core::crypto {
bool
verifyLegalAlgorithm(Algorithm algorithm)
{
  switch (algorithm) {
    case Algorithm::SHA1:
    case Algorithm::SHA256:
    case Algorithm::SHA512:
      return true;
  }
  // Reached by values cast from other integers, such as 7; a new enumerator needs its own case
  // above.
  throw std::invalid_argument("verifyLegalAlgorithm: Unknown Algorithm: " +
                              std::to_string(static_cast<int>(algorithm)));
}
} // namespace tarnwick::core::crypto
