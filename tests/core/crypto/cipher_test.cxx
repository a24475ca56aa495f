/*
 * Tests AES-256-CBC encryption and decryption against published vectors, then their padding,
 * argument checks and error reports. The file-level strings hold one key, vector, plain text and
 * cipher text that several tests share and none may change. Hexadecimal constants are turned into
 * raw bytes before a call, and results are turned back so that a mismatch prints readably. Wrong
 * arguments must raise std::invalid_argument, while input that cannot be decrypted must raise
 * std::runtime_error.
 */
#include "core/crypto/cipher.hxx"

#include "tests/core/crypto/hex_bytes.hxx"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using tarnwick::core::crypto::Cipher;
using tarnwick::core::crypto::decrypt;
using tarnwick::core::crypto::encrypt;
using tarnwick::test::bytes_from_hex;
using tarnwick::test::hex_from_bytes;

namespace {
// NIST SP 800-38A F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt): same key, vector and
// four blocks.
const std::string nist_key = bytes_from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string nist_iv = bytes_from_hex("000102030405060708090a0b0c0d0e0f");
const std::string nist_plain_hex = "6bc1bee22e409f96e93d7e117393172a"
                                   "ae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52ef"
                                   "f69f2445df4f9b17ad2b417be66c3710";
const std::string nist_cipher_hex = "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                    "9cfc4e967edb808d679f777bc6702c7d"
                                    "39f23369a9d9bacfa530e26304231461"
                                    "b2eb05e2c39be9fcda6c19078c6a9d1b";
// The PKCS #7 block that follows the four NIST blocks (sixteen 0x10 bytes, chained on the last
// cipher block), made with node:crypto: createCipheriv("aes-256-cbc", key, iv) over the plain text.
const std::string padding_block_hex = "3f461796d6b0d6b2e0c2a72b4d80e644";

TEST(CryptoCipher, NistCbcAes256Encrypt)
{
  const auto out = encrypt(Cipher::AES_256_cbc, nist_key, nist_iv, bytes_from_hex(nist_plain_hex));
  // The plain text is 64 bytes, already a whole number of blocks, yet the result is 80 bytes
  // because padding is always added.
  EXPECT_EQ(hex_from_bytes(out), nist_cipher_hex + padding_block_hex);
}

TEST(CryptoCipher, NistCbcAes256Decrypt)
{
  const auto out = decrypt(Cipher::AES_256_cbc, nist_key, nist_iv, bytes_from_hex(nist_cipher_hex + padding_block_hex));
  EXPECT_EQ(hex_from_bytes(out), nist_plain_hex);
}

TEST(CryptoCipher, PaddingRoundTripsEveryLengthAroundTheBlocks)
{
  for (std::size_t length = 0; length <= 48; ++length) {
    SCOPED_TRACE(length);
    std::string plain;
    for (std::size_t i = 0; i < length; ++i) {
      // The step of 7 gives up to 48 different byte values, since the cast wraps modulo 256 and 7
      // is odd. A misplaced byte therefore shows in the comparison.
      plain.push_back(static_cast<char>(i * 7 + 1));
    }
    const auto sealed = encrypt(Cipher::AES_256_cbc, nist_key, nist_iv, plain);
    // Padding adds 1 to 16 bytes: length 15 gives 16, length 16 gives 32, and length 0 still gives
    // one block of 16.
    EXPECT_EQ(sealed.size(), (length / 16 + 1) * 16);
    EXPECT_EQ(decrypt(Cipher::AES_256_cbc, nist_key, nist_iv, sealed), plain);
  }
}

TEST(CryptoCipher, CallerVectorIsLeftUnchanged)
{
  // BCryptEncrypt writes the chaining state back into the vector buffer it receives, so passing
  // the caller's storage straight through would change iv and spoil its reuse.
  std::string iv = nist_iv;
  const std::string before = iv;
  static_cast<void>(encrypt(Cipher::AES_256_cbc, nist_key, iv, "sixteen bytes!!!"));
  EXPECT_EQ(iv, before);
}

TEST(CryptoCipher, ArgumentChecks)
{
  struct argument_case
  {
    bool encrypting;
    Cipher cipher;
    std::size_t key_size;
    std::size_t iv_size;
    std::string message;
  };
  // The last case has a wrong key size and a wrong vector size too, yet expects the cipher
  // message, so the cipher is checked before either size.
  const argument_case cases[] = {
    { true, Cipher::AES_256_cbc, 31, 16, "tarnwick::core::crypto::encrypt(): Invalid key size: 31 (expected 32)" },
    { true, Cipher::AES_256_cbc, 32, 8, "tarnwick::core::crypto::encrypt(): Invalid iv size: 8 (expected 16)" },
    // The key is checked before the vector.
    { true, Cipher::AES_256_cbc, 33, 8, "tarnwick::core::crypto::encrypt(): Invalid key size: 33 (expected 32)" },
    { false, Cipher::AES_256_cbc, 0, 16, "tarnwick::core::crypto::decrypt(): Invalid key size: 0 (expected 32)" },
    { false, Cipher::AES_256_cbc, 32, 17, "tarnwick::core::crypto::decrypt(): Invalid iv size: 17 (expected 16)" },
    { true, static_cast<Cipher>(1), 32, 16, "tarnwick::core::crypto::encrypt(): Unsupported cipher" },
    { false, static_cast<Cipher>(1), 1, 1, "tarnwick::core::crypto::decrypt(): Unsupported cipher" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string key(c.key_size, 'k');
    const std::string iv(c.iv_size, 'v');
    try {
      static_cast<void>(c.encrypting ? encrypt(c.cipher, key, iv, "data") : decrypt(c.cipher, key, iv, "data"));
      // FAIL() returns from the test body, so one accepted case also stops the cases after it.
      FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(CryptoCipher, UndecryptableInputReportsANegativeStatus)
{
  const auto sealed = encrypt(Cipher::AES_256_cbc, nist_key, nist_iv, "attack at dawn");
  // The last plain block of the third input ends in 0x10, a possible padding length of 16, but the
  // bytes before it are not all 0x10. Looking at the final byte alone would not reject it.
  const std::string inputs[] = {
    std::string(sealed.substr(0, 15)), // not a whole block
    std::string{},                     // no block at all
    bytes_from_hex(nist_cipher_hex),   // no padding block
  };
  for (const auto& input : inputs) {
    try {
      static_cast<void>(decrypt(Cipher::AES_256_cbc, nist_key, nist_iv, input));
      FAIL() << "decrypted " << input.size() << " bytes";
    } catch (const std::runtime_error& e) {
      // Just the prefix and the form of a negative number are checked, which leaves the test
      // independent of the particular status.
      EXPECT_TRUE(tarnwick::test::is_status_text(e.what(), "encrypt: BCryptEncrypt() return: ")) << e.what();
    }
  }
}

TEST(CryptoCipher, ToCipherIsExact)
{
  EXPECT_EQ(tarnwick::core::crypto::to_cipher("AES_256_cbc"), Cipher::AES_256_cbc);
  // These differ from the accepted name by case, by a trailing space or by being empty, so the
  // lookup may neither fold case nor trim.
  for (const char* text : { "aes_256_cbc", "AES_256_CBC", "AES_256_cbc ", "" }) {
    try {
      static_cast<void>(tarnwick::core::crypto::to_cipher(text));
      FAIL() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("to_cipher: Unknown cipher: ") + text);
    }
  }
}
} // namespace
