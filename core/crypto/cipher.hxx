#pragma once

#include <string>
#include <string_view>

namespace tarnwick::core::crypto {
enum class Cipher
{
  AES_256_cbc = 0,
};

// "AES_256_cbc" (exactly) gives Cipher::AES_256_cbc; any other text throws std::invalid_argument
// "to_cipher: Unknown cipher: " followed by the text.
[[nodiscard]] Cipher
to_cipher(std::string_view text);

// AES-256 in CBC mode with PKCS #7 padding: the result is the input rounded up to the next whole
// block (a full block of padding for a multiple of 16). The key must be 32 bytes and the
// initialisation vector 16 bytes, else std::invalid_argument
// "tarnwick::core::crypto::encrypt(): Invalid key size: N (expected 32)" (or "Invalid iv size: N
// (expected 16)"); a failing library step throws std::runtime_error "encrypt: <step>() return: <status>".
[[nodiscard]] std::string
encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data);

// The inverse of encrypt; the same checks with "decrypt()" in their texts. Bad padding or a length
// that is not a multiple of the block fails with "encrypt: BCryptEncrypt() return: <status>".
[[nodiscard]] std::string
decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data);
} // namespace tarnwick::core::crypto
