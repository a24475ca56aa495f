/*
 * Computes plain digests and HMACs with OpenSSL and returns the raw bytes, not hexadecimal text.
 * Both public functions turn the algorithm into OpenSSL's name for it and reject unknown values
 * before any library object exists. They then share one routine, in which a null key pointer
 * selects the plain digest and any other pointer the HMAC. Each path runs init, update and final
 * in that order on a context of its own, so calls share no hashing state.
 */
#include "core/crypto/digest.hxx"

#include "core/crypto/openssl_status.hxx"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace tarnwick::core::crypto {
namespace {
// EVP_MD_fetch returns a counted reference, which this deleter gives back when the unique_ptr goes
// out of scope.
struct md_free
{
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
struct md_ctx_free
{
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct mac_free
{
  void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};
struct mac_ctx_free
{
  void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};

// One routine for the plain digest (no key) and the HMAC (key given). Every library object is
// owned by a unique_ptr, so each failure below releases what was acquired before it.
std::string
hash(const char* name, const std::string_view* key, std::string_view data)
{
  // Open the algorithm: the hash function, and for a keyed digest also the HMAC construction.
  std::unique_ptr<EVP_MD, md_free> md{ EVP_MD_fetch(nullptr, name, nullptr) };
  if (!md) {
    detail::throw_openssl_failure("digest: BCryptOpenAlgorithmProvider return: ");
  }
  std::unique_ptr<EVP_MAC, mac_free> mac;
  // The test is on the pointer, not on the key's length: an empty key still asks for an HMAC.
  if (key != nullptr) {
    mac.reset(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!mac) {
      detail::throw_openssl_failure("digest: BCryptOpenAlgorithmProvider return: ");
    }
  }

  const int digest_length = EVP_MD_get_size(md.get());
  // A size of zero or below reports an error; without this check a negative one would turn into a
  // huge allocation in the cast below.
  if (digest_length <= 0) {
    detail::throw_openssl_failure("digest: BCryptGetProperty return: ");
  }

  // Sized to the full digest up front, 32 bytes for SHA-256, because the final step writes
  // straight into the string.
  std::string result(static_cast<std::size_t>(digest_length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(result.data());

  if (key == nullptr) {
    std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx{ EVP_MD_CTX_new() };
    if (!ctx) {
      throw std::bad_alloc();
    }
    if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) {
      detail::throw_openssl_failure("digest: BCryptCreateHash return: ");
    }
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
      detail::throw_openssl_failure("digest: BCryptHashData return: ");
    }
    unsigned int written = 0;
    // A count that differs from the expected length is treated as a failure too, so a digest
    // padded with leftover zero bytes is never returned.
    if (EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || written != static_cast<unsigned int>(digest_length)) {
      detail::throw_openssl_failure("digest: BCryptFinishHash return: ");
    }
    return result;
  }

  std::unique_ptr<EVP_MAC_CTX, mac_ctx_free> ctx{ EVP_MAC_CTX_new(mac.get()) };
  if (!ctx) {
    throw std::bad_alloc();
  }
  // HMAC learns its hash function by name through this list. Length 0 lets OpenSSL measure the
  // name itself, and the end marker is required, since the list carries no count.
  OSSL_PARAM params[] = {
    OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
    OSSL_PARAM_construct_end(),
  };
  // A null key pointer would mean "keep the previous key"; an empty key needs a real pointer.
  static const unsigned char no_key = 0;
  const auto* key_bytes = key->empty() ? &no_key : reinterpret_cast<const unsigned char*>(key->data());
  // The key goes in before any data, as HMAC mixes it into the first block it hashes.
  if (EVP_MAC_init(ctx.get(), key_bytes, key->size(), params) != 1) {
    detail::throw_openssl_failure("digest: BCryptCreateHash return: ");
  }
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    detail::throw_openssl_failure("digest: BCryptHashData return: ");
  }
  std::size_t written = 0;
  // Unlike the plain digest's final call, this one is told how much room the buffer has.
  if (EVP_MAC_final(ctx.get(), out, &written, result.size()) != 1 || written != result.size()) {
    detail::throw_openssl_failure("digest: BCryptFinishHash return: ");
  }
  return result;
}
} // namespace

std::string
digest(Algorithm algorithm, std::string_view data)
{
  const char* name = detail::openssl_digest_name(algorithm);
  // Checked here because the name goes on to EVP_MD_fetch, and so that the error can show the enum
  // value.
  if (name == nullptr) {
    throw std::invalid_argument("tarnwick::core::crypto::digest: Unknown Algorithm" +
                                std::to_string(static_cast<int>(algorithm)));
  }
  return hash(name, nullptr, data);
}

std::string
HMAC(Algorithm algorithm, std::string_view key, std::string_view data)
{
  const char* name = detail::openssl_digest_name(algorithm);
  if (name == nullptr) {
    throw std::invalid_argument("tarnwick::core::crypto::HMAC: Unknown Algorithm: " +
                                std::to_string(static_cast<int>(algorithm)));
  }
  // The address of the parameter is enough, as hash finishes with the key before it returns.
  return hash(name, &key, data);
}
} // namespace tarnwick::core::crypto
