#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::sasl {
// The mechanisms in order of preference.
enum class Mechanism
{
  SCRAM_SHA512 = 0,
  SCRAM_SHA256 = 1,
  SCRAM_SHA1 = 2,
  PLAIN = 3,
};

// "SCRAM-SHA512", "SCRAM-SHA256", "SCRAM-SHA1" or "PLAIN".
[[nodiscard]] std::string_view
to_string(Mechanism mechanism) noexcept;

// The most preferred mechanism whose name (exact, case-sensitive) is in `names`; where a name
// stands in the list plays no role and unknown names are ignored. Throws unknown_mechanism
// "unknown mechanism" when none matches.
[[nodiscard]] Mechanism
selectMechanism(const std::vector<std::string>& names);
} // namespace tarnwick::core::sasl
