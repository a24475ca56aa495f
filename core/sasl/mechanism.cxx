/*
 * Gives each mechanism its wire name and picks one from a list. Selection compares against
 * to_string, so changing a spelling there also changes what is matched.
 */
#include "core/sasl/mechanism.hxx"

#include "core/sasl/unknown_mechanism.hxx"

#include <algorithm>
#include <array>

namespace tarnwick::core::sasl {
std::string_view
to_string(Mechanism mechanism) noexcept
{
  switch (mechanism) {
    case Mechanism::SCRAM_SHA512:
      return "SCRAM-SHA512";
    case Mechanism::SCRAM_SHA256:
      return "SCRAM-SHA256";
    case Mechanism::SCRAM_SHA1:
      return "SCRAM-SHA1";
    case Mechanism::PLAIN:
      return "PLAIN";
  }
  return "unknown";
}

Mechanism
selectMechanism(const std::vector<std::string>& names)
{
  // This order decides, not the caller's: { "PLAIN", "SCRAM-SHA1" } gives SCRAM_SHA1, since PLAIN
  // is tried last.
  constexpr std::array preference{
    Mechanism::SCRAM_SHA512, Mechanism::SCRAM_SHA256, Mechanism::SCRAM_SHA1, Mechanism::PLAIN
  };
  for (const auto candidate : preference) {
    if (std::find(names.begin(), names.end(), to_string(candidate)) != names.end()) {
      return candidate;
    }
  }
  throw unknown_mechanism("unknown mechanism");
}
} // namespace tarnwick::core::sasl
