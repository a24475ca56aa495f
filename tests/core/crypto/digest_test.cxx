/*
 * Compares hash and HMAC results for SHA-1, SHA-256 and SHA-512 with published values. Each table
 * row carries an algorithm, its input and the expected hexadecimal text, and a loop computes the
 * result, converts it to hexadecimal and compares. The HMAC loop also checks the length, because
 * some expected values are only prefixes. A last test requires both functions to refuse an
 * algorithm value outside the three and to name that value.
 */
#include "core/crypto/digest.hxx"

#include "tests/core/crypto/hex_bytes.hxx"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using tarnwick::core::crypto::Algorithm;
using tarnwick::test::bytes_from_hex;
using tarnwick::test::hex_from_bytes;

namespace {
// One hash example. The expected text covers the whole digest, so comparing it also checks the
// length, unlike the HMAC rows, which may hold a prefix.
struct digest_case
{
  Algorithm algorithm;
  std::string data;
  std::string expected_hex;
};

// FIPS 180-4 examples ("abc") and the digests of the empty input.
TEST(CryptoDigest, PublishedVectors)
{
  // The 56-byte message needs a second 64-byte block in SHA-256: the padding marker and the 8-byte
  // length no longer fit, as 56 + 1 + 8 is 65. It exercises padding that spills over, which "abc"
  // and the empty input do not.
  const digest_case cases[] = {
    { Algorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
    { Algorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    { Algorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { Algorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { Algorithm::SHA512,
      "abc",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
      "2a9ac94fa54ca49f" },
    { Algorithm::SHA512,
      "",
      "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81"
      "a538327af927da3e" },
    { Algorithm::SHA256,
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
  };
  for (const auto& c : cases) {
    // The trace shows the input but not the algorithm. Rows that share an input can be told apart
    // by the length of the expected text: 40, 64 or 128 digits.
    SCOPED_TRACE(c.data);
    const auto result = tarnwick::core::crypto::digest(c.algorithm, c.data);
    EXPECT_EQ(hex_from_bytes(result), c.expected_hex);
  }
}

// One HMAC example. Key and data are std::string rather than character pointers, so their size is
// stored and bytes of 0x80 and above pass through as they are.
struct hmac_case
{
  // Used as the trace label: the number of the RFC and of its test case, with the digest size
  // after the slash where one RFC case serves two algorithms.
  const char* name;
  Algorithm algorithm;
  std::string key;
  std::string data;
  std::string expected_hex; // a prefix for the truncated cases
};

// Takes the character first, the reverse of the std::string constructor. Both types convert to
// each other implicitly, so swapped arguments would compile and build a different string.
std::string
repeat(char c, std::size_t n)
{
  return std::string(n, c);
}

// Builds the 25-byte key 0x01, 0x02 up to 0x19 that the fourth case of both RFCs uses. Its bytes
// all differ, so a key read in the wrong order changes the result, which a repeated byte would not
// reveal.
std::string
counting_key()
{
  std::string key;
  for (int i = 1; i <= 25; ++i) {
    key.push_back(static_cast<char>(i));
  }
  return key;
}

// RFC 2202 (HMAC-SHA-1) and RFC 4231 (HMAC-SHA-256 and HMAC-SHA-512), all their test cases.
TEST(CryptoHmac, PublishedVectors)
{
  // Used with keys longer than the hash block, which HMAC first replaces by their digest. SHA-1
  // and SHA-256 have 64-byte blocks, so 80 bytes are enough for SHA-1; the 131-byte keys also
  // exceed the 128-byte block of SHA-512.
  const std::string big_key_data_6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string rfc4231_data_7 =
    "This is a test using a larger than block-size key and a larger than block-size data. "
    "The key needs to be hashed before being used by the HMAC algorithm.";
  // The two 4231-5 rows hold 32 digits, the first 16 bytes of the result. The code under test
  // still returns the full digest for them; the 2202-5 row lists all 20 bytes.
  const hmac_case cases[] = {
    { "2202-1", Algorithm::SHA1, repeat('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
    { "2202-2", Algorithm::SHA1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
    { "2202-3", Algorithm::SHA1, repeat('\xaa', 20), repeat('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
    { "2202-4", Algorithm::SHA1, counting_key(), repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
    { "2202-5",
      Algorithm::SHA1,
      repeat('\x0c', 20),
      "Test With Truncation",
      "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
    { "2202-6", Algorithm::SHA1, repeat('\xaa', 80), big_key_data_6, "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
    { "2202-7",
      Algorithm::SHA1,
      repeat('\xaa', 80),
      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
      "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },

    { "4231-1/256",
      Algorithm::SHA256,
      repeat('\x0b', 20),
      "Hi There",
      "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
    { "4231-2/256",
      Algorithm::SHA256,
      "Jefe",
      "what do ya want for nothing?",
      "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
    { "4231-3/256",
      Algorithm::SHA256,
      repeat('\xaa', 20),
      repeat('\xdd', 50),
      "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
    { "4231-4/256",
      Algorithm::SHA256,
      counting_key(),
      repeat('\xcd', 50),
      "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
    { "4231-5/256", Algorithm::SHA256, repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b" },
    { "4231-6/256",
      Algorithm::SHA256,
      repeat('\xaa', 131),
      big_key_data_6,
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    { "4231-7/256",
      Algorithm::SHA256,
      repeat('\xaa', 131),
      rfc4231_data_7,
      "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },

    { "4231-1/512",
      Algorithm::SHA512,
      repeat('\x0b', 20),
      "Hi There",
      "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f170"
      "2e696c203a126854" },
    { "4231-2/512",
      Algorithm::SHA512,
      "Jefe",
      "what do ya want for nothing?",
      "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
      "636e070a38bce737" },
    { "4231-3/512",
      Algorithm::SHA512,
      repeat('\xaa', 20),
      repeat('\xdd', 50),
      "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89426"
      "74278859e13292fb" },
    { "4231-4/512",
      Algorithm::SHA512,
      counting_key(),
      repeat('\xcd', 50),
      "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2d"
      "e2adebeb10a298dd" },
    { "4231-5/512", Algorithm::SHA512, repeat('\x0c', 20), "Test With Truncation", "415fad6271580a531d4179bc891d87a6" },
    { "4231-6/512",
      Algorithm::SHA512,
      repeat('\xaa', 131),
      big_key_data_6,
      "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
      "8b915a985d786598" },
    { "4231-7/512",
      Algorithm::SHA512,
      repeat('\xaa', 131),
      rfc4231_data_7,
      "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04460"
      "65c97440fa8c6a58" },

    // An empty key is a key of its own (values from node:crypto createHmac with an empty key).
    { "empty/1", Algorithm::SHA1, "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d" },
    { "empty/256", Algorithm::SHA256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad" },
    { "empty/512",
      Algorithm::SHA512,
      "",
      "",
      "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd"
      "7b0cb22247225d47" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = tarnwick::core::crypto::HMAC(c.algorithm, c.key, c.data);
    // Whatever is neither SHA1 nor SHA256 counts as 64 bytes here, so rows for a further algorithm
    // would need their own branch.
    const std::size_t expected_length = c.algorithm == Algorithm::SHA1     ? 20
                                        : c.algorithm == Algorithm::SHA256 ? 32
                                                                           : 64;
    // The prefix comparison below would accept a result with extra or missing bytes beyond the
    // prefix, so the full length is checked first. ASSERT ends the test at the first wrong length.
    ASSERT_EQ(result.size(), expected_length);
    // The result is cut to the length of the expected text: for 4231-5/256, 32 of its 64 digits
    // are compared, and for a full row substr returns everything.
    EXPECT_EQ(hex_from_bytes(result).substr(0, c.expected_hex.size()), c.expected_hex);
  }
}

TEST(CryptoDigest, UnknownAlgorithmNamesTheValue)
{
  // 3 is the same value that verifyLegalAlgorithm has to reject.
  const auto bad = static_cast<Algorithm>(3);
  // Each call has its own try block, since the first exception leaves its block and would skip a
  // second call placed there.
  try {
    static_cast<void>(tarnwick::core::crypto::digest(bad, "x"));
    FAIL() << "digest accepted algorithm 3";
  } catch (const std::invalid_argument& e) {
    // The texts are compared whole, so the punctuation before the number matters and is not the
    // same for the two functions.
    EXPECT_STREQ(e.what(), "tarnwick::core::crypto::digest: Unknown Algorithm3");
  }
  try {
    static_cast<void>(tarnwick::core::crypto::HMAC(bad, "k", "x"));
    FAIL() << "HMAC accepted algorithm 3";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "tarnwick::core::crypto::HMAC: Unknown Algorithm: 3");
  }
}
} // namespace
