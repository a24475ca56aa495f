/*
 * Checks PBKDF2 key derivation against published vectors, then the key length and the two kinds of
 * refusal. The derived key always has the digest's length, so the vector test compares only the
 * digits that result and published key have in common. A refused round count must surface as
 * std::runtime_error with a platform status, an unknown algorithm as std::invalid_argument.
 */
#include "core/crypto/pbkdf2.hxx"

#include "tests/core/crypto/hex_bytes.hxx"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using tarnwick::core::crypto::Algorithm;
using tarnwick::core::crypto::PBKDF2_HMAC;
using tarnwick::test::hex_from_bytes;

namespace {
struct pbkdf2_case
{
  const char* name;
  Algorithm algorithm;
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  // The published key is longer than the digest in some cases; the digest-length result is
  // its first block, so the test compares that prefix.
  std::string expected_prefix_hex;
};

// RFC 6070 (PBKDF2-HMAC-SHA1; its 16777216-round case is left out for its run time) and the
// PBKDF2-HMAC-SHA256 vectors of RFC 7914 section 11.
TEST(CryptoPbkdf2, PublishedVectors)
{
  using namespace std::string_literals;
  // The s suffix in 6070-6 keeps the embedded zero bytes: the password is 9 bytes and the salt 5.
  // Plain literals would stop at the zero, after "pass" and "sa".
  const pbkdf2_case cases[] = {
    { "6070-1", Algorithm::SHA1, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6" },
    { "6070-2", Algorithm::SHA1, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066" },
    { "6070-3", Algorithm::SHA1, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633" },
    { "6070-5",
      Algorithm::SHA1,
      "passwordPASSWORDpassword",
      "saltSALTsaltSALTsaltSALTsaltSALTsalt",
      4096,
      "3d2eec4fe41c849b80c8d83662c0e44a8b291a96" },
    { "6070-6", Algorithm::SHA1, "pass\0word"s, "sa\0lt"s, 4096, "56fa6aa75548099dcc37d7f03425e0c3" },
    { "7914-1",
      Algorithm::SHA256,
      "passwd",
      "salt",
      1,
      "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9ccc" },
    { "7914-2",
      Algorithm::SHA256,
      "Password",
      "NaCl",
      80000,
      "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = PBKDF2_HMAC(c.algorithm, c.password, c.salt, c.iterations);
    // The table holds only SHA1 and SHA256 rows; a SHA512 row would need 64 here.
    ASSERT_EQ(key.size(), c.algorithm == Algorithm::SHA1 ? 20U : 32U);
    const auto hex = hex_from_bytes(key);
    // Either side can be the shorter one. 7914-1 lists 72 digits against a 64-digit result, while
    // 6070-6 lists 32 against 40.
    const auto compared = std::min(hex.size(), c.expected_prefix_hex.size());
    EXPECT_EQ(hex.substr(0, compared), c.expected_prefix_hex.substr(0, compared));
  }
}

TEST(CryptoPbkdf2, KeyIsAsLongAsTheDigestWhateverThePassword)
{
  // 64 and 65 lie on either side of the SHA-1 and SHA-256 block size, where HMAC starts to hash
  // its key first; 1000 does the same for SHA-512. 0 covers the empty password.
  for (const std::size_t password_length : { 0U, 1U, 64U, 65U, 1000U }) {
    const std::string password(password_length, 'p');
    EXPECT_EQ(PBKDF2_HMAC(Algorithm::SHA1, password, "salt", 2).size(), 20U);
    EXPECT_EQ(PBKDF2_HMAC(Algorithm::SHA256, password, "salt", 2).size(), 32U);
    // This call also covers an empty salt.
    EXPECT_EQ(PBKDF2_HMAC(Algorithm::SHA512, password, "", 2).size(), 64U);
  }
}

TEST(CryptoPbkdf2, RefusedIterationCountReportsANegativeStatus)
{
  // Zero rounds must end in an exception, not in a key.
  try {
    static_cast<void>(PBKDF2_HMAC(Algorithm::SHA256, "password", "salt", 0));
    FAIL() << "zero rounds were accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(tarnwick::test::is_status_text(e.what(), "digest: BCryptDeriveKeyPBKDF2 return: ")) << e.what();
  }
}

TEST(CryptoPbkdf2, UnknownAlgorithmNamesTheValue)
{
  try {
    static_cast<void>(PBKDF2_HMAC(static_cast<Algorithm>(7), "password", "salt", 1));
    FAIL() << "algorithm 7 was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "tarnwick::core::crypto::PBKDF2_HMAC: Unknown Algorithm: 7");
  }
}
} // namespace
