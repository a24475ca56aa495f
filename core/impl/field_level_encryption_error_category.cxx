#include "core/error_codes.hxx"
#include "core/impl/unknown_error_code_message.hxx"

#include <string>

namespace tarnwick::core::impl {
class field_level_encryption_error_category : public std::error_category
{
public:
  constexpr field_level_encryption_error_category() noexcept = default;

  [[nodiscard]] const char* name() const noexcept override { return "tarnwick.field_level_encryption"; }

  [[nodiscard]] std::string message(int ev) const override
  {
    switch (static_cast<errc::field_level_encryption>(ev)) {
      case errc::field_level_encryption::generic_cryptography_failure:
        return "generic_cryptography_failure (700)";
      case errc::field_level_encryption::encryption_failure:
        return "encryption_failure (701)";
      case errc::field_level_encryption::decryption_failure:
        return "decryption_failure (702)";
      case errc::field_level_encryption::crypto_key_not_found:
        return "crypto_key_not_found (703)";
      case errc::field_level_encryption::invalid_crypto_key:
        return "invalid_crypto_key (704)";
      case errc::field_level_encryption::decrypter_not_found:
        return "decrypter_not_found (705)";
      case errc::field_level_encryption::encrypter_not_found:
        return "encrypter_not_found (706)";
      case errc::field_level_encryption::invalid_ciphertext:
        return "invalid_ciphertext (707)";
    }
    return unknown_error_code_message(name(), ev);
  }
};

namespace {
// Constant-initialised: exists before any code runs and holds no state.
const field_level_encryption_error_category field_level_encryption_category_instance{};
} // namespace

const std::error_category&
field_level_encryption_category() noexcept
{
  return field_level_encryption_category_instance;
}
} // namespace tarnwick::core::impl
