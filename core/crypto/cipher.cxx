/*
 * Encrypts and decrypts short or long texts with AES-256-CBC through OpenSSL's EVP interface. Both
 * public functions first check the cipher and the sizes, then run the same routine with only the
 * direction flag changed. That routine fetches the algorithm, sets up a context, feeds the data in
 * pieces and finishes the last block. The step names in its failure texts are labels; the calls
 * made are OpenSSL's.
 */
#include "core/crypto/cipher.hxx"

#include "core/crypto/openssl_status.hxx"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace tarnwick::core::crypto {
namespace {
constexpr std::size_t key_size = 32;
constexpr std::size_t iv_size = 16;

struct cipher_free
{
  void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
struct cipher_ctx_free
{
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

// Runs before any OpenSSL call, because EVP_CipherInit_ex2 takes bare pointers and would read 32
// key bytes and 16 vector bytes whatever the views really hold.
void
check_arguments(std::string_view operation, Cipher cipher, std::string_view key, std::string_view iv)
{
  const std::string prefix = "tarnwick::core::crypto::" + std::string{ operation } + "(): ";
  if (cipher != Cipher::AES_256_cbc) {
    throw std::invalid_argument(prefix + "Unsupported cipher");
  }
  if (key.size() != key_size) {
    throw std::invalid_argument(prefix + "Invalid key size: " + std::to_string(key.size()) + " (expected 32)");
  }
  if (iv.size() != iv_size) {
    throw std::invalid_argument(prefix + "Invalid iv size: " + std::to_string(iv.size()) + " (expected 16)");
  }
}

// The AES-256-CBC routine of both directions (the texts name "encrypt" in both, as they always have).
std::string
aes_256_cbc(bool encrypting, std::string_view key, std::string_view iv, std::string_view data)
{
  std::unique_ptr<EVP_CIPHER, cipher_free> cipher{ EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr) };
  if (!cipher) {
    // This call has to throw: the code below uses the pointer without another check.
    detail::throw_openssl_failure("encrypt: BCryptOpenAlgorithmProvider() return: ");
  }
  // Confirms that the fetched algorithm expects the same sizes that check_arguments enforced.
  if (EVP_CIPHER_get_key_length(cipher.get()) != static_cast<int>(key_size) ||
      EVP_CIPHER_get_iv_length(cipher.get()) != static_cast<int>(iv_size)) {
    detail::throw_openssl_failure("encrypt: BCryptGetProperty() return: ");
  }
  std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free> ctx{ EVP_CIPHER_CTX_new() };
  if (!ctx) {
    throw std::bad_alloc();
  }
  // The context keeps its own copy of the vector; the caller's bytes are never written.
  if (EVP_CipherInit_ex2(ctx.get(),
                         cipher.get(),
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data()),
                         encrypting ? 1 : 0,
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1) {
    detail::throw_openssl_failure("encrypt: BCryptGenerateSymmetricKey() return: ");
  }

  // One spare block is enough, as padding adds at most 16 bytes; iv_size serves here because the
  // AES block has the same length.
  std::string output(data.size() + iv_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t produced = 0;
  std::size_t consumed = 0;
  // The library counts in int: feed large inputs in pieces well below its limit.
  constexpr std::size_t max_chunk = std::size_t{ 1 } << 30U;
  while (consumed < data.size()) {
    const std::size_t chunk = std::min(max_chunk, data.size() - consumed);
    int written = 0;
    // The library holds back incomplete blocks, so written can be less than chunk. Encrypting 20
    // bytes writes 16 here and keeps 4 for the final step. That is why produced and consumed are
    // counted apart.
    if (EVP_CipherUpdate(ctx.get(), out + produced, &written, in + consumed, static_cast<int>(chunk)) != 1) {
      detail::throw_openssl_failure("encrypt: BCryptEncrypt() return: ");
    }
    produced += static_cast<std::size_t>(written);
    consumed += chunk;
  }
  int written = 0;
  // Encrypting, this writes the padded last block; decrypting, it checks the padding and removes
  // it. It must run for empty data too, where the loop is skipped and encryption still gives 16
  // bytes.
  if (EVP_CipherFinal_ex(ctx.get(), out + produced, &written) != 1) {
    detail::throw_openssl_failure("encrypt: BCryptEncrypt() return: ");
  }
  produced += static_cast<std::size_t>(written);
  // Cuts off the unused room: 20 bytes reserve 36 and encrypt to 32, while decrypting those 32
  // reserves 48 and leaves 20.
  output.resize(produced);
  return output;
}
} // namespace

Cipher
to_cipher(std::string_view text)
{
  if (text == "AES_256_cbc") {
    return Cipher::AES_256_cbc;
  }
  throw std::invalid_argument("to_cipher: Unknown cipher: " + std::string{ text });
}

std::string
encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data)
{
  // The operation name only shapes the error texts, so a caller can tell which function rejected
  // its arguments.
  check_arguments("encrypt", cipher, key, iv);
  return aes_256_cbc(true, key, iv, data);
}

std::string
decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view data)
{
  check_arguments("decrypt", cipher, key, iv);
  return aes_256_cbc(false, key, iv, data);
}
} // namespace tarnwick::core::crypto
