#include "core/crypto/openssl_status.hxx"

#include <openssl/err.h>

#include <stdexcept>
#include <string>

namespace tarnwick::core::crypto::detail {
const char*
openssl_digest_name(Algorithm algorithm) noexcept
{
  switch (algorithm) {
    case Algorithm::SHA1:
      return "SHA1";
    case Algorithm::SHA256:
      return "SHA256";
    case Algorithm::SHA512:
      return "SHA512";
  }
  return nullptr;
}

std::int64_t
take_openssl_status() noexcept
{
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) {
    return -1;
  }
  // OpenSSL packs library and reason into at most 32 bits, so the negation cannot overflow.
  return -static_cast<std::int64_t>(code);
}

void
throw_openssl_failure(std::string_view step)
{
  std::string message{ step };
  message += std::to_string(take_openssl_status());
  throw std::runtime_error(message);
}
} // namespace tarnwick::core::crypto::detail
