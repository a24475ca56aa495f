/*
 * Checks that verifyLegalAlgorithm returns true for the three hash enumerators and throws
 * std::invalid_argument for the cast values 3, -1 and 42, with the offending number at the end of
 * the exception text.
 */
#include "core/crypto/algorithm.hxx"

#include <gtest/gtest.h>

#include <stdexcept>

using tarnwick::core::crypto::Algorithm;
using tarnwick::core::crypto::verifyLegalAlgorithm;

TEST(CryptoAlgorithm, OnlyTheThreeHashFunctionsAreLegal)
{
  EXPECT_TRUE(verifyLegalAlgorithm(Algorithm::SHA1));
  EXPECT_TRUE(verifyLegalAlgorithm(Algorithm::SHA256));
  EXPECT_TRUE(verifyLegalAlgorithm(Algorithm::SHA512));
  for (const int value : { 3, -1, 42 }) {
    try {
      verifyLegalAlgorithm(static_cast<Algorithm>(value));
      FAIL() << "value " << value << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "verifyLegalAlgorithm: Unknown Algorithm: " + std::to_string(value));
    }
  }
}
