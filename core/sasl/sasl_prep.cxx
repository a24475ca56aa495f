/*
 * Returns the text unchanged, or throws at the first byte outside 0x20 to 0x7e.
 */
#include "core/sasl/sasl_prep.hxx"

#include <stdexcept>

namespace tarnwick::core::sasl {
std::string
sasl_prep(std::string_view text)
{
  for (const char c : text) {
    // Where char is signed, 0xc3 would be negative and be reported as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      throw std::runtime_error("sasl_prep: Multibyte UTF-8 is not implemented yet");
    }
    if (byte < 0x20 || byte == 0x7f) {
      throw std::runtime_error("sasl_prep: control characters is not allowed");
    }
  }
  return std::string{ text };
}
} // namespace tarnwick::core::sasl
