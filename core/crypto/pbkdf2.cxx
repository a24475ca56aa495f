#include "core/crypto/pbkdf2.hxx"

#include "core/crypto/openssl_status.hxx"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace tarnwick::core::crypto {
namespace {
struct kdf_free
{
  void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct kdf_ctx_free
{
  void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};
struct md_free
{
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
} // namespace

std::string
PBKDF2_HMAC(Algorithm algorithm, std::string_view password, std::string_view salt, std::uint32_t iterations)
{
  const char* name = detail::openssl_digest_name(algorithm);
  if (name == nullptr) {
    throw std::invalid_argument("tarnwick::core::crypto::PBKDF2_HMAC: Unknown Algorithm: " +
                                std::to_string(static_cast<int>(algorithm)));
  }

  std::unique_ptr<EVP_KDF, kdf_free> kdf{ EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, nullptr) };
  if (!kdf) {
    detail::throw_openssl_failure("digest: BCryptOpenAlgorithmProvider return: ");
  }
  std::unique_ptr<EVP_MD, md_free> md{ EVP_MD_fetch(nullptr, name, nullptr) };
  if (!md) {
    detail::throw_openssl_failure("digest: BCryptOpenAlgorithmProvider return: ");
  }
  const int digest_length = EVP_MD_get_size(md.get());
  if (digest_length <= 0) {
    detail::throw_openssl_failure("digest: BCryptGetProperty return: ");
  }

  std::unique_ptr<EVP_KDF_CTX, kdf_ctx_free> ctx{ EVP_KDF_CTX_new(kdf.get()) };
  if (!ctx) {
    throw std::bad_alloc();
  }

  std::string result(static_cast<std::size_t>(digest_length), '\0');
  std::uint64_t rounds = iterations;
  // PKCS #5 mode: RFC 8018 as written, without the SP 800-132 minimums on salt length,
  // iteration count and key length (short salts and single rounds are legal in SCRAM).
  int pkcs5_mode = 1;
  static const char no_bytes = 0;
  OSSL_PARAM params[] = {
    OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.empty() ? &no_bytes : password.data()), password.size()),
    OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.empty() ? &no_bytes : salt.data()), salt.size()),
    OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
    OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(name), 0),
    OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_mode),
    OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(result.data()), result.size(), params) != 1) {
    detail::throw_openssl_failure("digest: BCryptDeriveKeyPBKDF2 return: ");
  }
  return result;
}
} // namespace tarnwick::core::crypto
